// A scanner shared by another computer, reached over TCP or a Citrix virtual channel.
#pragma once

#include <cstdint>
#include <string>

#include "device/sti/sdkpsthr.h"

// Names of remote devices: a stored connection's text from "Network - " on, or the Citrix pseudo device.
inline constexpr const char* NET_DEVICE_PREFIX = "Network - ";
inline constexpr std::size_t NET_DEVICE_PREFIX_LENGTH = 10;
inline constexpr const char* NET_CITRIX_DEVICE = "Citrix";
inline constexpr std::size_t NET_CITRIX_PREFIX_LENGTH = 6;
inline constexpr std::uint32_t NET_TAG_DISABLE_NETWORKING = 5834;
inline constexpr std::uint32_t NET_TAG_SUPPORTS_CITRIX = 5923;
inline constexpr int NET_ERR_DISABLED = -4651;

class SDKNetworkDevC : public virtual SDKSTIPassthroughC {
public:
    SDKNetworkDevC() = default;
    ~SDKNetworkDevC() override = default;

    // "Network - " and "Citrix" names reach a remote scanner; any other opens a local device.
    void Open(const char* pszName) override;
    void Close() override;
    // The Citrix entry inside a Citrix session, the local devices, then every stored connection.
    void IterateBegin() override;
    bool IterateNext(const char** ppszName, const char** ppszDescription) override;
    bool Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) override;

    // Runs a command on the remote scanner.
    virtual void NetExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData,
                               std::uint32_t cbData, std::uint32_t dwDirection);
    // Set while Open has a network connection open.
    bool IsNetworkConnected() const { return m_bNetworkConnection; }

private:
    std::int32_t OwnerLong(std::uint32_t wTag, std::int32_t lAbsent) const;

    bool m_bNetworkConnection = false;
    long m_lConnectionIndex = 1;
    std::string m_moduleBaseName;
    bool m_bLocalExhausted = false;
    bool m_bCitrixYielded = false;
    std::string m_currentName;
};

// True inside a Citrix session (the server library answers for the current session).
bool IsCitrixSession();
