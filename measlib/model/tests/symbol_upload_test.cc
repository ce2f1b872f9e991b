// The symbol-and-type upload: header, digest, area views and appending.
#include "measlib/model/symbol_upload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "entry_fixtures.h"
#include "measlib/foundation/md5.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {
namespace {

std::vector<std::uint8_t> SymbolEntry(const std::string& name) {
    Testing::Bytes b;
    b.U32(0).U32(0x4020).U32(0).U32(2).U32(2).U16(0x0008).U16(0);
    b.U16(static_cast<std::uint16_t>(name.size())).U16(3).U16(0);
    b.Text(name).Text("INT").Text("");
    b.Guid(kZeroGuid);
    return b.Entry();
}

std::vector<std::uint8_t> TypeEntry(const std::string& name, std::size_t padding) {
    Testing::Bytes b = Testing::DatatypeHead(0, 0, 65, 0, name, "", "");
    for (std::size_t i = 0; i < padding; ++i)
        b.U8(static_cast<std::uint8_t>(i));
    return b.Entry();
}

TEST(SymbolUpload, EmptyUploadAndHeader) {
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    ASSERT_TRUE(upload.HasData());
    EXPECT_EQ(upload.TotalLength(), 64u);
    const QvKpw::UploadHeader* h = upload.Header();
    EXPECT_EQ(h->format0, 3);
    EXPECT_EQ(+h->headerSize, 64);
    EXPECT_EQ(+h->codePage, 65001u);
    EXPECT_EQ(+h->headerFlags, 0x1E);
    EXPECT_EQ(h->symbolCount + h->symbolLength + h->datatypeCount + h->datatypeLength, 0u);
    EXPECT_TRUE(upload.SymbolArea().IsEmpty());
    EXPECT_TRUE(upload.DatatypeArea().IsEmpty());

    // Copying an upload whose areas are both empty gives no data.
    std::vector<std::uint8_t> bytes(upload.Data(), upload.Data() + 64);
    QvKpw::SymbolAndTypeUpload copy;
    EXPECT_FALSE(copy.Assign(bytes.data(), false));
    EXPECT_FALSE(copy.HasData());
    EXPECT_FALSE(copy.Md5());
}

TEST(SymbolUpload, AppendingKeepsBothAreas) {
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    EXPECT_EQ(upload.AddSymbolSlot(30), nullptr);  // 64 + 30 is not below the capacity 64
    const std::vector<std::uint8_t> symbol = SymbolEntry("x");
    ASSERT_EQ(symbol.size(), 53u);
    ASSERT_TRUE(upload.AddSymbolEntry(symbol.data()));
    EXPECT_EQ(upload.Capacity(), 2u * (64 + 53));
    EXPECT_EQ(upload.TotalLength(), 64u + 53u);

    const std::vector<std::uint8_t> t1 = TypeEntry("T1", 10);
    const std::vector<std::uint8_t> t2 = TypeEntry("T2", 3);
    ASSERT_TRUE(upload.AddDatatypeEntry(t1.data()));
    ASSERT_TRUE(upload.AddDatatypeEntry(t2.data()));
    const std::vector<std::uint8_t> s2 = SymbolEntry("second");
    ASSERT_TRUE(upload.AddSymbolEntry(s2.data()));  // moves the data-type area
    EXPECT_EQ(+upload.Header()->symbolCount, 2u);
    EXPECT_EQ(+upload.Header()->symbolLength, symbol.size() + s2.size());
    EXPECT_EQ(+upload.Header()->datatypeLength, t1.size() + t2.size());

    UploadEntryArea types = upload.DatatypeArea();
    UploadAreaWalker walker(types);
    const std::uint8_t* first = walker.Next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(first, first + t1.size()), t1);
    const std::uint8_t* second = walker.Next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(second, second + t2.size()), t2);
    EXPECT_EQ(walker.Next(), nullptr);
    UploadAreaWalker symbols(upload.SymbolArea());
    EXPECT_EQ(std::memcmp(symbols.Next(), symbol.data(), symbol.size()), 0);
    EXPECT_EQ(std::memcmp(symbols.Next(), s2.data(), s2.size()), 0);

    EXPECT_FALSE(upload.AddSymbolEntry(nullptr));
    std::vector<std::uint8_t> tooShort(8, 0);
    StoreU32(tooShort.data(), 8);
    EXPECT_FALSE(upload.AddDatatypeEntry(tooShort.data()));
}

