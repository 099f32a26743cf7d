// What the ASPI stand-in offers tests beyond the ASPI entry points: its configuration, its record of
// every request, and the commands it holds pending.
#pragma once

#include <cstdint>

struct AspiRequest {
    std::uint32_t dwCommand;
    std::uint32_t dwAdapter;
    std::uint32_t dwTarget;
    std::uint32_t dwLun;
    std::uint32_t dwFlags;
    std::uint32_t dwBufLen;
    std::uint32_t dwSenseLen;
    std::uint32_t dwCdbLen;
    std::uint8_t cdb[16];
    std::uint32_t dwTimeout;
    std::uint32_t dwSrbStatus;
    std::uint32_t dwHaStatus;
    std::uint32_t dwTargetStatus;
};

// INI text as the scenario file holds it; replaces the scenario and forgets the record. 0, or -1 for a
// line that is neither a section, a key nor a comment. Null forgets it all and reads the scenario file
// again at the next GetASPI32SupportInfo.
using PfnAspiConfigure = int(__cdecl*)(const char* pszText);
// Copies up to iMax records, oldest first; the number recorded.
using PfnAspiRequests = int(__cdecl*)(AspiRequest* pOut, int iMax);
// Completes every pending command as its device answers; the number completed.
using PfnAspiCompletePending = int(__cdecl*)();
// The bytes of the device's last SEND(6), up to iMax; their number, or -1 without such a device.
using PfnAspiSentData = int(__cdecl*)(int iAdapter, int iTarget, int iLun, void* pOut, int iMax);
