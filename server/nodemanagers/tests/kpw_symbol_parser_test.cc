// The symbol and data-type upload parser over blocks built by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/nodemanagers/kpw_symbol_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

void U16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void U32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Str(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
void SetLength(Bytes& b) {
  uint32_t n = static_cast<uint32_t>(b.size());
  std::memcpy(b.data(), &n, 4);
}

Bytes SymbolEntry(const std::string& name, const std::string& type, uint32_t group, uint32_t offset, uint32_t size,
                  uint32_t dataType, uint32_t flags = 0,
                  const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
  Bytes b;
  U32(b, 0);
  U32(b, group);
  U32(b, offset);
  U32(b, size);
  U32(b, dataType);
  U32(b, flags | (attributes.empty() ? 0 : KPWSYMFLAG_ATTRIBUTES));
  U16(b, static_cast<uint16_t>(name.size()));
  U16(b, static_cast<uint16_t>(type.size()));
  U16(b, 0);
  Str(b, name);
  Str(b, type);
  Str(b, "");
  if (!attributes.empty()) {
    U16(b, static_cast<uint16_t>(attributes.size()));
    for (const auto& [n, v] : attributes) {
      b.push_back(static_cast<uint8_t>(n.size()));
      b.push_back(static_cast<uint8_t>(v.size()));
      Str(b, n);
      Str(b, v);
    }
  }
  SetLength(b);
  return b;
}

struct Dim {
  int32_t lower;
  uint32_t count;
};

Bytes TypeEntry(const std::string& name, const std::string& type, uint32_t size, uint32_t dataType, uint32_t flags,
                const std::vector<Dim>& dims = {}, const std::vector<Bytes>& subItems = {}, uint32_t offset = 0,
                const Bytes& methods = {}, uint16_t methodCount = 0) {
  Bytes b;
  U32(b, 0);
  U32(b, 0);
  U32(b, 0);
  U32(b, 0);
  U32(b, size);
  U32(b, offset);
  U32(b, dataType);
  U32(b, flags | (methodCount ? KPWDATATYPEFLAG_METHODINFOS : 0));
  U16(b, static_cast<uint16_t>(name.size()));
  U16(b, static_cast<uint16_t>(type.size()));
  U16(b, 0);
  U16(b, static_cast<uint16_t>(dims.size()));
  U16(b, static_cast<uint16_t>(subItems.size()));
  Str(b, name);
  Str(b, type);
  Str(b, "");
  for (const Dim& d : dims) {
    U32(b, static_cast<uint32_t>(d.lower));
    U32(b, d.count);
  }
  for (const Bytes& s : subItems) b.insert(b.end(), s.begin(), s.end());
  if (methodCount) {
    U16(b, methodCount);
    b.insert(b.end(), methods.begin(), methods.end());
  }
  SetLength(b);
  return b;
}

Bytes Para(const std::string& name, const std::string& type, uint32_t direction, uint16_t lengthIs = 0) {
  Bytes b;
  U32(b, 0);
  b.resize(16, 0);
  U32(b, direction);
  b.resize(40, 0);
  U16(b, lengthIs);
  U16(b, static_cast<uint16_t>(name.size()));
  U16(b, static_cast<uint16_t>(type.size()));
  U16(b, 0);
  Str(b, name);
  Str(b, type);
  Str(b, "");
  SetLength(b);
  return b;
}

Bytes Method(const std::string& name, const std::string& returnType, const std::vector<Bytes>& params) {
  Bytes b;
  U32(b, 0);
  b.resize(48, 0);
  U16(b, static_cast<uint16_t>(name.size()));
  U16(b, static_cast<uint16_t>(returnType.size()));
  U16(b, 0);
  U16(b, static_cast<uint16_t>(params.size()));
  Str(b, name);
  Str(b, returnType);
  Str(b, "");
  for (const Bytes& p : params) b.insert(b.end(), p.begin(), p.end());
  SetLength(b);
  return b;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// INT, DINT, an array type, a structure with a bit member and a function
// block with one method.
Bytes Types() {
  Bytes methods = Method(
      "Fill", "DINT",
      {Para("nCount", "DINT", 1), Para("aData", "INT", 1, 0), Para("nLen", "DINT", 1, 1), Para("nBad", "DINT", 2, 3)});
  return Concat({
      TypeEntry("INT", "", 2, 2, 0),
      TypeEntry("DINT", "", 4, 3, 0),
      TypeEntry("ARRAY [1..2,0..2] OF INT", "INT", 12, 2, 0, {{1, 2}, {0, 3}}),
      TypeEntry("ST_Bits", "", 2, 65, 0, {},
                {TypeEntry("bFlag", "BOOL", 1, 33, KPWDATATYPEFLAG_BITVALUES, {}, {}, 3),
                 TypeEntry("nVal", "INT", 2, 2, 0, {}, {}, 1)}),
      TypeEntry("FB_Fill", "", 4, 65, 0, {}, {TypeEntry("nState", "DINT", 4, 3, 0)}, 0, methods, 1),
  });
}

TEST(KpwSymbolParserTest, EmptyAndTruncatedBlocks) {
  CKpwParseSymbols empty(nullptr, 0, nullptr, 0);
  EXPECT_EQ(empty.SymbolCount(), 0u);
  EXPECT_EQ(empty.Symbol(0), nullptr);
  CKpwSymbolInfo info;
  EXPECT_FALSE(empty.Symbol(0, info));

  // The second entry claims more bytes than the block holds: the table ends before it.
  Bytes symbols =
      Concat({SymbolEntry("MAIN.a", "INT", 0x4020, 0, 2, 2), SymbolEntry("MAIN.b", "INT", 0x4020, 2, 2, 2)});
  Bytes cut(symbols.begin(), symbols.end() - 3);
  CKpwParseSymbols truncated(cut.data(), static_cast<uint32_t>(cut.size()), nullptr, 0);
  EXPECT_EQ(truncated.SymbolCount(), 1u);
  EXPECT_STREQ(truncated.SymbolName(0), "MAIN.a");
}

TEST(KpwSymbolParserTest, SymbolsWithAttributesReferencesAndArrays) {
  Bytes symbols = Concat({
      SymbolEntry("MAIN.n", "INT", 0x4020, 4, 2, 2, 0,
                  {{"OPC.UA.DA", "2"}, {"OPC.UA.DA", "1"}, {"QvEncoding", "UTF-8"}}),
      SymbolEntry("MAIN.r", "REFERENCE TO INT", 0x4020, 8, 8, 65, KPWSYMFLAG_REFERENCE),
      SymbolEntry("MAIN.a", "ARRAY [1..2,0..2] OF INT", 0x4020, 100, 12, 2),
  });
  Bytes types = Types();
  CKpwParseSymbols parser(symbols.data(), static_cast<uint32_t>(symbols.size()), types.data(),
                          static_cast<uint32_t>(types.size()));
  ASSERT_EQ(parser.SymbolCount(), 3u);
  EXPECT_EQ(parser.DatatypeCount(), 5u);

  CKpwSymbolInfo n;
  ASSERT_TRUE(parser.Symbol(0, n));
  EXPECT_EQ(n.name, "MAIN.n");
  EXPECT_EQ(n.fullName, "MAIN.n");
  ASSERT_NE(n.Attribute("OPC.UA.DA"), nullptr);
  EXPECT_EQ(*n.Attribute("OPC.UA.DA"), "1");  // a later attribute of the same name wins
  EXPECT_EQ(*n.Attribute("QvEncoding"), "UTF-8");
  EXPECT_EQ(n.Attribute("OPC.UA.DA.Alias"), nullptr);

  CKpwSymbolInfo r;
  ASSERT_TRUE(parser.Symbol(1, r));
  EXPECT_TRUE(r.isReference);
  EXPECT_EQ(r.typeName, "INT");
  EXPECT_EQ(r.size, 2u);
  EXPECT_EQ(r.dataType, 2u);
  EXPECT_EQ(r.flags, 0u);

  CKpwSymbolInfo a;
  ASSERT_TRUE(parser.Symbol(2, a));
  EXPECT_TRUE(a.isArray);
  ASSERT_NE(a.pElementTypeEntry, nullptr);
  EXPECT_EQ(parser.SubSymbolCount(2), 6u);
  const char* names[] = {"[1,0]", "[1,1]", "[1,2]", "[2,0]", "[2,1]", "[2,2]"};
  for (uint32_t i = 0; i < 6; ++i) {
    CKpwSymbolInfo element;
    ASSERT_TRUE(parser.SubSymbolInfo(a, i, element));
    EXPECT_EQ(element.name, std::string("MAIN.a") + names[i]);
    EXPECT_EQ(element.fullName, std::string("MAIN.a") + names[i]);
    EXPECT_EQ(element.indexOffset, 100 + 2 * i);
    EXPECT_EQ(element.size, 2u);
    EXPECT_EQ(element.typeName, "INT");
  }
  CKpwSymbolInfo beyond;
  EXPECT_FALSE(parser.SubSymbolInfo(a, 6, beyond));
}

TEST(KpwSymbolParserTest, StructureMembersAndBitMembers) {
  Bytes symbols = Concat(
      {SymbolEntry("IO.st", "ST_Bits", 0xF020, 10, 2, 65), SymbolEntry("MAIN.st", "ST_Bits", 0x4020, 10, 2, 65)});
  Bytes types = Types();
  CKpwParseSymbols parser(symbols.data(), static_cast<uint32_t>(symbols.size()), types.data(),
                          static_cast<uint32_t>(types.size()));
  CKpwSymbolInfo io, plain, member;
  ASSERT_TRUE(parser.Symbol(0, io));
  ASSERT_TRUE(parser.Symbol(1, plain));
  EXPECT_EQ(parser.SubSymbolCount(io.typeName), 2u);

  ASSERT_TRUE(parser.SubSymbolInfo(io, 0, member));
  EXPECT_EQ(member.fullName, "IO.st.bFlag");
  EXPECT_EQ(member.indexGroup, 0xF021u);
  EXPECT_EQ(member.indexOffset, 83u);
  ASSERT_TRUE(parser.SubSymbolInfo(io, 1, member));
  EXPECT_EQ(member.fullName, "IO.st.nVal");
  EXPECT_EQ(member.indexGroup, 0xF020u);
  EXPECT_EQ(member.indexOffset, 11u);
  // Outside the bit-addressable groups a bit member keeps the byte group.
  ASSERT_TRUE(parser.SubSymbolInfo(plain, 0, member));
  EXPECT_EQ(member.indexGroup, 0x4020u);
  EXPECT_EQ(member.indexOffset, 13u);
  EXPECT_FALSE(parser.SubSymbolInfo(io, 2, member));
}

TEST(KpwSymbolParserTest, MethodsWithLengthParameters) {
  Bytes symbols = SymbolEntry("MAIN.fb", "FB_Fill", 0x4020, 0, 4, 65);
  Bytes types = Types();
  CKpwParseSymbols parser(symbols.data(), static_cast<uint32_t>(symbols.size()), types.data(),
                          static_cast<uint32_t>(types.size()));
  CKpwSymbolInfo fb;
  ASSERT_TRUE(parser.Symbol(0, fb));
  ASSERT_EQ(fb.methods.size(), 1u);
  const CKpwSymbolMethod& m = fb.methods.front();
  EXPECT_EQ(m.name, "Fill");
  EXPECT_EQ(m.retVal.name, "RetVal");
  EXPECT_EQ(m.retVal.typeName, "DINT");
  EXPECT_EQ(m.retVal.direction, 2u);
  EXPECT_NE(m.retVal.pTypeEntry, nullptr);
  ASSERT_EQ(m.parameters.size(), 4u);
  std::vector<const CKpwSymbolMethodPara*> p;
  for (const auto& para : m.parameters) p.push_back(&para);
  EXPECT_EQ(p[0]->name, "nCount");
  EXPECT_EQ(p[0]->pLengthIsPara, nullptr);
  EXPECT_EQ(p[1]->pLengthIsPara, nullptr);  // 0: none
  EXPECT_EQ(p[2]->pLengthIsPara, p[1]);     // names the second parameter
  EXPECT_EQ(p[3]->pLengthIsPara, p[3]);     // 3 < 4: the fourth itself
  EXPECT_EQ(p[3]->direction, 2u);
  // The members of the function block are still reached.
  CKpwSymbolInfo state;
  ASSERT_TRUE(parser.SubSymbolInfo(fb, 0, state));
  EXPECT_EQ(state.fullName, "MAIN.fb.nState");
}

}  // namespace