TEST(SymbolUpload, DigestAndAssign) {
    QvKpw::SymbolAndTypeUpload upload = QvKpw::SymbolAndTypeUpload::Create();
    const std::vector<std::uint8_t> t = TypeEntry("T", 5);
    ASSERT_TRUE(upload.AddDatatypeEntry(t.data()));
    std::vector<std::uint8_t> bytes(upload.Data(), upload.Data() + upload.TotalLength());
    QvKpw::SymbolAndTypeUpload copy;
    ASSERT_TRUE(copy.Assign(bytes.data(), false));
    const Md5::Digest digest = Md5::Of(t.data(), t.size());
    EXPECT_EQ(std::memcmp(copy.Header()->digest, digest.data(), 16), 0);

    // A borrowed upload gets its digest written into the caller's bytes.
    QvKpw::SymbolAndTypeUpload borrowed;
    ASSERT_TRUE(borrowed.Assign(bytes.data(), true));
    EXPECT_EQ(std::memcmp(bytes.data() + 48, digest.data(), 16), 0);
    EXPECT_EQ(borrowed.AddDatatypeSlot(42), nullptr);
    EXPECT_FALSE(borrowed.AddDatatypeEntry(t.data()));

    // Declared lengths beyond the bytes at hand, or a header too small, are refused.
    QvKpw::SymbolAndTypeUpload truncated;
    EXPECT_FALSE(truncated.Assign(bytes.data(), bytes.size() - 1, false));
    std::vector<std::uint8_t> small = bytes;
    StoreU16(small.data() + 2, 16);
    EXPECT_FALSE(truncated.Assign(small.data(), small.size(), false));
    EXPECT_FALSE(truncated.Assign(nullptr, false));

    const QvKpw::UploadHeaderOptions options = copy.Options();
    EXPECT_EQ(options.flag, 1);
    EXPECT_EQ(options.format0, 3);
    EXPECT_EQ(options.codePage, 65001u);
}

TEST(SymbolEntryLayout, PartsAndDamage) {
    Testing::Bytes good;
    good.U32(0).U32(0x4020).U32(4).U32(2).U32(2).U16(0x1008).U16(0).U16(1).U16(3).U16(1);
    good.Text("x").Text("INT").Text("c").Guid(BuiltinTypeGuid(0x06)).U16(1).U8(1).U8(1).Text("a").Text("b");
    const std::vector<std::uint8_t> entry = good.Entry();
    SymbolEntryLayout layout;
    ASSERT_TRUE(LayoutSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(entry.data()), layout));
    EXPECT_EQ(layout.name, 30u);
    EXPECT_EQ(layout.type, 32u);
    EXPECT_EQ(layout.guid, 30u + 2 + 4 + 2);
    EXPECT_EQ(layout.attributes, layout.guid + 16);
    EXPECT_EQ(entry.size(), layout.attributes + 8u);

    // The same entry one byte short, and with a name running past its end.
    std::vector<std::uint8_t> cut(entry.begin(), entry.end() - 1);
    StoreU32(cut.data(), static_cast<std::uint32_t>(cut.size()));
    EXPECT_FALSE(LayoutSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(cut.data()), layout));
    std::vector<std::uint8_t> longName = entry;
    StoreU16(longName.data() + 24, 4000);
    EXPECT_FALSE(LayoutSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(longName.data()), layout));
    std::vector<std::uint8_t> head(30, 0);
    StoreU32(head.data(), 29);
    EXPECT_FALSE(LayoutSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(head.data()), layout));
    StoreU32(head.data(), 30);  // the shortest valid entry: the head alone
    EXPECT_TRUE(LayoutSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(head.data()), layout));
    head[20] = 0x08;  // a GUID that is not there
    EXPECT_FALSE(LayoutSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(head.data()), layout));
}

TEST(UploadAreaWalker, StopsAtTheEndAndAtZeroLengths) {
    std::vector<std::uint8_t> area = TypeEntry("A", 0);
    const std::vector<std::uint8_t> b = TypeEntry("B", 0);
    area.insert(area.end(), b.begin(), b.end());
    UploadEntryArea view;
    view.count = 5;  // larger than the entries present
    view.length = static_cast<std::uint32_t>(area.size());
    view.borrowed = area.data();
    UploadAreaWalker walker(view);
    int n = 0;
    while (walker.Next() != nullptr)
        ++n;
    EXPECT_EQ(n, 2);
    EXPECT_FALSE(walker.Truncated());

    area.resize(area.size() + 4, 0);  // a zero length word ends the walk
    view.length = static_cast<std::uint32_t>(area.size());
    view.borrowed = area.data();
    UploadAreaWalker zero(view);
    n = 0;
    while (zero.Next() != nullptr)
        ++n;
    EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace QvMeasSrv
