// The KPW watch server: downloads and their checks, handles by name, the
// symbol services, online change, watches and device notifications, and a
// round trip through a scripted router.
#include "measlib/kpw/kpw_watch_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake_router.h"
#include "measlib/kpw/kpw_r3.h"
#include "measlib/kpw/kpw_sync.h"
#include "measlib/kpw/router_link.h"
#include "router_link_internal.h"

namespace QvVrl {
namespace {
namespace kpw_watch_server_test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Index group of the byte-addressed test memory. The group one above it addresses the same memory
// by bit.
constexpr uint32_t kGroup = 0x4020;

// Least significant byte first, so 0x4020 becomes 20 40 00 00. Get32 reads back in host order, so
// the pair agrees on a little-endian host.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// Adds the terminating zero, which the 16-bit length fields of the entries do not count: a text
// takes its length plus one byte, and an empty text still takes one.
void Text(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// One array dimension as first index and number of elements, not as a pair of bounds: {1, 5} is
// 1..5 and {0, 3} is 0..2.
struct Dim {
    int32_t lower;
    uint32_t count;
};

// Builds one data type entry: 42 fixed bytes (eight 32-bit and five 16-bit fields), three
// terminated texts, 8 bytes per dimension, then the member entries in the same format. A member B
// of type INT takes 42 + 2 + 4 + 1 = 49 bytes. Size comes before offset in the parameters, the
// other way round from SymEntry.
Bytes TypeEntry(const std::string& name, const std::string& typeName, uint32_t size, uint32_t offset, uint32_t flags,
                std::vector<Dim> dims = {}, std::vector<Bytes> subs = {}) {
    Bytes b;
    Put32(b, 0);  // length, set below
    Put32(b, 1);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, size);
    Put32(b, offset);
    Put32(b, 65);
    Put32(b, flags);
    Put16(b, static_cast<uint16_t>(name.size()));
    Put16(b, static_cast<uint16_t>(typeName.size()));
    Put16(b, 0);
    Put16(b, static_cast<uint16_t>(dims.size()));
    Put16(b, static_cast<uint16_t>(subs.size()));
    Text(b, name);
    Text(b, typeName);
    Text(b, "");
    for (const Dim& d : dims) {
        Put32(b, static_cast<uint32_t>(d.lower));
        Put32(b, d.count);
    }
    for (const Bytes& s : subs)
        b.insert(b.end(), s.begin(), s.end());
    // The length counts the whole entry, itself and the nested members included, so it can only be
    // filled in once everything has been appended.
    const uint32_t len = static_cast<uint32_t>(b.size());
    std::memcpy(b.data(), &len, 4);
    return b;
}

// Builds one symbol entry: 30 fixed bytes, then name, type name and an empty third text, each with
// its terminator. MAIN.X of type INT takes 30 + 7 + 4 + 1 = 42 bytes. Tests that pick fields out
// of an answer rely on the offset lying at byte 8 and the name at byte 30.
Bytes SymEntry(const std::string& name, const std::string& typeName, uint32_t offset, uint32_t size, uint32_t flags = 0,
               uint32_t group = kGroup) {
    Bytes b;
    Put32(b, 0);
    Put32(b, group);
    Put32(b, offset);
    Put32(b, size);
    Put32(b, 65);
    Put32(b, flags);
    Put16(b, static_cast<uint16_t>(name.size()));
    Put16(b, static_cast<uint16_t>(typeName.size()));
    Put16(b, 0);
    Text(b, name);
    Text(b, typeName);
    Text(b, "");
    const uint32_t len = static_cast<uint32_t>(b.size());
    std::memcpy(b.data(), &len, 4);
    return b;
}

// Joins the entries behind a 24-byte header: symbol count and bytes, type count and bytes, number
// of dynamic symbols, online change flag. Nothing is sorted here; the tables in these tests are
// handed over in ascending name order, and a new one should follow that.
Bytes Download(const std::vector<Bytes>& symbols, const std::vector<Bytes>& types, uint32_t dynamic = 64,
               uint32_t onlineChange = 0) {
    Bytes s, t;
    for (const Bytes& e : symbols)
        s.insert(s.end(), e.begin(), e.end());
    for (const Bytes& e : types)
        t.insert(t.end(), e.begin(), e.end());
    Bytes b;
    Put32(b, static_cast<uint32_t>(symbols.size()));
    Put32(b, static_cast<uint32_t>(s.size()));
    Put32(b, static_cast<uint32_t>(types.size()));
    Put32(b, static_cast<uint32_t>(t.size()));
    Put32(b, dynamic);
    Put32(b, onlineChange);
    b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// The standard table: an INT, an array 1..5 of INT, a 2 x 3 array, a pointer
// to a structure, a structure with an INT and a bit member.
std::vector<Bytes> StandardTypes() {
    // The offset of C is in bits because its flags contain 0x20: bit 17 of ST is bit 1 of its byte
    // 2. The offset of B is in bytes.
    return {
        TypeEntry("ARR", "INT", 10, 0, 1, {{1, 5}}),
        TypeEntry("ARR2", "INT", 12, 0, 1, {{0, 2}, {0, 3}}),
        TypeEntry("ST", "", 4, 0, 1, {}, {TypeEntry("B", "INT", 2, 0, 2), TypeEntry("C", "BOOL", 1, 17, 2 | 0x20)}),
    };
}
// The byte ranges do not overlap: X 0..1, A 16..25, M 32..43, P 48..55, S 64..67. The position in
// this list matters too, since the tests expect static handles and upload indexes counted from 0
// in this order; MAIN.X is index 4.
std::vector<Bytes> StandardSymbols() {
    return {
        SymEntry("MAIN.A", "ARR", 16, 10),
        SymEntry("MAIN.M", "ARR2", 32, 12),
        SymEntry("MAIN.P", "POINTER TO ST", 48, 8),
        SymEntry("MAIN.S", "ST", 64, 4),
        SymEntry("MAIN.X", "INT", 0, 2),
    };
}

// One recorded outgoing command. The body is a copy, so it stays readable after the server's call
// has returned. Notifications are recorded with response false, answers with true.
struct Frame {
    VrlAddr target;
    uint32_t invokeId;
    uint16_t command;
    bool response;
    Bytes body;
};

// A watch server over 8 KiB of memory in index group 0x4020 (bits in
// 0x4021), with its frames recorded and a clock the test moves.
class TestServer : public CKpwWatchServerR3 {
  public:
    // Makes the watch lists with 10000, the same step by which the tests move the clock between
    // cycles, and for one task. This yields two lists; the tests look for their watches in list 1.
    TestServer() { InitWatchLists(10000, 1); }
    // Freed here and not left to a base destructor, because while this body runs the overrides
    // below and the members they use still exist.
    ~TestServer() override { FreeWatchLists(); }

    // Maps group and offset to memory and reports how many bytes may be used from there. In the
    // bit group the offset is a bit address and the length is one byte: MAIN.S.C has bit address
    // 64 * 8 + 17 = 529, which gives byte 66. On nullptr the length is left untouched.
    uint8_t* ResolveAddress(uint32_t group, uint32_t offset, uint32_t& length) override {
        if (group == kGroup + 1) {
            if (offset / 8 >= sizeof(memory))
                return nullptr;
            length = 1;
            return memory + offset / 8;
        }
        if (group != kGroup || offset >= sizeof(memory))
            return nullptr;
        // Cannot wrap, as the offset was checked against the size just above. Offset 8190 leaves 2
        // bytes.
        length = static_cast<uint32_t>(sizeof(memory) - offset);
        return memory + offset;
    }
    void GetCurrentFileTime(uint64_t* out) override { *out = now; }
    uint32_t SendRequest(const VrlAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                         const void* body) override {
        return Record(target, invokeId, command, false, length, body);
    }
    // The source address is dropped, so a test cannot tell from the frame which address the server
    // sent from.
    uint32_t SendRequestFrom(const VrlAddr*, const VrlAddr* target, uint32_t invokeId, uint16_t command,
                             uint32_t length, const void* body) override {
        return Record(target, invokeId, command, false, length, body);
    }
    uint32_t SendResponse(const VrlAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* body) override {
        return Record(target, invokeId, command, true, length, body);
    }
    // Answers to in-process requests go to a list of their own. That lets a test prove that a
    // request was answered on one path and not on the other.
    uint32_t KpwLocalResponse(uint32_t invokeId, uint32_t result, uint32_t length, const void* data) override {
        local.push_back(
            {invokeId, result, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length)});
        return 0;
    }

    // Common end of the send overrides. It copies the body and reports success at once, so the
    // server sees each send as accepted; failures are fed in separately through
    // DeviceNotificationCon.
    uint32_t Record(const VrlAddr* target, uint32_t invokeId, uint16_t command, bool response, uint32_t length,
                    const void* body) {
        const auto* p = static_cast<const uint8_t*>(body);
        frames.push_back({*target, invokeId, command, response, Bytes(p, p + length)});
        return 0;
    }

    // The last answer's result and data.
    uint32_t Result() const { return Get32(frames.back().body.data()); }
    // Read answers start with a 32-bit result and a 32-bit length, hence the 8 skipped bytes; a
    // write answer holds only the result. The body must have those 8 bytes even when the read was
    // refused, since Handle fetches the data before it looks at the result.
    Bytes Data() const {
        const Bytes& b = frames.back().body;
        if (frames.back().command == KpwCmd::kWrite)
            return {};
        return Bytes(b.begin() + 8, b.end());
    }

    // Calls the indication handler directly and takes the last recorded frame as its answer. This
    // works because the handler answers before it returns; Read and ReadWrite rely on the same.
    uint32_t Write(uint32_t group, uint32_t offset, const Bytes& data) {
        WriteInd(&peer, ++invoke, group, offset, static_cast<uint32_t>(data.size()), data.data());
        return Result();
    }
    uint32_t Read(uint32_t group, uint32_t offset, uint32_t length, Bytes* out = nullptr) {
        ReadInd(&peer, ++invoke, group, offset, length);
        if (out != nullptr)
            *out = Data();
        return Result();
    }
    uint32_t ReadWrite(uint32_t group, uint32_t offset, uint32_t readLength, const Bytes& data, Bytes* out = nullptr) {
        ReadWriteInd(&peer, ++invoke, group, offset, readLength, static_cast<uint32_t>(data.size()), data.data());
        if (out != nullptr)
            *out = Data();
        return Result();
    }
    // Asks for a handle by name, sent without a terminator. Returns 0 on failure and puts the
    // result code in error. Each success takes one reference, so two calls for the same element
    // need two releases.
    uint32_t Handle(const std::string& name, uint32_t* error = nullptr) {
        Bytes out;
        const uint32_t r = ReadWrite(KpwGroup::kHandleByName, 0, 4, Bytes(name.begin(), name.end()), &out);
        if (error != nullptr)
            *error = r;
        return r == 0 ? Get32(out.data()) : 0;
    }
    // A download is an ordinary write to its own index group, so its result is the result of the
    // checks on the table.
    uint32_t Load(const Bytes& download) { return Write(KpwGroup::kSymbolDownload, 0, download); }

    struct Local {
        uint32_t invokeId, result;
        Bytes data;
    };
    uint8_t memory[8192] = {};
    uint64_t now = 133000000000000000ull;
    std::vector<Frame> frames;
    std::vector<Local> local;
    VrlAddr peer{{{10, 1, 2, 3, 1, 1}}, 32905};
    // Incremented before each request made by the helpers, so the first one carries invoke id 1.
    uint32_t invoke = 0;
};

Bytes U32(uint32_t v) {
    Bytes b;
    Put32(b, v);
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(KpwWatchServerTest, HandlesByNameReachMembersElementsAndTargets) {
    TestServer s;
    ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    EXPECT_EQ(s.SymbolVersion(), 1);
    s.memory[0] = 0x34;
    s.memory[1] = 0x12;

    // The table holds MAIN.X; the lower-case spelling must find it as well.
    const uint32_t x = s.Handle("main.x");
    EXPECT_EQ(x, 0x01000004u);  // static, fifth symbol
    Bytes out;
    ASSERT_EQ(s.Read(KpwGroup::kValueByHandle, x, 2, &out), 0u);
    EXPECT_EQ(out, (Bytes{0x34, 0x12}));
    // A read may ask for less than the symbol holds and gets just that many bytes. A write of more
    // than the symbol's 2 bytes is refused, as checked next.
    ASSERT_EQ(s.Read(KpwGroup::kValueByHandle, x, 1, &out), 0u);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(s.Write(KpwGroup::kValueByHandle, x, {1, 2, 3}), KpwError::kInvalidSize);
    EXPECT_EQ(s.Write(KpwGroup::kValueByHandle, x, {7, 0}), 0u);
    EXPECT_EQ(s.memory[0], 7);

    // Array 1..5 of INT at 16: index 3 is the third element; index 0 is out.
    const uint32_t a3 = s.Handle("MAIN.A[3]");
    EXPECT_NE(a3 & CKpwWatchServerR3::kDynamicBit, 0u);
    uint32_t error = 0;
    EXPECT_EQ(s.Handle("MAIN.A[0]", &error), 0u);
    EXPECT_EQ(error, KpwWatchError::kInvalidArrayIndex);
    // Element 3 of 1..5 lies at 16 + (3 - 1) * 2 = 20.
    s.memory[20] = 0x55;
    ASSERT_EQ(s.Read(KpwGroup::kValueByHandle, a3, 2, &out), 0u);
    EXPECT_EQ(out[0], 0x55);
    // The same element again shares the entry.
    EXPECT_EQ(s.Handle("MAIN.A[3]"), a3);
    EXPECT_EQ(s.UsedDynamicEntries(), 1u);

    // Element 1,2 of a 2 x 3 INT array lies 10 bytes in.
    Bytes loc;
    // The row index counts full rows of three: (1 * 3 + 2) * 2 = 10 bytes. The answer has 12
    // bytes, with the offset in its second field.
    ASSERT_EQ(s.ReadWrite(KpwGroup::kLocationByName, 0, 12,
                          Bytes{'M', 'A', 'I', 'N', '.', 'M', '[', '1', ',', '2', ']'}, &loc),
              0u);
    EXPECT_EQ(Get32(loc.data() + 4), 32u + 10u);

    // A bit member: group + 1 and the bit address.
    const uint32_t c = s.Handle("MAIN.S.C");
    ASSERT_NE(c, 0u);
    s.memory[66] = 0x02;  // bit 17 of the structure
    ASSERT_EQ(s.Read(KpwGroup::kValueByHandle, c, 1, &out), 0u);
    EXPECT_EQ(out, Bytes{1});

    // Through the pointer: P^.B reads where P points.
    uint8_t* target = s.memory + 200;
    // Stores a real process address as the pointer's value, which takes 8 bytes and so assumes
    // 64-bit pointers.
    std::memcpy(s.memory + 48, &target, 8);
    s.memory[200] = 0x99;
    const uint32_t pb = s.Handle("MAIN.P^.B");
    ASSERT_NE(pb, 0u);
    ASSERT_EQ(s.Read(KpwGroup::kValueByHandle, pb, 2, &out), 0u);
    EXPECT_EQ(out[0], 0x99);
    // The handle was made while the pointer was valid. The pointer is followed anew on each read,
    // so a null pointer is refused at access time and the handle itself is not at fault.
    std::memset(s.memory + 48, 0, 8);
    EXPECT_EQ(s.Read(KpwGroup::kValueByHandle, pb, 2, &out), KpwError::kNotPermitted);

    // Releases: twice for the shared element, then it is gone.
    EXPECT_EQ(s.Write(KpwGroup::kReleaseHandle, a3, {}), 0u);
    EXPECT_EQ(s.Write(KpwGroup::kReleaseHandle, a3, {}), 0u);
    EXPECT_EQ(s.Write(KpwGroup::kReleaseHandle, a3, {}), KpwError::kInvalidOffset);
    EXPECT_EQ(s.Write(KpwGroup::kReleaseHandle, x, {}), 0u);

    EXPECT_EQ(s.Handle(std::string(530, 'A'), &error), 0u);
    EXPECT_EQ(s.Handle("MAIN.Y", &error), 0u);
    EXPECT_EQ(error, KpwError::kSymbolNotFound);
    // Addresses are never handed out.
    EXPECT_EQ(s.Read(KpwGroup::kAddressByHandle, x, 8), KpwError::kNotSupported);
}

TEST(KpwWatchServerTest, SumReadsAndUploads) {
    TestServer s;
    ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    const uint32_t x = s.Handle("MAIN.X");
    const uint32_t b = s.Handle("MAIN.S.B");
    s.memory[0] = 1;
    s.memory[64] = 2;
    // One 12-byte sub-request per value: group, handle in the place of the offset, and length.
    const Bytes subs =
        Cat({U32(KpwGroup::kValueByHandle), U32(x), U32(2), U32(KpwGroup::kValueByHandle), U32(b), U32(2)});
    Bytes out;
    // The offset carries the number of sub-requests. The read length must be exactly one 32-bit
    // result per sub-request plus all data, here 2 * 4 + 2 + 2 = 12. The results come first, then
    // the values back to back; asking for 13 is refused.
    ASSERT_EQ(s.ReadWrite(KpwGroup::kSumRead, 2, 8 + 4, subs, &out), 0u);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0}));
    EXPECT_EQ(s.ReadWrite(KpwGroup::kSumRead, 2, 13, subs), KpwError::kInvalidSize);
    EXPECT_EQ(s.ReadWrite(KpwGroup::kSumReadEx, 0, 4, subs), KpwError::kInvalidOffset);
    // Lengths that wrap a 32-bit sum are refused.
    const Bytes wrapping =
        Cat({U32(KpwGroup::kValueByHandle), U32(x), U32(0xFFFFFFFFu), U32(KpwGroup::kValueByHandle), U32(x), U32(5)});
    EXPECT_EQ(s.ReadWrite(KpwGroup::kSumRead, 0, 4, wrapping), KpwError::kInvalidSize);

