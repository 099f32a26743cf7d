// The items and packets of the remote-scanning protocol, and their wire form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/net/netproto.h"

// What an item of one kind may hold; a received item outside it is refused before it is allocated.
struct ItemRule {
    const char* pszName;
    std::uint32_t cbMin;
    std::uint32_t cbMax;
    bool bZeroEnd; // a text: its last byte is the terminating zero
};

class CPacketItem {
public:
    CPacketItem() = default;
    virtual ~CPacketItem() = default;
    CPacketItem(const CPacketItem&) = delete;
    CPacketItem& operator=(const CPacketItem&) = delete;

    // 4 plus the length of the form that would be sent.
    virtual std::uint32_t GetWireSize(bool bPacked);
    // Writes the 4-byte little-endian length and the bytes of that form, and advances the cursor.
    virtual void Serialize(std::uint8_t*& pCursor, bool bPacked);
    // bRaw false: the bytes arrived in the item's mode; in mode 1 they are unpacked. Throws -4639 when the
    // item breaks its rule.
    virtual void SetData(const void* pData, std::uint32_t cbData, bool bRaw = true);
    virtual void SetText(const char* pszText);
    virtual void SetFixedSize(std::uint32_t cbSize);
    virtual const std::uint8_t* GetData() const { return m_raw.data(); }
    virtual std::uint32_t GetLength() const { return static_cast<std::uint32_t>(m_raw.size()); }
    virtual void SetMode(std::uint32_t dwMode);
    virtual void Compress();
    virtual void Decompress();
    virtual void FreePacked();

    // A 4-byte little-endian number.
    void SetNumber(std::uint32_t dwValue);
    std::uint32_t GetNumber() const;
    std::string GetText() const; // up to the first zero

    std::uint32_t GetMode() const { return m_dwMode; }
    void SetRule(const ItemRule& rule) { m_rule = rule; }
    const ItemRule& Rule() const { return m_rule; }
    // Null when an item of cbWire bytes on the wire in the given mode may be received, else why not.
    const char* CheckWireLength(std::uint32_t cbWire, std::uint32_t dwMode) const;
    // Takes bytes received in the item's mode; null on success, else why they were refused.
    const char* TakeReceived(std::vector<std::uint8_t>&& wire);
    // Room for cbSize raw bytes that the caller fills; used to receive raw items without a copy.
    std::uint8_t* PrepareRaw(std::uint32_t cbSize);
    // Null when the raw bytes keep the item's rule, else why not.
    const char* CheckRaw() const;

private:
    std::vector<std::uint8_t> m_raw;
    std::vector<std::uint8_t> m_packed;
    bool m_bHasPacked = false;
    std::uint32_t m_dwMode = netproto::MODE_RAW;
    ItemRule m_rule = {"data", 0, netproto::DATA_ITEM_MAX, false};
};

class CSocketPacketBase {
public:
    virtual ~CSocketPacketBase() = default;
    CSocketPacketBase(const CSocketPacketBase&) = delete;
    CSocketPacketBase& operator=(const CSocketPacketBase&) = delete;

    virtual void DefineItems() = 0;
    virtual void FreeItems() { m_items.clear(); }
    virtual void SerializeAll(std::uint8_t*& pCursor, bool bPacked);
    virtual std::vector<std::uint8_t> Serialize(bool bPacked);
    virtual std::uint32_t WireSize(bool bPacked);
    virtual void SetMode(std::uint32_t dwMode);
    virtual const char* Name() const = 0;

    std::size_t ItemCount() const { return m_items.size(); }
    CPacketItem& Item(std::size_t i) { return *m_items[i]; }
    std::uint32_t GetMode() const { return m_dwMode; }

protected:
    CSocketPacketBase() = default;
    void AddItem(CPacketItem& item, const ItemRule& rule);
    void AddNumber(CPacketItem& item, const char* pszName);

private:
    std::vector<CPacketItem*> m_items;
    std::uint32_t m_dwMode = netproto::MODE_RAW;
};

