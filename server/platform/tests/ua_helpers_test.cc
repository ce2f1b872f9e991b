#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "server/platform/ua_helpers.h"

namespace {

std::string Host() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

}  // namespace

TEST(UaHelpers, NamespaceNames) {
  EXPECT_EQ(BuildNamespaceName("PLC1", 2).toStdString(), "urn:KyrmontAutomation:Ua:PLC1");
  EXPECT_EQ(BuildNamespaceName("PLC1", 1).toStdString(), "urn:" + Host() + ":KyrmontAutomation:Ua:PLC1");
  EXPECT_EQ(BuildNamespaceName("urn:as:is", 0).toStdString(), "urn:as:is");
}

TEST(UaHelpers, TypeStack) {
  CRefMap map;
  _GUID g{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  _GUID other = g;
  other.Data4[7] = 9;
  map.PushType(g);
  map.PushType(std::string("ST_Node"));
  EXPECT_TRUE(map.ContainsTYpe(g));
  EXPECT_FALSE(map.ContainsTYpe(other));
  EXPECT_TRUE(map.ContainsTYpe(std::string("ST_Node")));
  EXPECT_FALSE(map.ContainsTYpe(std::string("ST_Nod")));
  EXPECT_TRUE(map.ContainsTYpe(std::string("")));  // the GUID entry has an empty name
  map.PopType();
  EXPECT_FALSE(map.ContainsTYpe(std::string("ST_Node")));
  map.PopType();
  map.PopType();  // empty: nothing
  EXPECT_FALSE(map.ContainsTYpe(g));
}

TEST(UaHelpers, Conversions) {
  EXPECT_TRUE(stringIsInt("12abc"));
  EXPECT_TRUE(stringIsInt("  -7"));
  EXPECT_FALSE(stringIsInt("abc"));
  EXPECT_EQ(stringToInt32("abc"), 0);
  EXPECT_EQ(stringToInt32(""), 0);
  EXPECT_EQ(stringToInt32(" 42x"), 42);
  EXPECT_EQ(int32ToString(-5), "-5");
  EXPECT_DOUBLE_EQ(stringToDouble("2.5e1 m"), 25.0);
  EXPECT_EQ(stringToDouble("x"), 0.0);
  EXPECT_EQ(longToString(255, 16), "FF");
  EXPECT_EQ(longToString(-1, 16), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(longToString(-12, 10), "-12");
  EXPECT_EQ(longToString(8, 8), "10");
  EXPECT_EQ(longToString(5, 2), "");

  _GUID g{0x6E1F3A52, 0x0C1B, 0x4F4D, {0x9A, 0x55, 0x2B, 0x7C, 0x6D, 0x9E, 0x0F, 0x11}};
  UaGuid u = Win32GuidToUaGuid(g);
  EXPECT_EQ(u.value().Data1, 0x6E1F3A52u);
  EXPECT_EQ(u.value().Data4[7], 0x11);

  UaDataValue dv;
  UaDateTime t = UaDateTime::fromInt64(133000000000000000LL);
  SetServerAndSourceTimestampInUaDataValue(dv, t);
  EXPECT_EQ(UaDateTime(dv.serverTimestamp()).toInt64(), 133000000000000000LL);
  EXPECT_EQ(UaDateTime(dv.sourceTimestamp()).toInt64(), 133000000000000000LL);
}

TEST(UaHelpers, AccessMasks) {
  struct Case {
    uint32_t mask, permissions;
  } cases[] = {
      {0x3FF, 0x1FFFF}, {0xFFFFFFFF, 0x1FFFF}, {0x00B, 0x23},  {0x001, 0x2},   {0x004, 0x1044},
      {0x010, 0x80},    {0x020, 0x100},        {0x040, 0x200}, {0x080, 0x400}, {0x100, 0x800},
      {0x200, 0x4},     {0x400, 0x0},          {0x000, 0x0},
  };
  for (const Case& c : cases) EXPECT_EQ(KyrmontPermissionsToUaPermissions(c.mask), c.permissions) << c.mask;
}

TEST(UaHelpers, PlainJsonValues) {
  rapidjson::Document doc;
  doc.Parse(R"([true, 1, 3000000000, 18446744073709551615, 2.5, "text", null, {}, [], -1])");
  ASSERT_FALSE(doc.HasParseError());
  struct Case {
    int index;
    OpcUa_BuiltInType type;
  } cases[] = {{0, OpcUaType_Boolean}, {1, OpcUaType_Int32},  {2, OpcUaType_Int64}, {3, OpcUaType_UInt64},
               {4, OpcUaType_Double},  {5, OpcUaType_String}, {9, OpcUaType_Int32}};
  for (const Case& c : cases) {
    UaVariant v;
    EXPECT_TRUE(JsonValueToVariant(doc[c.index], v).isGood()) << c.index;
    EXPECT_EQ(v.type(), c.type) << c.index;
  }
  for (int bad : {6, 7, 8}) {
    UaVariant v;
    v.setInt32(7);
    EXPECT_EQ(JsonValueToVariant(doc[bad], v).statusCode(), 0x80000000u);
    EXPECT_EQ(v.type(), OpcUaType_Int32);  // unchanged
  }
}

TEST(UaHelpers, XmlAttributes) {
  pugi::xml_document doc;
  doc.load_string(R"(<n a="0x10" b="-5" c="18446744073709551615" d="" e="42" s="text"/>)");
  pugi::xml_node n = doc.child("n");
  uint32_t v = 99;
  EXPECT_EQ(pugiGetAttributeValueAsUInt32(n.attribute("a"), v), 0);
  EXPECT_EQ(v, 16u);
  EXPECT_EQ(pugiGetAttributeValueAsUInt32(n.attribute("b"), v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_NE(pugiGetAttributeValueAsUInt32(n.attribute("c"), v), 0);
  EXPECT_NE(pugiGetAttributeValueAsUInt32(n.attribute("d"), v), 0);
  EXPECT_NE(pugiGetAttributeValueAsUInt32(n.attribute("missing"), v), 0);
  std::string s;
  EXPECT_EQ(pugiGetAttributeValueAsString(n.attribute("s"), s), 0);
  EXPECT_EQ(s, "text");
  EXPECT_NE(pugiGetAttributeValueAsString(n.attribute("d"), s), 0);

  EXPECT_EQ(pugiCreateAndAppendAttribute(n, "x", std::string("y")), 0);
  EXPECT_EQ(pugiCreateAndAppendAttribute(n, "u", uint32_t{7}), 0);
  EXPECT_EQ(pugiCreateAndAppendAttribute(n, "t", true), 0);
  EXPECT_STREQ(n.attribute("u").value(), "7");
  EXPECT_STREQ(n.attribute("t").value(), "true");
  EXPECT_NE(pugiCreateAndAppendAttribute(pugi::xml_node(), "x", "y"), 0);
  EXPECT_NE(pugiCreateAndAppendAttribute(doc, "x", "y"), 0);  // the document node takes none
}