    // The answer has two possible sizes here: a request for 40 bytes gets the 24-byte form, one
    // for 64 bytes gets all 64. The symbol count comes first.
    ASSERT_EQ(s.Read(KpwGroup::kUploadInfo, 0, 40, &out), 0u);
    EXPECT_EQ(out.size(), 24u);
    EXPECT_EQ(Get32(out.data()), 5u);
    ASSERT_EQ(s.Read(KpwGroup::kUploadInfo, 0, 64, &out), 0u);
    EXPECT_EQ(out.size(), 64u);
    const Bytes e2 = StandardSymbols()[2], e3 = StandardSymbols()[3];
    // With the top bit set, the low bits of the offset are the index of the first symbol wanted.
    // The length is exactly that of entries 2 and 3, which come back byte for byte as they were
    // downloaded.
    ASSERT_EQ(s.Read(KpwGroup::kSymbolUpload, 0x80000002u, static_cast<uint32_t>(e2.size() + e3.size()), &out), 0u);
    EXPECT_EQ(out, Cat({e2, e3}));
    // A start index behind the last symbol is not an error; it gives success with no data.
    EXPECT_EQ(s.Read(KpwGroup::kSymbolUpload, 0x80000000u + 6, 100, &out), 0u);
    EXPECT_TRUE(out.empty());
}

