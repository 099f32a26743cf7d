/*
 * Builds the wire form of packets and checks received items against their rules. An item travels
 * as a 4-byte length and its raw or packed bytes, and a packet is its items in the order
 * DefineItems registered them. The packed form is made on first need and kept beside the raw bytes
 * until new raw bytes or a mode change drop it. On receipt, CheckWireLength comes before any
 * allocation, then either PrepareRaw and CheckRaw or TakeReceived.
 */
#include "device/net/sdkpacket.h"

#include <cstring>

#include "base/sdkprint.h"
#include "device/net/rlepack.h"

using namespace netproto;

namespace {

constexpr std::uint32_t ITEM_LENGTH_SIZE = 4;

constexpr ItemRule DataRule(const char* pszName) { return {pszName, 0, DATA_ITEM_MAX, false}; }
// The minimum of 1 is the terminating zero, so an empty text is still one byte long.
constexpr ItemRule TextRule(const char* pszName) { return {pszName, 1, TEXT_ITEM_MAX, true}; }
constexpr ItemRule CDB_RULE = {"CDB", CDB_ITEM_MIN, CDB_ITEM_MAX, false};
constexpr ItemRule DIRECTION_RULE = {"direction", DIRECTION_ITEM_LENGTH, DIRECTION_ITEM_LENGTH, false};

// Fills the CDB or data item of an exec packet that has no bytes of its own to send; the separate
// length numbers tell the receiver what really applies.
const std::uint8_t ZERO_FILLER[NUMBER_ITEM_LENGTH] = {};

} // namespace

// ---- CPacketItem ------------------------------------------------------------------------------------

std::uint32_t CPacketItem::GetWireSize(bool bPacked) {
    // Must choose the same form as Serialize does, since buffers are sized from this result. For
    // 100 bytes of value 7 the packed form is 1, 7, 7, 100, so the item takes 8 bytes instead of
    // 104.
    if (bPacked && m_dwMode == MODE_PACKED) {
        Compress();
        return ITEM_LENGTH_SIZE + static_cast<std::uint32_t>(m_packed.size());
    }
    return ITEM_LENGTH_SIZE + GetLength();
}

// Writes without a bounds check: the caller provides at least GetWireSize bytes, asked with the
// same bPacked and with no change to the item in between.
void CPacketItem::Serialize(std::uint8_t*& pCursor, bool bPacked) {
    const bool bSendPacked = bPacked && m_dwMode == MODE_PACKED;
    if (bSendPacked) Compress();
    const std::vector<std::uint8_t>& form = bSendPacked ? m_packed : m_raw;
    PutNumber(pCursor, static_cast<std::uint32_t>(form.size()));
    pCursor += ITEM_LENGTH_SIZE;
    if (!form.empty()) std::memcpy(pCursor, form.data(), form.size());
    pCursor += form.size();
}

void CPacketItem::SetData(const void* pData, std::uint32_t cbData, bool bRaw) {
    // Received bytes are copied because TakeReceived takes over its vector. When the rule check
    // fails there, the item already holds the refused bytes.
    if (!bRaw) {
        const auto* p = static_cast<const std::uint8_t*>(pData);
        if (const char* pszWhy = TakeReceived(std::vector<std::uint8_t>(p, p + cbData))) {
            LogPrintf(LOG_NETWORK, "Item %s refused: %s\n", m_rule.pszName, pszWhy);
            throw static_cast<int>(NET_ERR_RECV);
        }
        return;
    }
    // A null pointer asks for cbData zero bytes, which is how SetFixedSize works. Bytes set on
    // this path are not checked against the rule.
    if (pData)
        m_raw.assign(static_cast<const std::uint8_t*>(pData),
                     static_cast<const std::uint8_t*>(pData) + cbData);
    else
        m_raw.assign(cbData, 0);
    FreePacked();
}

void CPacketItem::SetText(const char* pszText) {
    SetData(pszText, static_cast<std::uint32_t>(std::strlen(pszText) + 1));
}

void CPacketItem::SetFixedSize(std::uint32_t cbSize) { SetData(nullptr, cbSize); }

// Drops the packed form even if the mode stays the same, so setting the mode after measuring makes
// the next use pack again.
void CPacketItem::SetMode(std::uint32_t dwMode) {
    m_dwMode = dwMode;
    FreePacked();
}

void CPacketItem::Compress() {
    // An existing packed form is reused, so measuring and then writing an item packs it once.
    if (m_dwMode != MODE_PACKED || m_bHasPacked) return;
    m_packed = rlepack::Pack(m_raw.data(), m_raw.size());
    m_bHasPacked = true;
}

