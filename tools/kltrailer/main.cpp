// kltrailer MODULE PAYLOAD: stamps the certification trailer onto a module file: a valid trailer already
// there is dropped, then the payload with its terminating zero, its 16-bit length and the digest follow.
// kltrailer --state FILE: prints the state the module reads of the file (1 none, 2 valid, 3 mismatch).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/badge/certmark.h"

namespace {

// Succeeds only when the whole file arrives in one read; sizes of 0x7FFFFFFF bytes and up are
// refused, which keeps the casts to DWORD lossless.
bool ReadAll(const char* pszPath, std::vector<std::uint8_t>& data) {
    HANDLE h = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool bOk = GetFileSizeEx(h, &size) && size.QuadPart < 0x7FFFFFFF;
    if (bOk) {
        data.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD cb = 0;
        // An empty file counts as read, without a ReadFile call.
        bOk = data.empty() ||
              (ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &cb, nullptr) && cb == data.size());
    }
    CloseHandle(h);
    return bOk;
}

bool WriteAll(const char* pszPath, const std::vector<std::uint8_t>& data) {
    HANDLE h = CreateFileA(pszPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD cb = 0;
    const bool bOk =
        WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &cb, nullptr) && cb == data.size();
    // CloseHandle comes first in the condition, so the handle is closed even when the write has
    // failed.
    return CloseHandle(h) && bOk;
}

// Builds the new file image in memory, writes it over the module and reads it back. Returns 0 or,
// after a message, 2.
int Stamp(const char* pszModule, const char* pszPayload) {
    std::vector<std::uint8_t> data;
    if (!ReadAll(pszModule, data)) {
        std::fprintf(stderr, "kltrailer: cannot read %s\n", pszModule);
        return 2;
    }
    CertificationMarkC old;
    old.Read(pszModule);
    // Only a valid trailer is cut off. In any other state the file's bytes all stay and are
    // covered by the new digest as content.
    if (old.State() == KEL_CERT_VALID) data.resize(static_cast<std::size_t>(old.TrailerOffset()));
    const std::size_t cbPayload = std::strlen(pszPayload) + 1;
    if (cbPayload > 0xFFFF) {
        std::fprintf(stderr, "kltrailer: the payload is longer than 65534 bytes\n");
        return 2;
    }
    data.insert(data.end(), pszPayload, pszPayload + cbPayload);
    // The length goes low byte first and counts the terminating zero: 299 characters give 300,
    // 0x012C, stored as 2C 01.
    data.push_back(static_cast<std::uint8_t>(cbPayload));
    data.push_back(static_cast<std::uint8_t>(cbPayload >> 8));
    KelMd5 md5;
    // The prefix enters the digest but is not written to the file. The digest then covers the
    // module, the payload and the two length bytes, so it has to be computed before it is appended
    // itself.
    md5.Update(KEL_CERTIFICATION_PREFIX, sizeof KEL_CERTIFICATION_PREFIX);
    md5.Update(data.data(), data.size());
    const KelMd5::Digest digest = md5.Finish();
    data.insert(data.end(), digest.begin(), digest.end());
    if (!WriteAll(pszModule, data)) {
        std::fprintf(stderr, "kltrailer: cannot write %s\n", pszModule);
        return 2;
    }
    CertificationMarkC check;
    check.Read(pszModule);
    if (check.State() != KEL_CERT_VALID) {
        std::fprintf(stderr, "kltrailer: %s reads back as state %d\n", pszModule, check.State());
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--state") == 0) {
        CertificationMarkC mark;
        mark.Read(argv[2]);
        std::printf("%d\n", mark.State());
        return 0;
    }
    // A module name that begins with a dash ends up at the usage text.
    if (argc == 3 && argv[1][0] != '-') return Stamp(argv[1], argv[2]);
    std::fprintf(stderr, "usage: kltrailer MODULE PAYLOAD | kltrailer --state FILE\n");
    return 1;
}