TEST(KpwWatchServerTest, DownloadsRenewOrKeepHandles) {
    TestServer s;
    ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    const uint32_t x = s.Handle("MAIN.X");
    // Element 2 lies at 16 + 2 = 18, and the larger array below keeps it there.
    const uint32_t a2 = s.Handle("MAIN.A[2]");
    const uint32_t m = s.Handle("MAIN.M[1,1]");

    // Online change: MAIN.M is gone, MAIN.N is new, MAIN.A is now 1..6.
    std::vector<Bytes> types = StandardTypes();
    types[0] = TypeEntry("ARR", "INT", 12, 0, 1, {{1, 6}});
    std::vector<Bytes> symbols = {SymEntry("MAIN.A", "ARR", 16, 12), SymEntry("MAIN.N", "INT", 100, 2),
                                  SymEntry("MAIN.P", "POINTER TO ST", 48, 8), SymEntry("MAIN.S", "ST", 64, 4),
                                  SymEntry("MAIN.X", "INT", 0, 2)};
    // The last argument marks this as an online change, so the version stays and handles of
    // surviving symbols remain valid.
    ASSERT_EQ(s.Load(Download(symbols, types, 64, 1)), 0u);
    EXPECT_EQ(s.SymbolVersion(), 1);
    EXPECT_EQ(s.Handle("MAIN.X"), x);
    // MAIN.N stands second in the new table, yet gets index 5. Index 1 belonged to MAIN.M and is
    // not given out again, so an old handle cannot silently reach another symbol. Handle indexes
    // and table positions therefore differ after an online change.
    EXPECT_EQ(s.Handle("MAIN.N"), 0x01000005u);  // the next static index
    Bytes out;
    EXPECT_EQ(s.Read(KpwGroup::kValueByHandle, 0x01000001u, 2), KpwError::kSymbolNotFound);  // MAIN.M
    // The two kinds of handle fail differently once the symbol is gone: the static one is not
    // found, while the dynamic one still has its entry but is no longer active.
    EXPECT_EQ(s.Read(KpwGroup::kValueByHandle, m, 2), KpwWatchError::kSymbolNotActive);
    s.memory[18] = 0x42;
    ASSERT_EQ(s.Read(KpwGroup::kValueByHandle, a2, 2, &out), 0u);  // survived the change
    EXPECT_EQ(out[0], 0x42);

    // A full download renews every handle; the version runs 1..255 and skips 0.
    ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    EXPECT_EQ(s.SymbolVersion(), 2);
    EXPECT_EQ(s.Read(KpwGroup::kValueByHandle, x, 2), KpwWatchError::kSymbolVersionInvalid);
    EXPECT_EQ(s.Write(KpwGroup::kReleaseHandle, a2, {}), KpwWatchError::kSymbolVersionInvalid);
    // From version 2, 253 downloads lead to 255. The next one must give 1 and not 0.
    for (int i = 0; i < 253; ++i)
        ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    EXPECT_EQ(s.SymbolVersion(), 255);
    ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    EXPECT_EQ(s.SymbolVersion(), 1);
    // A download without symbols keeps the version.
    ASSERT_EQ(s.Load(Download({}, {})), 0u);
    EXPECT_EQ(s.SymbolVersion(), 1);
}