void CPacketItem::Decompress() {
    if (m_dwMode != MODE_PACKED || !m_bHasPacked) return;
    std::vector<std::uint8_t> raw;
    rlepack::Unpack(m_packed.data(), m_packed.size(), m_rule.cbMax, raw);
    m_raw = std::move(raw);
}

void CPacketItem::FreePacked() {
    m_packed.clear();
    m_packed.shrink_to_fit();
    m_bHasPacked = false;
}

void CPacketItem::SetNumber(std::uint32_t dwValue) {
    std::uint8_t bytes[NUMBER_ITEM_LENGTH];
    PutNumber(bytes, dwValue);
    SetData(bytes, sizeof bytes);
}

std::uint32_t CPacketItem::GetNumber() const {
    if (m_raw.size() < NUMBER_ITEM_LENGTH) return 0;
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // reach the sign bit of an int. Bytes 2C 01 00 00 give 300.
    return m_raw[0] | (m_raw[1] << 8) | (m_raw[2] << 16) | (static_cast<std::uint32_t>(m_raw[3]) << 24);
}

std::string CPacketItem::GetText() const {
    const auto* p = reinterpret_cast<const char*>(m_raw.data());
    return std::string(p, ::strnlen(p, m_raw.size()));
}

const char* CPacketItem::CheckWireLength(std::uint32_t cbWire, std::uint32_t dwMode) const {
    // The length of a packed item says little about its unpacked size, so only an upper bound is
    // tested here; TakeReceived applies the real limits after unpacking.
    if (dwMode == MODE_PACKED)
        return cbWire > PackedBound(m_rule.cbMax) ? "packed form longer than its kind allows" : nullptr;
    if (cbWire < m_rule.cbMin) return "shorter than its kind";
    if (cbWire > m_rule.cbMax) return "longer than its kind";
    return nullptr;
}

const char* CPacketItem::TakeReceived(std::vector<std::uint8_t>&& wire) {
    if (m_dwMode == MODE_PACKED) {
        std::vector<std::uint8_t> raw;
        if (!rlepack::Unpack(wire.data(), wire.size(), m_rule.cbMax, raw))
            return "unpacks beyond its kind's limit";
        m_raw = std::move(raw);
        // The received bytes still match the raw ones, so they are kept as the packed form and
        // sending the item on in this mode needs no new packing.
        m_packed = std::move(wire);
        m_bHasPacked = true;
    } else {
        m_raw = std::move(wire);
        FreePacked();
    }
    return CheckRaw();
}

// The pointer holds until the raw bytes change again. Old bytes may remain in the buffer, so the
// caller fills all of it and then calls CheckRaw.
std::uint8_t* CPacketItem::PrepareRaw(std::uint32_t cbSize) {
    m_raw.resize(cbSize);
    FreePacked();
    return m_raw.data();
}

const char* CPacketItem::CheckRaw() const {
    if (m_raw.size() < m_rule.cbMin) return "shorter than its kind";
    if (m_raw.size() > m_rule.cbMax) return "longer than its kind";
    // The minimum is tested first: a text rule demands at least one byte, so back() does not meet
    // an empty vector.
    if (m_rule.bZeroEnd && m_raw.back() != 0) return "text without its terminating zero";
    return nullptr;
}

// ---- CSocketPacketBase ------------------------------------------------------------------------------

void CSocketPacketBase::AddItem(CPacketItem& item, const ItemRule& rule) {
    item.SetRule(rule);
    // Only a pointer is stored, so the item must live as long as the packet's list. The order of
    // these calls is the order on the wire, and both peers must agree on it.
    m_items.push_back(&item);
}

void CSocketPacketBase::AddNumber(CPacketItem& item, const char* pszName) {
    AddItem(item, {pszName, NUMBER_ITEM_LENGTH, NUMBER_ITEM_LENGTH, false});
    // Gives the number its full length and the value 0 at once, so the packet has its proper wire
    // size before a value is set.
    item.SetFixedSize(NUMBER_ITEM_LENGTH);
}

void CSocketPacketBase::SerializeAll(std::uint8_t*& pCursor, bool bPacked) {
    for (CPacketItem* pItem : m_items)
        pItem->Serialize(pCursor, bPacked);
}

std::vector<std::uint8_t> CSocketPacketBase::Serialize(bool bPacked) {
    std::vector<std::uint8_t> out(WireSize(bPacked));
    std::uint8_t* pCursor = out.data();
    SerializeAll(pCursor, bPacked);
    return out;
}

std::uint32_t CSocketPacketBase::WireSize(bool bPacked) {
    std::uint32_t cbSize = 0;
    for (CPacketItem* pItem : m_items)
        cbSize += pItem->GetWireSize(bPacked);
    return cbSize;
}

