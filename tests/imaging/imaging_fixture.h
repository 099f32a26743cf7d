// What the imaging tests share: the stand-ins' switches for a scope, the journal read back as lines, a
// module record that records what reaches it, and the page store's private view.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/kelapi.h"
#include "base/toolkit.h"
#include "common/journal.h"
#include "pipeline/sdkmsg.h"
#include "pipeline/sdkqueue.h"

namespace imagingtest {

// A switch of the stand-ins for the life of the object.
class ScopedSwitch {
public:
    ScopedSwitch(const wchar_t* pszName, const wchar_t* pszValue) : m_pszName(pszName) {
        journal::SetSwitch(pszName, pszValue);
    }
    ~ScopedSwitch() { journal::SetSwitch(m_pszName, nullptr); }
    ScopedSwitch(const ScopedSwitch&) = delete;
    ScopedSwitch& operator=(const ScopedSwitch&) = delete;

private:
    const wchar_t* m_pszName;
};

// The journal into a file of its own while the object lives.
class ScopedJournal {
public:
    ScopedJournal() {
        wchar_t szDir[MAX_PATH];
        GetTempPathW(MAX_PATH, szDir);
        GetTempFileNameW(szDir, L"kij", 0, m_szFile);
        journal::SetSwitch(journal::kJournalVariable, m_szFile);
    }
    ~ScopedJournal() {
        journal::SetSwitch(journal::kJournalVariable, nullptr);
        DeleteFileW(m_szFile);
    }
    ScopedJournal(const ScopedJournal&) = delete;
    ScopedJournal& operator=(const ScopedJournal&) = delete;

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        HANDLE h = CreateFileW(m_szFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return lines;
        std::string text;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
            text.append(buffer, n);
        CloseHandle(h);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    // The lines that begin with the prefix, in order.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : Lines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    bool Has(const std::string& text) const {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    wchar_t m_szFile[MAX_PATH] = {};
};

// A module record whose entry writes each message as "<message> (<lParam1>, <lParam2>)": texts of 800 in
// double quotes (null as "null"), rationals of 802 as n/d, everything else as numbers.
class RecordingRecord {
public:
    RecordingRecord() : m_Record{&Entry, 0, reinterpret_cast<KelWord>(this), 0} {}
    const DriverChainEntry* Get() const { return &m_Record; }
    std::vector<std::string> calls;

private:
    static KelResult KEL_CALLBACK Entry(KelWord hHandle, std::uint32_t dwMessage, KelWord lParam1,
                                        KelWord lParam2) {
        auto* self = reinterpret_cast<RecordingRecord*>(hHandle);
        std::string second;
        if (dwMessage == KEL_TAG_SET_ASCII) {
            const auto* psz = reinterpret_cast<const char*>(lParam2);
            second = psz ? "\"" + std::string(psz) + "\"" : "null";
        } else if (dwMessage == KEL_TAG_SET_RATIONAL) {
            const auto* p = reinterpret_cast<const std::int32_t*>(lParam2);
            second = std::to_string(p[0]) + "/" + std::to_string(p[1]);
        } else {
            second = std::to_string(static_cast<long long>(lParam2));
        }
        self->calls.push_back(std::to_string(dwMessage) + " (" +
                              std::to_string(static_cast<long long>(lParam1)) + ", " + second + ")");
        return 0;
    }
    DriverChainEntry m_Record;
};

// The page store's private entries.
struct StoreView {
    HMODULE h = GetModuleHandleW(L"yrkelm.dll");
    std::vector<std::uint8_t> Bytes(std::uint32_t dwPage) const {
        auto pfn = reinterpret_cast<std::int32_t(__stdcall*)(std::uint32_t, void*, std::int32_t)>(
            GetProcAddress(h, "YrkelmStorePageBytes"));
        const std::int32_t n = pfn ? pfn(dwPage, nullptr, 0) : -1;
        std::vector<std::uint8_t> bytes(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n > 0) pfn(dwPage, bytes.data(), n);
        return bytes;
    }
    std::int32_t PageCount() const {
        auto pfn = reinterpret_cast<std::int32_t(__stdcall*)()>(GetProcAddress(h, "YrkelmStorePageCount"));
        return pfn ? pfn() : -1;
    }
};

// A message as the tests compare them: "start 1", "long 256=64", "rat 282=300/1", "text 1735=PATCHT",
// "data 4096", "done", "next", "scandone", "error -4433", "bardata", "endorserstart", "endorserready".
inline std::string Describe(const SDKMsgC& msg) {
    switch (msg.GetType()) {
    case SDK_MSG_WINDOW_START:
        return "start " + std::to_string(static_cast<const SDKMsgWindowStartC&>(msg).GetWindow());
    case SDK_MSG_WINDOW_DONE:
        return "done";
    case SDK_MSG_TAG_LONG: {
        const auto& t = static_cast<const SDKMsgTagLongC&>(msg);
        return "long " + std::to_string(t.GetTag()) + "=" + std::to_string(t.GetLong());
    }
    case SDK_MSG_TAG_RAT: {
        const auto& t = static_cast<const SDKMsgTagRatC&>(msg);
        return "rat " + std::to_string(t.GetTag()) + "=" + std::to_string(t.GetNumerator()) + "/" +
               std::to_string(t.GetDenominator());
    }
    case SDK_MSG_TAG_ASCII: {
        const auto& t = static_cast<const SDKMsgTagAsciiC&>(msg);
        return "text " + std::to_string(t.GetTag()) + "=" + t.GetText();
    }
    case SDK_MSG_DATA:
        return "data " + std::to_string(static_cast<const SDKMsgDataBaseC&>(msg).GetByteCount());
    case SDK_MSG_ERROR:
        return "error " + std::to_string(static_cast<const SDKMsgErrorC&>(msg).GetCode());
    case SDK_MSG_SCAN_DONE:
        return "scandone";
    case SDK_MSG_NEXTPAGE:
        return "next";
    case SDK_MSG_BARDATAREADY:
        return "bardata";
    case SDK_MSG_ENDORSER_DATA_START:
        return "endorserstart";
    case SDK_MSG_ENDORSER_DATA_READY:
        return "endorserready";
    default:
        return "?";
    }
}

// Takes every message a queue holds now, described, with the data bytes joined.
inline std::vector<std::string> TakeAll(SDKQueueC& queue, std::vector<std::uint8_t>* pBytes = nullptr) {
    std::vector<std::string> out;
    while (!queue.IsEmpty()) {
        SDKMsgPtr msg(queue.GetBuffer(SDK_QUEUE_NO_TIMEOUT, nullptr, 0));
        if (!msg) break;
        if (pBytes && msg->GetType() == SDK_MSG_DATA) {
            const auto& d = static_cast<const SDKMsgDataBaseC&>(*msg);
            pBytes->insert(pBytes->end(), d.GetBuffer(), d.GetBuffer() + d.GetByteCount());
        }
        out.push_back(Describe(*msg));
    }
    return out;
}

} // namespace imagingtest