TEST(KpwWatchServerTest, HostileDownloadsAreRefused) {
    // A malformed download, the result it must give and a text that names the case when a check
    // fails.
    struct Case {
        const char* what;
        Bytes download;
        uint32_t result;
    };
    // The header still states the full lengths, so the body ends 3 bytes too early.
    Bytes shortBody = Download(StandardSymbols(), StandardTypes());
    shortBody.resize(shortBody.size() - 3);
    // The byte changed below is the lowest one of the member's length: 24 bytes of download
    // header, the symbol bytes as stated in the header, 42 fixed bytes of ST, then 3 + 1 + 1 bytes
    // for its texts. It turns the member's 49 bytes into 255, while all of ST has only 96.
    Bytes badSubLength =
        Download({SymEntry("X", "ST", 0, 4)}, {TypeEntry("ST", "", 4, 0, 1, {}, {TypeEntry("B", "INT", 2, 0, 2)})});
    // The member claims more bytes than its parent holds.
    badSubLength[24 + Get32(badSubLength.data() + 4) + 42 + 3 + 1 + 1] = 0xFF;
    // Wraps one entry in 40 parents. The lengths are all consistent, so only the depth can be the
    // reason for the refusal.
    Bytes deep = TypeEntry("D", "INT", 2, 0, 2);
    for (int i = 0; i < 40; ++i)
        deep = TypeEntry("D", "", 2, 0, 1, {}, {deep});
    const Case cases[] = {
        {"zero element count", Download({SymEntry("A", "Z", 0, 10)}, {TypeEntry("Z", "INT", 10, 0, 1, {{0, 0}})}),
         KpwError::kInvalidData},
        {"name longer than names can be", Download({SymEntry(std::string(530, 'N'), "INT", 0, 2)}, {}),
         KpwError::kInvalidData},
        {"body shorter than its lengths", shortBody, KpwError::kInvalidSize},
        {"member longer than its parent", badSubLength, KpwError::kInvalidData},
        {"nesting too deep", Download({SymEntry("X", "D", 0, 2)}, {deep}), KpwWatchError::kSymbolNotActive},
        {"too many dynamic symbols", Download({SymEntry("X", "INT", 0, 2)}, {}, 0x800001), KpwError::kInvalidData},
        {"header shorter than a header", Bytes(10, 0), KpwError::kInvalidData},
    };
    for (const Case& c : cases) {
        // A new server per case, so that HasSymbols shows whether the refused download left
        // anything behind and not what an earlier case had loaded.
        TestServer s;
        EXPECT_EQ(s.Load(c.download), c.result) << c.what;
        EXPECT_FALSE(s.HasSymbols()) << c.what;
    }

    // A type that contains itself: layouts and names stop instead of
    // recursing without end.
    TestServer s;
    // The table itself is accepted: member M names the type LOOP but does not nest its entry, so
    // the entries are finite. The cycle appears only when type names are followed.
    ASSERT_EQ(s.Load(Download({SymEntry("L", "LOOP", 0, 4)},
                              {TypeEntry("LOOP", "", 4, 0, 1, {},
                                         {TypeEntry("M", "LOOP", 4, 0, 2), TypeEntry("N", "INT", 2, 0, 2)})})),
              0u);
    const uint8_t* loop = s.FindDataType("LOOP");
    ASSERT_NE(loop, nullptr);
    // The returned size is of no interest; the check is that this call and the next one come back
    // at all.
    s.PackedSize(loop, 8);
    std::string name;
    s.NameOfTypeOffset(loop, 0, 1, nullptr, name, nullptr, false);
    // A name has a finite number of steps, so going through the same type several times is
    // allowed.
    EXPECT_NE(s.Handle("L.M.M.M.N"), 0u);

    // A dereference chain deeper than the online change can carry.
    std::vector<Bytes> types;
    // T1 to T20 each hold one pointer Q to the next type, so a name can dereference as often as it
    // likes within that chain.
    std::vector<Bytes> symbols = {SymEntry("P", "POINTER TO T1", 0, 8)};
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i)
        names.push_back("T" + std::to_string(i));
    // Sorted as text, which puts T10 before T2. The number is therefore taken back out of the name
    // below instead of from the loop position.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const int i = std::stoi(n.substr(1));
        types.push_back(
            TypeEntry(n, "", 8, 0, 1, {}, {TypeEntry("Q", "POINTER TO T" + std::to_string(i + 1), 8, 0, 2)}));
    }
    TestServer chain;
    ASSERT_EQ(chain.Load(Download(symbols, types)), 0u);
    uint32_t error = 0;
    EXPECT_NE(chain.Handle("P^.Q^.Q^"), 0u);
    // Builds P, 18 times ^.Q and a last ^, which makes 19 dereferences. They end at T19, which is
    // in the table, so the refusal comes from the depth and not from a missing type.
    std::string deepName = "P";
    for (int i = 0; i < 18; ++i)
        deepName += "^.Q";
    deepName += "^";
    EXPECT_EQ(chain.Handle(deepName, &error), 0u);
    EXPECT_EQ(error, KpwWatchError::kSymbolNotActive);
}