class CSocketPacketHeader final : public CSocketPacketBase {
public:
    CSocketPacketHeader() { DefineItems(); }
    CSocketPacketHeader(std::uint32_t dwPayloadSize, std::uint32_t dwType, std::uint32_t dwMode);
    void DefineItems() override;
    const char* Name() const override { return "header"; }
    std::uint32_t PayloadSize() const { return m_size.GetNumber(); }
    std::uint32_t Type() const { return m_type.GetNumber(); }
    std::uint32_t PayloadMode() const { return m_mode.GetNumber(); }

private:
    CPacketItem m_size, m_type, m_mode;
};

class CSocketPacketMainHeader final : public CSocketPacketBase {
public:
    CSocketPacketMainHeader();
    void DefineItems() override;
    const char* Name() const override { return "main header"; }
    std::uint32_t MainHeaderSize() const { return m_mainSize.GetNumber(); }
    std::uint32_t HeaderSize() const { return m_headerSize.GetNumber(); }
    std::uint32_t Version() const { return m_version.GetNumber(); }
    void SetVersion(std::uint32_t dwVersion) { m_version.SetNumber(dwVersion); }
    void SetHeaderSize(std::uint32_t dwSize) { m_headerSize.SetNumber(dwSize); }

private:
    CPacketItem m_mainSize, m_headerSize, m_version;
};

class CSocketPacketResponse final : public CSocketPacketBase {
public:
    explicit CSocketPacketResponse(std::int32_t iCode = 0);
    void DefineItems() override;
    const char* Name() const override { return "response"; }
    std::int32_t Code() const { return static_cast<std::int32_t>(m_code.GetNumber()); }

private:
    CPacketItem m_code;
};

class CSocketPacketExecResult final : public CSocketPacketBase {
public:
    explicit CSocketPacketExecResult(std::uint32_t dwStatus = netproto::EXEC_DONE);
    void DefineItems() override;
    const char* Name() const override { return "exec result"; }
    std::uint32_t Status() const { return m_status.GetNumber(); }

private:
    CPacketItem m_status;
};

class CSocketPacketLockControl final : public CSocketPacketBase {
public:
    explicit CSocketPacketLockControl(std::uint32_t dwOn = netproto::LOCK_RELEASE);
    void DefineItems() override;
    const char* Name() const override { return "lock control"; }
    std::uint32_t On() const { return m_on.GetNumber(); }

private:
    CPacketItem m_on;
};

class CSocketPacketData final : public CSocketPacketBase {
public:
    CSocketPacketData() { DefineItems(); }
    CSocketPacketData(const void* pData, std::uint32_t cbData);
    void DefineItems() override;
    const char* Name() const override { return "data"; }
    CPacketItem& Data() { return m_data; }

private:
    CPacketItem m_data;
};

class CSocketPacketConnection final : public CSocketPacketBase {
public:
    CSocketPacketConnection() { DefineItems(); }
    CSocketPacketConnection(const char* pszShare, const char* pszUser);
    void DefineItems() override;
    const char* Name() const override { return "connection"; }
    std::string Share() const { return m_share.GetText(); }
    std::string User() const { return m_user.GetText(); }

private:
    CPacketItem m_share, m_user;
};

class CSocketPacketExec final : public CSocketPacketBase {
public:
    CSocketPacketExec() { DefineItems(); }
    CSocketPacketExec(const void* pCdb, std::uint32_t cbCdb, const void* pData, std::uint32_t cbData,
                      std::uint8_t bDirection);
    void DefineItems() override;
    const char* Name() const override { return "exec"; }
    std::uint32_t CdbLength() const { return m_cdbLength.GetNumber(); }
    const CPacketItem& Cdb() const { return m_cdb; }
    std::uint32_t DataLength() const { return m_dataLength.GetNumber(); }
    const CPacketItem& Data() const { return m_data; }
    std::uint8_t Direction() const { return m_direction.GetLength() ? m_direction.GetData()[0] : 0; }

private:
    CPacketItem m_cdbLength, m_cdb, m_dataLength, m_data, m_direction;
};
