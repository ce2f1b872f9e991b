// A node's browse and display names read back exactly as given, whatever
// their length, null or empty, shared or not, and through renames.
#include <gtest/gtest.h>

#include <string>

#include "opcua/server/uabasenodes.h"

namespace {

std::string textOf(const OpcUa_String* s) {
  return OpcUa_String_IsNull(s) ? std::string("<null>") : std::string(OpcUa_String_GetRawString(s));
}

std::string browseOf(const UaNode& node) {
  UaQualifiedName q = node.browseName();
  const OpcUa_QualifiedName* v = q;
  return std::to_string(v->NamespaceIndex) + ":" + textOf(&v->Name);
}

std::string displayOf(const UaNode& node) {
  UaLocalizedText t = node.displayName(nullptr);
  return textOf(t.locale()) + "|" + textOf(t.text());
}

UaLocalizedText text(const char* locale, const char* value) {
  OpcUa_LocalizedText t;
  OpcUa_LocalizedText_Initialize(&t);
  OpcUa_String_AttachCopy(&t.Locale, locale);
  OpcUa_String_AttachCopy(&t.Text, value);
  UaLocalizedText out;
  out.attach(&t);
  return out;
}

UaQualifiedName name(const char* value, OpcUa_UInt16 ns) {
  OpcUa_QualifiedName q;
  OpcUa_QualifiedName_Initialize(&q);
  q.NamespaceIndex = ns;
  OpcUa_String_AttachCopy(&q.Name, value);
  UaQualifiedName out;
  out.attach(&q);
  return out;
}

TEST(NodeNames, ReadBackAsGiven) {
  const std::string longName(70, 'x');
  struct Case {
    const char* browse;  // null: a null name
    const char* locale;
    const char* display;
    std::string wantBrowse, wantDisplay;
  };
  const Case cases[] = {
      {"V", "en", "V", "3:V", "en|V"},
      {"V", nullptr, "W", "3:V", "<null>|W"},
      {"V", "", "", "3:V", "|"},
      {"", "de", nullptr, "3:", "de|<null>"},
      {nullptr, nullptr, nullptr, "3:<null>", "<null>|<null>"},
      {nullptr, "en", "", "3:<null>", "en|"},
      {longName.c_str(), "en-US-some-long-locale", longName.c_str(), "3:" + longName,
       "en-US-some-long-locale|" + longName},
  };
  for (const Case& c : cases) {
    auto* node = new UaObjectBase(UaNodeId(1, 3), name(c.browse, 3), text(c.locale, c.display));
    EXPECT_EQ(browseOf(*node), c.wantBrowse);
    EXPECT_EQ(displayOf(*node), c.wantDisplay);
    node->releaseReference();
  }
}

// Renaming one name leaves the other as it was, also where both were the same text.
TEST(NodeNames, RenamesChangeOnlyTheirName) {
  auto* v = new UaDataVariableCache(UaString("Speed"), UaNodeId(7, 2), UaVariant(OpcUa_Int32(1)),
                                    OpcUa_AccessLevels_CurrentRead, UaString("en"));
  EXPECT_EQ(browseOf(*v), "2:Speed");
  EXPECT_EQ(displayOf(*v), "en|Speed");
  v->setBrowseName(name("Velocity", 4));
  EXPECT_EQ(browseOf(*v), "4:Velocity");
  EXPECT_EQ(displayOf(*v), "en|Speed");
  v->setDisplayName(text(nullptr, "Velocity"));
  EXPECT_EQ(displayOf(*v), "<null>|Velocity");
  v->setBrowseName(name("Rate", 4));
  EXPECT_EQ(displayOf(*v), "<null>|Velocity");
  v->setDisplayName(text("fr", "Vitesse"));
  v->setBrowseName(name("Vitesse", 4));
  EXPECT_EQ(browseOf(*v), "4:Vitesse");
  EXPECT_EQ(displayOf(*v), "fr|Vitesse");
  v->releaseReference();

  // A null default locale stays null.
  auto* o = new UaObjectBase(UaString("Motor"), UaNodeId(8, 2), UaString());
  EXPECT_EQ(displayOf(*o), "<null>|Motor");
  o->releaseReference();
}

}  // namespace