TEST(KpwWatchServerTest, InProcessRequestsAreAnsweredLocallyAndForgedOnesDropped) {
    TestServer s;
    ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    // Removes the answer to the download, so that an empty list afterwards proves that nothing was
    // sent.
    s.frames.clear();
    const Bytes body = Cat({U32(KpwGroup::kSymbolVersion), U32(0), U32(1)});
    s.KpwLocalRequest(7, KpwCmd::kRead, static_cast<uint32_t>(body.size()), body.data());
    EXPECT_TRUE(s.frames.empty());
    ASSERT_EQ(s.local.size(), 1u);
    EXPECT_EQ(s.local[0].invokeId, 7u);
    // The local answer passes result and data separately, so the data is the version byte alone,
    // without the 8 bytes a frame puts in front.
    EXPECT_EQ(s.local[0].data, Bytes{1});

    // The same request from the wire, claiming the in-process source.
    class Port : public CVrlPort {
      public:
        void OnReceive(VrlCmd*) override {}
        VrlCmd* AllocCmd(uint32_t) override { return nullptr; }
        // Nothing to free: the command lives in the raw buffer below, which outlives both calls
        // that use it.
        void FreeCmd(VrlCmd*) override {}
    } port;
    // 32 bytes of header and then the request body. Zero fill leaves the header fields not set
    // below at 0.
    std::vector<uint8_t> raw(32 + body.size(), 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    cmd->header.sourceNetId = VrlNetId{{0xFF, 0xFF, 0, 0, 0, 0}};
    cmd->header.cmdId = KpwCmd::kRead;
    cmd->header.stateFlags = kVrlFlagKpw;
    cmd->header.dataLength = static_cast<uint32_t>(body.size());
    std::memcpy(cmd->Data(), body.data(), body.size());
    // Neither list may grow: the command is dropped without an answer, not refused with an error.
    s.ReceiveFromWire(port, cmd);
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(s.local.size(), 1u);
    // From any other source it is served.
    cmd->header.sourceNetId = VrlNetId{{10, 0, 0, 1, 1, 1}};
    // Only the source has changed since the dropped attempt, so the source alone decides between
    // dropping and serving.
    s.ReceiveFromWire(port, cmd);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.Result(), 0u);
}

