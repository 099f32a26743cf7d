// Random and mutated packets of every kind, in both modes, through the memory socket and a loopback
// socket: the receiver never crashes, answers only its three codes, never allocates beyond its limits,
// and hands valid packets on unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <random>

#include "allocsize.h"
#include "device/net/sdksocket.h"
#include "logrecorder.h"
#include "loopback.h"
#include "memsocket.h"
#include "netbytes.h"

using namespace netproto;

namespace {

// A fixed seed makes the rounds repeatable, and the failure text names the round and shows its
// bytes.
constexpr unsigned SEED = 20261219;
constexpr int MEMORY_ROUNDS = 40000;
constexpr int LOOPBACK_ROUNDS = 1000;
// The largest buffer a receiver may need: a data item's packed form at its bound.
constexpr std::size_t ALLOCATION_LIMIT = PackedBound(DATA_ITEM_MAX);

using Rng = std::mt19937;
constexpr std::uint32_t NO_HEADER = 0xFFFFFFFF;

// Both ends are included, and lo must not be greater than hi.
std::uint32_t Pick(Rng& rng, std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}

// Bytes with runs now and then, so that packing has something to do.
Bytes RandomData(Rng& rng, std::size_t n) {
    // One draw in four gives a run of up to 400 equal bytes, the others a single byte. The last
    // run is cut so that exactly n bytes come out.
    Bytes b;
    while (b.size() < n) {
        const auto v = static_cast<std::uint8_t>(Pick(rng, 0, 255));
        const std::size_t run = Pick(rng, 0, 3) == 0 ? Pick(rng, 1, 400) : 1;
        b.insert(b.end(), std::min(run, n - b.size()), v);
    }
    return b;
}

std::string RandomText(Rng& rng) {
    std::string s;
    for (std::uint32_t i = Pick(rng, 0, 40); i > 0; --i)
        s += static_cast<char>(Pick(rng, 1, 255));
    return s;
}

// One kind of packet: random makes the one that is sent, empty the object that receives it, and
// type says how it is framed.
struct Kind {
    const char* name;
    std::uint32_t type; // NO_HEADER: sent and received without a header, in mode 0
    std::function<std::unique_ptr<CSocketPacketBase>()> empty;
    std::function<std::unique_ptr<CSocketPacketBase>(Rng&)> random;
};

const std::vector<Kind>& Kinds() {
    // Static, so the pointers that rounds keep into the list stay valid.
    static const std::vector<Kind> kinds = {
        {"main header", NO_HEADER, [] { return std::make_unique<CSocketPacketMainHeader>(); },
         [](Rng& r) {
             auto m = std::make_unique<CSocketPacketMainHeader>();
             // Half the headers carry a random version; receiving one must still succeed, since
             // Check wants code 0 for every packet left whole.
             m->SetVersion(Pick(r, 0, 1) ? PROTOCOL_VERSION : r());
             return m;
         }},
        {"response", EPacketTypeData, [] { return std::make_unique<CSocketPacketResponse>(); },
         [](Rng& r) { return std::make_unique<CSocketPacketResponse>(static_cast<std::int32_t>(r())); }},
        {"exec result", EPacketTypeData, [] { return std::make_unique<CSocketPacketExecResult>(); },
         [](Rng& r) { return std::make_unique<CSocketPacketExecResult>(r()); }},
        {"lock control", EPacketTypeLockControl, [] { return std::make_unique<CSocketPacketLockControl>(); },
         [](Rng& r) { return std::make_unique<CSocketPacketLockControl>(Pick(r, 0, 1)); }},
        {"data", EPacketTypeData, [] { return std::make_unique<CSocketPacketData>(); },
         [](Rng& r) {
             const Bytes b = RandomData(r, Pick(r, 0, 3000));
             return std::make_unique<CSocketPacketData>(b.data(), static_cast<std::uint32_t>(b.size()));
         }},
        {"connection", EPacketTypeConnection, [] { return std::make_unique<CSocketPacketConnection>(); },
         [](Rng& r) {
             const std::string share = RandomText(r), user = RandomText(r);
             return std::make_unique<CSocketPacketConnection>(share.c_str(), user.c_str());
         }},
        {"exec", EPacketTypeExec, [] { return std::make_unique<CSocketPacketExec>(); },
         [](Rng& r) {
             const Bytes cdb = RandomData(r, Pick(r, 1, 16));
             const Bytes data = RandomData(r, Pick(r, 0, 2000));
             const std::uint8_t directions[] = {DIRECTION_NONE, DIRECTION_IN, DIRECTION_OUT};
             return std::make_unique<CSocketPacketExec>(cdb.data(), static_cast<std::uint32_t>(cdb.size()),
                                                        data.data(), static_cast<std::uint32_t>(data.size()),
                                                        directions[Pick(r, 0, 2)]);
         }},
    };
    return kinds;
}

// Values on both sides of a step, such as 16 and 17 or DATA_ITEM_MAX and one more, and some far
// too large to allocate.
const std::uint32_t kLengths[] = {
    0, 1, 3, 4, 5, 16, 17, 23, 1024, 1025, 4096, DATA_ITEM_MAX, DATA_ITEM_MAX + 1, 0x10000000, 0xFFFFFFFF};

// The original, or one of its mutations; mutated says which.
Bytes Mutate(Rng& rng, const Bytes& wire, bool& mutated) {
    Bytes b = wire;
    mutated = true;
    // Seven equal choices, so about one packet in seven goes out whole.
    switch (Pick(rng, 0, 6)) {
    case 0:
        mutated = false;
        break;
    case 1: // flip a few bytes
        // The mask is never 0, so each flip changes its byte. A second flip may undo the first;
        // mutated then stays true and the round is merely checked less strictly.
        for (std::uint32_t n = Pick(rng, 1, 4); n > 0 && !b.empty(); --n)
            b[Pick(rng, 0, static_cast<std::uint32_t>(b.size() - 1))] ^=
                static_cast<std::uint8_t>(Pick(rng, 1, 255));
        break;
    case 2: // cut short
        // The new size is at most one less than the old, so at least one byte is lost.
        b.resize(Pick(rng, 0, static_cast<std::uint32_t>(b.size() - 1)));
        break;
    case 3: { // a length that its item's kind may not allow
        // A multiple of 4 that leaves room for the four bytes: with 24 bytes the highest pick is
        // 5, which writes bytes 20 to 23.
        const std::uint32_t at = Pick(rng, 0, static_cast<std::uint32_t>((b.size() - 4) / 4)) * 4;
        const Bytes len = Le(kLengths[Pick(rng, 0, std::size(kLengths) - 1)]);
        std::copy(len.begin(), len.end(), b.begin() + at);
        break;
    }
    case 4: // a mode that does not exist
        b[20] = static_cast<std::uint8_t>(Pick(rng, 2, 255));
        break;
    case 5: // garbage after a header
        // Keeps the first 24 bytes; a shorter packet is filled up with zeros first.
        b.resize(24);
        for (std::uint32_t n = Pick(rng, 0, 64); n > 0; --n)
            b.push_back(static_cast<std::uint8_t>(rng()));
        break;
    default: // nothing but garbage
        b.clear();
        for (std::uint32_t n = Pick(rng, 0, 100); n > 0; --n)
            b.push_back(static_cast<std::uint8_t>(rng()));
        break;
    }
    return b;
}

struct Round {
    const Kind* kind;
    std::unique_ptr<CSocketPacketBase> original;
    std::uint32_t mode;
    Bytes wire;
    bool mutated;
};

// The sending side's own code makes the bytes: the packet goes through a memory socket, and Mutate
// works on a copy of what was sent.
Round MakeRound(Rng& rng) {
    Round round;
    round.kind = &Kinds()[Pick(rng, 0, static_cast<std::uint32_t>(Kinds().size() - 1))];
    round.original = round.kind->random(rng);
    // Packets without a header are sent in raw mode; the others draw one of the two modes.
    round.mode = round.kind->type == NO_HEADER ? MODE_RAW : Pick(rng, MODE_RAW, MODE_PACKED);
    MemorySocket sender;
    if (round.kind->type == NO_HEADER)
        sender.SendRaw(*round.original);
    else
        sender.SendPacket(round.original.get(), round.kind->type, round.mode);
    round.wire = Mutate(rng, sender.Sent(), round.mutated);
    return round;
}

void Check(const Round& round, const std::function<int(CSocketPacketBase&)>& receive, int i) {
    auto received = round.kind->empty();
    // Reset comes after the empty packet is made, and Largest is read before the texts below are
    // built, so neither counts as the receiver's memory.
    allocsize::Reset();
    const int code = receive(*received);
    const std::size_t cbLargest = allocsize::Largest();
    const std::string what = std::string("seed ") + std::to_string(SEED) + ", round " + std::to_string(i) +
                             ", " + round.kind->name + ", mode " + std::to_string(round.mode) +
                             (round.mutated ? ", mutated" : "") + ": " + Hex(round.wire);
    // Receive answers 1 for a failed allocation, which is not among these codes and so fails the
    // round.
    EXPECT_TRUE(code == 0 || code == -4639 || code == -4641 || code == -4649) << what << " gave " << code;
    EXPECT_LE(cbLargest, ALLOCATION_LIMIT) << what;
    // A mutated packet may be refused or still pass as valid, so only one left whole must arrive
    // and serialize as the original does.
    if (!round.mutated) {
        // A failure here leaves only Check; the loops stop through HasFailure.
        ASSERT_EQ(code, 0) << what;
        EXPECT_EQ(received->Serialize(false), round.original->Serialize(false)) << what;
    }
}

// Turns the thrown codes into return values, with 0 for success.
int Receive(CSDKSocketBase& socket, CSocketPacketBase& packet, bool bHeader, std::uint32_t timeout) {
    try {
        if (bHeader)
            socket.RecvPacket(packet, timeout);
        else
            socket.RecvRaw(packet, timeout);
    } catch (int code) {
        return code;
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

TEST(NetFuzz, MemorySocket) {
    Rng rng(SEED);
    // Stops at the first failing round, so the report shows one packet and not thousands.
    for (int i = 0; i < MEMORY_ROUNDS && !HasFailure(); ++i) {
        const Round round = MakeRound(rng);
        // Half the rounds hand out all they can at once, the others 1 to 9 bytes per receive,
        // which splits even a 4-byte length.
        const std::size_t chunk = Pick(rng, 0, 1) ? SIZE_MAX : Pick(rng, 1, 9);
        Check(
            round,
            [&](CSocketPacketBase& packet) {
                MemorySocket socket(round.wire);
                socket.SetChunk(chunk);
                return Receive(socket, packet, round.kind->type != NO_HEADER, 0);
            },
            i);
        // Emptied each round so that the recorder's list stays short; its growth would go through
        // the counted operator new as well.
        logrecorder::Clear();
    }
}

TEST(NetFuzz, LoopbackSocket) {
    // Declared first, so it outlives the sockets made in each round.
    WinsockSession winsock;
    Rng rng(SEED + 1);
    for (int i = 0; i < LOOPBACK_ROUNDS && !HasFailure(); ++i) {
        const Round round = MakeRound(rng);
        CSDKWindowsSocket client, server;
        ConnectLoopback(client, server);
        // The send ends before anything is read, on this same thread, so the packet has to fit the
        // socket buffers. An empty one is just a close.
        if (!round.wire.empty())
            client.Send(round.wire.data(), static_cast<std::uint32_t>(round.wire.size()));
        // The bytes already sent still arrive; after them a receiver that wants more sees the
        // close and need not wait for its time-out.
        client.Close();
        Check(
            round,
            [&](CSocketPacketBase& packet) {
                return Receive(server, packet, round.kind->type != NO_HEADER, 5);
            },
            i);
        logrecorder::Clear();
    }
}

} // namespace
