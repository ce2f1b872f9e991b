// A node's browse and display names and its description read back exactly
// as given, whatever their length, null or empty, shared or not, through
// renames and from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

// A description is kept only once given; it leaves the names as they are.
TEST(NodeNames, DescriptionsReadBackAndLeaveTheNames) {
  auto* v = new UaDataVariableCache(UaString("Speed"), UaNodeId(7, 2), UaVariant(OpcUa_Int32(1)),
                                    OpcUa_AccessLevels_CurrentRead, UaString("en"));
  EXPECT_FALSE(v->isDescriptionSupported());
  EXPECT_EQ(textOf(v->description(nullptr).text()), "<null>");
  v->setDescription(text("en", "Belt speed"));
  EXPECT_TRUE(v->isDescriptionSupported());
  EXPECT_EQ(textOf(v->description(nullptr).locale()) + "|" + textOf(v->description(nullptr).text()), "en|Belt speed");
  EXPECT_EQ(displayOf(*v), "en|Speed");
  v->setDisplayName(text("de", "Geschwindigkeit"));
  v->setDisplayName(text("en", "Speed"));
  EXPECT_EQ(displayOf(*v), "en|Speed");
  EXPECT_EQ(textOf(v->description(nullptr).text()), "Belt speed");
  v->releaseReference();
}

// Nodes renamed on some threads while others read them: each read gives one
// of the names the node had, never a mix or a torn text.
TEST(NodeNames, NamesReadWhileOtherThreadsRenameNodes) {
  constexpr int kNodes = 300;
  std::vector<UaObjectBase*> nodes;
  for (int i = 0; i < kNodes; ++i)
    nodes.push_back(new UaObjectBase(UaString("A" + std::to_string(i)), UaNodeId(1000 + i, 2), UaString("en")));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (int i = 0; i < kNodes; ++i) {
          UaObjectBase* node = nodes[i];
          if (i % 4 == t) {
            const std::string n = (round % 2 ? "B" : "A") + std::to_string(i);
            node->setDisplayName(text("en", (n + "-long-display-text-of-the-node").c_str()));
            node->setDescription(text("en", n.c_str()));
          } else {
            const std::string d = displayOf(*node);
            const std::string tail = std::to_string(i) + "-long-display-text-of-the-node";
            EXPECT_TRUE(d == "en|A" + std::to_string(i) || d == "en|A" + tail || d == "en|B" + tail) << d;
            EXPECT_EQ(browseOf(*node), "2:A" + std::to_string(i));
          }
        }
    });
  for (auto& t : threads) t.join();
  for (UaObjectBase* node : nodes) node->releaseReference();
}

}  // namespace