TEST(KpwWatchServerTest, WatchesSampleAndNotify) {
    TestServer s;
    ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    const uint32_t x = s.Handle("MAIN.X");
    const uint32_t b = s.Handle("MAIN.S.B");
    s.frames.clear();

    // On change: two values that change in one cycle arrive in one stamp.
    KpwNotificationAttrib onChange{2, 4, 0, 0, {}};
    // The attributes ask for 2 bytes in mode 4. The answer holds the result and then the
    // notification handle, which is why the handle is read at byte 4.
    s.AddDeviceNotificationInd(&s.peer, 1, KpwGroup::kValueByHandle, x, onChange);
    ASSERT_EQ(s.Result(), 0u);
    const uint32_t n1 = Get32(s.frames.back().body.data() + 4);
    s.AddDeviceNotificationInd(&s.peer, 2, KpwGroup::kValueByHandle, b, onChange);
    const uint32_t n2 = Get32(s.frames.back().body.data() + 4);
    s.frames.clear();
    // Mode 4 watches go to list 1, the first task's.
    s.now += 10000;
    // A first cycle with the values unchanged, so that the changes below are measured against a
    // sample already taken.
    ASSERT_EQ(s.CycleClients(0, 0), 0u);
    s.now += 10000;
    s.memory[0] = 5;
    s.memory[64] = 6;
    ASSERT_EQ(s.CycleClients(0, 0), 0u);
    ASSERT_FALSE(s.frames.empty());
    const Frame& f = s.frames.back();
    EXPECT_EQ(f.command, KpwCmd::kDeviceNotification);
    const uint8_t* p = f.body.data() + 4;  // behind the notification's own length
    const uint32_t stamps = Get32(p);
    ASSERT_GE(stamps, 1u);
    // The last stamp holds both changes.
    size_t at = 4;
    const uint8_t* last = nullptr;
    for (uint32_t i = 0; i < stamps; ++i) {
        last = p + at;
        uint32_t count = Get32(p + at + 8);
        at += 12;
        for (uint32_t k = 0; k < count; ++k)
            at += 8 + Get32(p + at + 4);
    }
    ASSERT_NE(last, nullptr);
    // Within the stamp the first handle is at 12, its size at 16 and its 2 data bytes at 20, so
    // the second sample starts at 22.
    EXPECT_EQ(Get32(last + 8), 2u);
    EXPECT_EQ(Get32(last + 12), n1);
    EXPECT_EQ(last[20], 5);
    EXPECT_EQ(Get32(last + 22), n2);

    // A full download ends the watches: one empty sample each, then gone.
    ASSERT_EQ(s.Load(Download(StandardSymbols(), StandardTypes())), 0u);
    s.frames.clear();
    // (the entry that moves up into a removed one's place is checked in the
    // next cycle)
    for (int cycle = 0; cycle < 2; ++cycle) {
        s.now += 10000;
        ASSERT_EQ(s.CycleClients(0, 0), 0u);
    }
    ASSERT_EQ(s.frames.size(), 2u);
    for (const Frame& ended : s.frames) {
        // Length, stamp count, one stamp header and one sample header without data: 28 bytes. The
        // two watches end in separate frames.
        ASSERT_EQ(ended.body.size(), 4u + 4 + 12 + 8);
        EXPECT_EQ(Get32(ended.body.data() + 4 + 4 + 12 + 4), 0u);  // sample size 0
    }
    // The client itself stays in the list with no entries left.
    EXPECT_EQ(s.ClientList(1)->GetAt(0)->EntryCount(), 0);

    // Capacity stays within one command; a client that keeps failing goes.
    KpwNotificationAttrib huge{kMaxKpwCommandData + 1, 3, 0, 0, {}};
    // One byte more than a command can carry is refused when the watch is added, before any cycle
    // has to send it.
    s.AddDeviceNotificationInd(&s.peer, 3, KpwGroup::kSymbolVersion, 0, huge);
    EXPECT_EQ(s.Result(), KpwWatchError::kWatchTooBig);
    VrlAddr other{{{10, 9, 9, 9, 1, 1}}, 1000};
    KpwNotificationAttrib cyclic{1, 3, 0, 0, {}};
    s.AddDeviceNotificationInd(&other, 4, KpwGroup::kSymbolVersion, 0, cyclic);
    ASSERT_EQ(s.Result(), 0u);
    // Ten rounds of one cycle and one failed confirmation. The client stays listed and its
    // back-off has grown to 11, while a single confirmation with 0x745 removes it at once.
    for (int i = 0; i < 10; ++i) {
        s.now += 10000;
        s.CycleClients(0, 0);
        s.DeviceNotificationCon(&other, 0, 0x502);
    }
    const int32_t ci = s.ClientList(1)->FindClient(other);
    ASSERT_GE(ci, 0);
    EXPECT_EQ(s.ClientList(1)->GetAt(ci)->Entry(0).GetBackOff(), 11u);
    s.DeviceNotificationCon(&other, 0, 0x745);
    EXPECT_LT(s.ClientList(1)->FindClient(other), 0);
}

TEST(KpwWatchServerTest, NameServicesReleaseWhatTheyTookAndRefuseWhatTheyMust) {
    TestServer s;
    std::vector<Bytes> symbols = StandardSymbols();
    // In a symbol's flags 0x20 means read-only; the same bit in a member's flags marks a bit
    // offset. MAIN.Z still stands last by name, which keeps the table in order.
    symbols.push_back(SymEntry("MAIN.Z", "INT", 90, 2, 0x20));  // read-only
    ASSERT_EQ(s.Load(Download(symbols, StandardTypes())), 0u);
    // MAIN.A[4] lies at 16 + 3 * 2 = 22.
    s.memory[22] = 0x33;
    Bytes out;
    ASSERT_EQ(s.ReadWrite(KpwGroup::kValueByName, 0, 2, Bytes{'M', 'A', 'I', 'N', '.', 'A', '[', '4', ']'}, &out), 0u);
    EXPECT_EQ(out[0], 0x33);
    // Access by name needs an entry for the element only during the request. A count above 0 here
    // would mean that each such request uses up one of the dynamic entries.
    EXPECT_EQ(s.UsedDynamicEntries(), 0u);

    // A symbol entry built for an element: its name is the element's.
    const std::string element = "MAIN.A[4]";
    // 200 bytes are asked for, more than the entry needs. The answer is cut to the entry, whose
    // own length must equal the size received.
    ASSERT_EQ(s.ReadWrite(KpwGroup::kSymbolEntryByName, 0, 200, Bytes(element.begin(), element.end()), &out), 0u);
    ASSERT_GE(out.size(), 30u + element.size());
    EXPECT_EQ(Get32(out.data()), out.size());
    EXPECT_EQ(Get32(out.data() + 8), 16u + 6u);  // offset of the fourth element
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 30)), element);
    EXPECT_EQ(s.UsedDynamicEntries(), 0u);

    // Reading only 4 bytes of a longer entry succeeds and gives its total length, so a client can
    // learn how much to ask for. The lower-case name also finds ST.
    ASSERT_EQ(s.ReadWrite(KpwGroup::kDataTypeByName, 0, 4, Bytes{'s', 't'}, &out), 0u);
    EXPECT_EQ(Get32(out.data()), StandardTypes()[2].size());
    EXPECT_EQ(s.ReadWrite(KpwGroup::kDataTypeByName, 0, 4, Bytes(500, 'A')), KpwError::kInvalidData);

    EXPECT_EQ(s.Write(KpwGroup::kValueByHandle, s.Handle("MAIN.Z"), {1, 0}), KpwWatchError::kAccessDenied);
    // A handle needs 4 bytes; a request for 3 is refused rather than cut.
    EXPECT_EQ(s.ReadWrite(KpwGroup::kHandleByName, 0, 3, Bytes{'M'}), KpwError::kInvalidSize);
    for (uint32_t group : {KpwGroup::kPointerTarget, KpwGroup::kReferenceTarget}) {
        EXPECT_EQ(s.Read(group, 0, 4), KpwError::kNotPermitted);
        EXPECT_EQ(s.Write(group, 0, {1}), KpwError::kNotPermitted);
    }

    // The client query sees a watch client; deleting its last watch removes it.
    KpwNotificationAttrib attributes{1, 3, 0, 0, {}};
    s.AddDeviceNotificationInd(&s.peer, 1, KpwGroup::kSymbolVersion, 0, attributes);
    const uint32_t nh = Get32(s.frames.back().body.data() + 4);
    // The query takes the client's address as 8 bytes: six of net id and two of port.
    Bytes address(8);
    std::memcpy(address.data(), &s.peer, 8);
    ASSERT_EQ(s.ReadWrite(KpwGroup::kClientQuery, 0, 4, address, &out), 0u);
    EXPECT_EQ(Get32(out.data()), 1u);
    s.DelDeviceNotificationInd(&s.peer, 2, nh);
    EXPECT_EQ(s.Result(), 0u);
    ASSERT_EQ(s.ReadWrite(KpwGroup::kClientQuery, 0, 4, address, &out), 0u);
    EXPECT_EQ(Get32(out.data()), 0u);
    // The handle was deleted just before, so a second delete must report it as invalid.
    s.DelDeviceNotificationInd(&s.peer, 3, nh);
    EXPECT_EQ(s.Result(), KpwWatchError::kNotificationHandleInvalid);
}