void CSocketPacketBase::SetMode(std::uint32_t dwMode) {
    m_dwMode = dwMode;
    // Reaches only items already registered, so it has to follow DefineItems.
    for (CPacketItem* pItem : m_items)
        pItem->SetMode(dwMode);
}

// ---- The packet kinds -------------------------------------------------------------------------------

CSocketPacketHeader::CSocketPacketHeader(std::uint32_t dwPayloadSize, std::uint32_t dwType,
                                         std::uint32_t dwMode) {
    // Comes before the values are set, because AddNumber resets each number to zero.
    DefineItems();
    m_size.SetNumber(dwPayloadSize);
    m_type.SetNumber(dwType);
    m_mode.SetNumber(dwMode);
}

void CSocketPacketHeader::DefineItems() {
    // Empties the pointer list so that a repeated call does not register the items twice; the
    // items themselves are members and stay.
    FreeItems();
    AddNumber(m_size, "payload size");
    AddNumber(m_type, "type");
    AddNumber(m_mode, "mode");
}

CSocketPacketMainHeader::CSocketPacketMainHeader() {
    DefineItems();
    // DoServerHandshake compares the header size and version set below with its own and refuses
    // the client if either differs.
    m_mainSize.SetNumber(MAIN_HEADER_SIZE);
    m_headerSize.SetNumber(HEADER_WIRE_SIZE);
    m_version.SetNumber(PROTOCOL_VERSION);
}

void CSocketPacketMainHeader::DefineItems() {
    FreeItems();
    AddNumber(m_mainSize, "main header size");
    AddNumber(m_headerSize, "header size");
    AddNumber(m_version, "version");
}

CSocketPacketResponse::CSocketPacketResponse(std::int32_t iCode) {
    DefineItems();
    // The sign survives as two's complement: -1 travels as FF FF FF FF, and Code() casts it back.
    m_code.SetNumber(static_cast<std::uint32_t>(iCode));
}

void CSocketPacketResponse::DefineItems() {
    FreeItems();
    AddNumber(m_code, "response code");
}

CSocketPacketExecResult::CSocketPacketExecResult(std::uint32_t dwStatus) {
    DefineItems();
    m_status.SetNumber(dwStatus);
}

void CSocketPacketExecResult::DefineItems() {
    FreeItems();
    AddNumber(m_status, "exec status");
}

CSocketPacketLockControl::CSocketPacketLockControl(std::uint32_t dwOn) {
    DefineItems();
    m_on.SetNumber(dwOn);
}

void CSocketPacketLockControl::DefineItems() {
    FreeItems();
    AddNumber(m_on, "lock request");
}

CSocketPacketData::CSocketPacketData(const void* pData, std::uint32_t cbData) {
    DefineItems();
    m_data.SetData(pData, cbData);
}

void CSocketPacketData::DefineItems() {
    FreeItems();
    AddItem(m_data, DataRule("data"));
}

CSocketPacketConnection::CSocketPacketConnection(const char* pszShare, const char* pszUser) {
    DefineItems();
    m_share.SetText(pszShare ? pszShare : "");
    m_user.SetText(pszUser ? pszUser : "");
}

void CSocketPacketConnection::DefineItems() {
    FreeItems();
    AddItem(m_share, TextRule("share name"));
    AddItem(m_user, TextRule("user name"));
}

CSocketPacketExec::CSocketPacketExec(const void* pCdb, std::uint32_t cbCdb, const void* pData,
                                     std::uint32_t cbData, std::uint8_t bDirection) {
    DefineItems();
    m_cdbLength.SetNumber(cbCdb);
    if (cbCdb == 0)
        m_cdb.SetData(ZERO_FILLER, sizeof ZERO_FILLER);
    else
        m_cdb.SetData(pCdb, cbCdb);
    // Holds the length asked for even when no data goes along: a read of 512 bytes sends 512 here
    // and the short zero filler as the data item.
    m_dataLength.SetNumber(cbData);
    // A read carries no data to the server, only its length.
    if (bDirection == DIRECTION_IN || cbData == 0)
        m_data.SetData(ZERO_FILLER, sizeof ZERO_FILLER);
    else
        m_data.SetData(pData, cbData);
    m_direction.SetData(&bDirection, 1);
}

void CSocketPacketExec::DefineItems() {
    FreeItems();
    AddNumber(m_cdbLength, "CDB length");
    AddItem(m_cdb, CDB_RULE);
    AddNumber(m_dataLength, "data length");
    AddItem(m_data, DataRule("exec data"));
    AddItem(m_direction, DIRECTION_RULE);
    m_direction.SetFixedSize(DIRECTION_ITEM_LENGTH);
}
