// A scanner shared by another computer, reached over TCP or a Citrix virtual channel; and the serving loop
// that answers such a client from this driver's own scanner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/net/sdkpacket.h"
#include "device/net/sdksocket.h"
#include "device/net/sdkwinsock.h"
#include "device/sti/sdkpsthr.h"

// Names of remote devices: a stored connection's text from "Network - " on, or the Citrix pseudo device.
inline constexpr const char* NET_DEVICE_PREFIX = "Network - ";
inline constexpr std::size_t NET_DEVICE_PREFIX_LENGTH = 10;
inline constexpr const char* NET_CITRIX_DEVICE = "Citrix";
inline constexpr std::size_t NET_CITRIX_PREFIX_LENGTH = 6;
inline constexpr const char* NET_CITRIX_USER = "Citrix Client";
inline constexpr std::size_t NET_ADDRESS_MAX = 2047;
inline constexpr std::size_t NET_CONNECTION_INFO_MAX = 1023;
inline constexpr std::uint32_t NET_CLOSE_WAIT_SECONDS = 1;

enum NetDeviceError : int {
    NET_ERR_LOCKCOUNT = -4629,
    NET_ERR_BADNETSETUP = -4646,
    NET_ERR_OPEN_FAILED = -4650, // the local open of a serving driver is not built
    NET_ERR_DISABLED = -4651,
    NET_ERR_NOT_BUILT = -4501,
};

enum NetConnectionKind : int {
    NET_KIND_TCP = 0,
    NET_KIND_CITRIX = 1,
};

// A serving loop's yield callback: its parameter word, and 0 to go on.
using NetYieldProc = std::int32_t(KEL_CALLBACK*)(KelWord lParam);

// What ParseNetworkAddress makes of an address text.
struct NetAddress {
    std::uint32_t dwAddress = 0; // network byte order; 0xFFFFFFFF for an invalid dotted address
    std::uint16_t wPort = 0;
    std::string share;
    std::string computer;
};

// 0, or -1 when a computer name's kelnets.ini names no file; -4646 thrown for a text over 2047 characters.
int ParseNetworkAddress(const char* pszText, NetAddress& out, bool bLookupFree);
// Whether a scanner's kelnets.ini may send the reader on to this file: only the kelshare.ini of a share on
// the computer that the address names.
bool IsFollowableIniLocation(const char* pszLocation, const char* pszComputer);

class SDKNetworkDevC : public virtual SDKSTIPassthroughC {
public:
    SDKNetworkDevC();
    ~SDKNetworkDevC() override;

    // "Network - " and "Citrix" names reach a remote scanner; any other opens a local device.
    void Load(std::uint32_t dwFlags) override;
    void Unload() override;
    void Open(const char* pszName) override;
    void Close() override;
    bool Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength) override;
    // The Citrix entry inside a Citrix session, the local devices, then every stored connection.
    void IterateBegin() override;
    bool IterateNext(const char** ppszName, const char** ppszDescription) override;
    void LockDevice() override;
    void UnlockDevice() override;
    std::int32_t LockControl(int iOn) override;
    std::int32_t NetworkOpen() override;
    std::int32_t NetworkRespond() override;
    // Host message 1643: the network scanner manager over the host's window, with its flags.
    std::int32_t NetworkOpenDialog(KelWord lParam1, KelWord lParam2) override;
    // While a network connection is open, commands go to the remote scanner.
    void ExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData, std::uint32_t cbData,
                    std::uint32_t dwDirection) override;

    virtual void StoreSense(const SDKCdbCommandC& record);
    // Runs a command on the remote scanner.
    virtual void NetExecuteCdb(const std::uint8_t* pCdb, std::uint32_t cbCdb, void* pData,
                               std::uint32_t cbData, std::uint32_t dwDirection);
    // The same with each part of the reply waited for at most dwSeconds, as the closing exchange waits: a
    // remote end that answers no more must not hold the driver's end for ever.
    void NetExecuteCdbWithin(std::uint32_t dwSeconds, const std::uint8_t* pCdb, std::uint32_t cbCdb,
                             void* pData, std::uint32_t cbData, std::uint32_t dwDirection);
    virtual void RequestSense(SDKCdbCommandC& record);
    virtual CSDKSocketBase* GetSocket();
    void GetSense(SDKCdbCommandC& record);

    // Set while Open has a network connection open.
    bool IsNetworkConnected() const { return m_bNetworkConnection; }
    int GetConnectionKind() const { return m_iKind; }
    std::uint32_t GetRemoteStatus() const { return m_dwRemoteStatus; }
    // Device locks the serving loop holds for its peer.
    int GetPeerLockCount() const { return m_iPeerLocks; }
    // The connection a serving driver was opened on for a share's peer; empty for any other driver.
    const std::string& GetServedConnection() const { return m_servedConnection; }

protected:
    // The owner driver's settings as the transport reads them; absent ones read as lAbsent or empty.
    virtual std::int32_t NetSettingLong(std::uint32_t wTagId, std::int32_t lAbsent);
    virtual std::string NetSettingText(std::uint32_t wTagId);
    virtual void NetOpenScanner();
    // The Citrix end; null where this build has none.
    virtual CSDKSocketBase* CitrixSocket() { return m_pCitrix.get(); }
    void SetCitrixSocket(std::unique_ptr<CSDKSocketBase> socket) { m_pCitrix = std::move(socket); }

private:
    void OpenNetwork(const char* pszName);
    void OpenCitrix();
    void CloseSocket(const char* pszWhy);
    std::string StoredUserName(const char* pszName);
    // Reads the reply header and refuses every type but data.
    void RecvReplyHeader(CSDKSocketBase& socket, CSocketPacketHeader& header);
    std::int32_t Serve(CSDKSocketBase& socket);
    void ServeExec(CSDKSocketBase& socket, std::uint32_t dwMode);
    void ServeLockControl(CSDKSocketBase& socket, std::uint32_t dwMode);
    void ReleasePeerLocks();

    std::unique_ptr<WinsockSession> m_pWinsock;
    std::unique_ptr<CSDKSocketBase> m_pCitrix;
    CSDKWindowsSocket m_tcp;
    int m_iKind = NET_KIND_TCP;
    bool m_bNetworkConnection = false;
    // Seconds each part of a reply is waited for; 0 waits without limit.
    std::uint32_t m_dwReplyWait = 0;
    bool m_bLoaded = false;
    CSocketPacketData m_storedSense;
    bool m_bSenseStored = false;
    // The serving side's read reply, kept from one read to the next.
    std::vector<std::uint8_t> m_readReply;
    std::uint32_t m_dwRemoteStatus = 0;
    int m_iPeerLocks = 0;
    std::string m_servedConnection;
    // The enumeration: the next stored connection, the module's base name, whether the local devices and
    // the Citrix entry are done, and the name last yielded.
    long m_lConnectionIndex = 1;
    std::string m_moduleBaseName;
    bool m_bLocalExhausted = false;
    bool m_bCitrixYielded = false;
    std::string m_currentName;
};