TEST(KpwWatchServerTest, AFullBufferIsSentMidCycle) {
    TestServer s;
    // BLOCK is not among the types. The symbol can still be loaded and watched, as its size stands
    // in its own entry.
    ASSERT_EQ(s.Load(Download({SymEntry("BIG", "BLOCK", 4096, 2000)}, {})), 0u);
    // Three samples of 2000 bytes do not fit one 4096-byte buffer.
    const uint32_t big = s.Handle("BIG");
    KpwNotificationAttrib every{2000, 5, 0, 0, {}};
    // Three watches on the same handle by the same client. Two samples with all headers take 4 + 4
    // + 12 + 2 * 2008 = 4036 bytes; a third would make 6044. So one cycle must send the first
    // frame early and put the last sample into a second one.
    for (int i = 0; i < 3; ++i) {
        s.AddDeviceNotificationInd(&s.peer, 1, KpwGroup::kValueByHandle, big, every);
        ASSERT_EQ(s.Result(), 0u);
    }
    s.frames.clear();
    ASSERT_EQ(s.CycleClients(0, 0), 0u);
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_EQ(s.frames[0].invokeId, 0u);
    EXPECT_EQ(s.frames[1].invokeId, 1u);

    // Sizes by IEC name; a wide string holds UTF-16 characters.
    EXPECT_EQ(IecTypeSize("STRING(10)"), 11u);
    // (10 + 1) * 2 = 22: the terminator is a two-byte character too.
    EXPECT_EQ(IecTypeSize("WSTRING(10)"), 22u);
    EXPECT_EQ(IecTypeSize("TIME"), 4u);
    EXPECT_EQ(IecKpwDataType("BOOL"), 33u);

    TestServer one;
    // The constructor has already made the lists, so this call succeeds without effect: the count
    // stays at 2 even though 5 tasks are asked for.
    EXPECT_EQ(one.InitWatchLists(1, 5), 0u);  // already made: kept
    EXPECT_EQ(one.ClientListCount(), 2u);
    EXPECT_EQ(one.CycleClients(0, 1), KpwError::kInvalidParameter);
}

TEST(KpwWatchServerTest, LayoutsUnderPackingsAndNamesOfAddresses) {
    TestServer s;
    // {SINT a; DINT b} and an array of two of them.
    const Bytes pair =
        TypeEntry("PAIR", "", 5, 0, 1, {}, {TypeEntry("A", "SINT", 1, 0, 2), TypeEntry("B", "DINT", 4, 1, 2)});
    // PAIR is 5 bytes long as downloaded, with B directly behind A at offset 1, so the two
    // elements of PAIRS take 10.
    ASSERT_EQ(s.Load(Download({SymEntry("PAIRS", "PAIRS", 0, 10)},
                              {TypeEntry("DINT", "", 4, 0, 1), pair, TypeEntry("PAIRS", "PAIR", 10, 0, 1, {{0, 2}}),
                               TypeEntry("SINT", "", 1, 0, 1)})),
              0u);
    const uint8_t* p = s.FindDataType("PAIR");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.PackedSize(p, 1), 5u);
    // With packing 8, B needs an alignment of 4 and moves from offset 1 to 4, which makes 8 bytes.
    // Two such elements make the 16 checked below.
    EXPECT_EQ(s.PackedSize(p, 8), 8u);
    EXPECT_EQ(s.PackedAlignment(p, 8), 4u);
    EXPECT_EQ(s.PackedSize(s.FindDataType("PAIRS"), 8), 16u);

    const uint8_t packed[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    uint8_t aligned[8] = {};
    // Destination comes before source, in the pointers as in the packings: from packing 1 to
    // packing 8. B is copied from offset 1 to offset 4.
    s.Repack(p, aligned, packed, 8, 1);
    EXPECT_EQ(aligned[0], 0x11);
    EXPECT_EQ(aligned[4], 0x22);
    EXPECT_EQ(aligned[7], 0x55);

    // Below the symbol only its own index is named, for exactly that size.
    std::string name;
    // Offset 5 with size 5 is exactly the second element. The return value is the length of the
    // name, 8 for PAIRS[1].
    EXPECT_EQ(s.NameOfAddress(kGroup, 5, 5, name), 8u);
    EXPECT_EQ(name, "PAIRS[1]");
    // Offset 6 with size 4 is member B of that element. Members are not named, so the result is 0.
    EXPECT_EQ(s.NameOfAddress(kGroup, 6, 4, name), 0u);
}

// ---------------------------------------------------------------------------
// Through the router.

constexpr uint16_t kServerPort = 851;

// Samples handed from the notification callback to the waiting test. The mutex guards the list,
// and the condition variable signals each addition.
struct Samples {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, Bytes>> got;
};
// The callback is a plain function and cannot carry an object, so it finds its target here. It
// must be set before a notification is added and stay set until that notification is deleted.
Samples* gSamples = nullptr;

void OnSample(const VrlAddr*, const KpwNotificationSample* s, uint32_t) {
    std::lock_guard lk(gSamples->m);
    // Copies the data, so the test can look at it after the callback has returned.
    gSamples->got.push_back({s->handle, Bytes(s->data, s->data + s->size)});
    gSamples->cv.notify_all();
}

class RouterServer : public CKpwR3 {
  public:
    RouterServer() : CKpwR3(kServerPort, true, "Watch") { InitWatchLists(10000, 1); }
    // Close the port, stop the receive thread, then free the lists. The lock is taken only after
    // the thread is stopped: OnKpwReceive takes the same lock, so stopping the thread while
    // holding it could wait forever.
    ~RouterServer() override {
        Close();
        StopReceiveThread();
        std::lock_guard lk(lock);
        FreeWatchLists();
    }
    // Serves only the byte group, so bit members cannot be reached on this server.
    uint8_t* ResolveAddress(uint32_t group, uint32_t offset, uint32_t& length) override {
        if (group != kGroup || offset >= sizeof(memory))
            return nullptr;
        length = static_cast<uint32_t>(sizeof(memory) - offset);
        return memory + offset;
    }
    // Indications and cycles run one after another.
    void OnKpwReceive(VrlCmd* cmd) override {
        std::lock_guard lk(lock);
        CKpwR3::OnKpwReceive(cmd);
    }
    uint32_t Cycle() {
        // The same lock as in OnKpwReceive keeps a cycle from walking the watch lists while an
        // indication changes them. The mutex is not recursive, so Cycle must not be called from
        // within an indication.
        std::lock_guard lk(lock);
        return CycleClients(0, 0);
    }
    std::mutex lock;
    uint8_t memory[256] = {};
};

TEST(KpwWatchServerRouterTest, ClientsDownloadReadAndWatchThroughTheRouter) {
    // The router client is a single shared instance, so its state is reset before and after. The
    // inner block makes sure that server and client are gone before the final reset.
    RouterLinkTesting::Reset();
    kpwtest::FakeRouter router;
    ASSERT_EQ(VrlRouterClient::Instance().SetRouterSocketPath(router.Path().c_str()), 0u);
    {
        RouterServer server;
        ASSERT_TRUE(server.IsOpen());
        CKpwSync client(0, true, "C");
        ASSERT_TRUE(client.IsOpen());
        VrlAddr target;
        std::memcpy(target.netId.b, router.NetId(), 6);
        target.port = kServerPort;

        const Bytes download = Download(StandardSymbols(), StandardTypes());
        ASSERT_EQ(client.SyncWrite(&target, KpwGroup::kSymbolDownload, 0, static_cast<uint32_t>(download.size()),
                                   download.data()),
                  0u);
        uint8_t handle[4] = {};
        // The write length of 6 leaves out the terminator of the literal.
        ASSERT_EQ(client.SyncReadWrite(&target, KpwGroup::kHandleByName, 0, 4, handle, 6, "main.x"), 0u);
        const uint32_t x = Get32(handle);
        server.memory[0] = 0x11;
        const Bytes subs = Cat({U32(KpwGroup::kValueByHandle), U32(x), U32(2)});
        uint8_t sum[6] = {};
        // One sub-request of 12 bytes; the answer is its 32-bit result and 2 bytes of data, hence
        // 6.
        ASSERT_EQ(client.SyncReadWrite(&target, KpwGroup::kSumRead, 1, 6, sum, 12, subs.data()), 0u);
        EXPECT_EQ(Get32(sum), 0u);
        EXPECT_EQ(sum[4], 0x11);
        uint8_t refused[4];
        EXPECT_EQ(client.SyncReadWrite(&target, 0xF081, 0, 4, refused, 0, nullptr), KpwError::kNotSupported);

        Samples samples;
        gSamples = &samples;
        KpwNotificationAttrib every{2, 5, 0, 0, {}};  // every cycle of task 0
        uint32_t nh = 0;
        ASSERT_EQ(client.SyncAddDeviceNotification(&target, KpwGroup::kValueByHandle, x, every, &OnSample, 0, &nh), 0u);
        server.memory[0] = 0x22;
        // Nothing samples on its own in this test; this call is what makes the notification go
        // out.
        ASSERT_EQ(server.Cycle(), 0u);
        {
            std::unique_lock lk(samples.m);
            // The predicate covers a sample that arrives before the wait begins. The 20 seconds
            // are only an upper limit for a failing run.
            ASSERT_TRUE(samples.cv.wait_for(lk, 20s, [&] { return !samples.got.empty(); }));
            EXPECT_EQ(samples.got[0].first, nh);
            EXPECT_EQ(samples.got[0].second, (Bytes{0x22, 0}));
        }

        // A full download: the old handle answers 0x711.
        ASSERT_EQ(client.SyncWrite(&target, KpwGroup::kSymbolDownload, 0, static_cast<uint32_t>(download.size()),
                                   download.data()),
                  0u);
        uint8_t value[2];
        EXPECT_EQ(client.SyncRead(&target, KpwGroup::kValueByHandle, x, 2, value),
                  KpwWatchError::kSymbolVersionInvalid);
        // The notification is deleted before the global pointer is cleared, as the callback uses
        // that pointer without a check.
        client.SyncDelDeviceNotification(&target, nh);
        gSamples = nullptr;

        // The window form of the port serves the same way.
        class WndServer : public CKpwWnd {
          public:
            WndServer() : CKpwWnd(kServerPort + 1, true, "Wnd") {}
            ~WndServer() override {
                Close();
                StopReceiveThread();
                FreeWatchLists();
            }
        } wnd;
        ASSERT_TRUE(wnd.IsOpen());
        VrlAddr wndTarget = target;
        wndTarget.port = kServerPort + 1;
        // Preset to a value the server cannot give here, so that the 0 below must come from the
        // answer. 0 is the version before the first download, and downloads skip it.
        uint8_t version = 9;
        EXPECT_EQ(client.SyncRead(&wndTarget, KpwGroup::kSymbolVersion, 0, 1, &version), 0u);
        EXPECT_EQ(version, 0);
    }
    RouterLinkTesting::Reset();
}

}  // namespace kpw_watch_server_test
}  // namespace
}  // namespace QvVrl
