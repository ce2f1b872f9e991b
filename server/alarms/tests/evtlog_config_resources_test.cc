// The event-logger configuration file and the localized message texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/alarms/ky_ua_evtlog_config.h"
#include "server/alarms/ky_ua_resource_manager.h"
#include "server/platform/platform_settings.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvalarms-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string p = path_ + "/" + name;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << text;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Text(const UaLocalizedText& t) {
  return UaString(t.locale()).toStdString() + "|" + t.toString().toStdString();
}

TEST(EvtLogConfigTest, EntriesInDocumentOrder) {
  TempDir dir;
  std::string path = dir.Write("QvUaEventLogConfig.xml", R"(<?xml version="1.0"?>
<QvUaEventLogConfig>
  <EventLoggerDevice VrlAddr="172.16.17.18.1.1" Name="Line1" Extra="x"><Ignored/></EventLoggerDevice>
  <Other Name="no"/>
  <EventLoggerDevice Name="Local"/>
</QvUaEventLogConfig>)");
  CKyUaEvtLogConfig cfg;
  EXPECT_EQ(cfg.LoadConfig(UaString(path.c_str())), 0);
  ASSERT_EQ(cfg.GetDeviceCount(), 2u);
  EXPECT_EQ(cfg.GetDeviceConfig(0)->GetVrlAddress().toStdString(), "172.16.17.18.1.1");
  EXPECT_EQ(cfg.GetDeviceConfig(0)->GetName().toStdString(), "Line1");
  EXPECT_EQ(cfg.GetDeviceConfig(1)->GetVrlAddress().toStdString(), "");
  EXPECT_EQ(cfg.GetDeviceConfig(1)->GetName().toStdString(), "Local");
  EXPECT_EQ(cfg.GetDeviceConfig(2), nullptr);

  // A second load replaces the entries; a broken or missing file leaves none.
  std::string one = dir.Write("one.xml", R"(<QvUaEventLogConfig><EventLoggerDevice Name="A"/></QvUaEventLogConfig>)");
  cfg.LoadConfig(UaString(one.c_str()));
  ASSERT_EQ(cfg.GetDeviceCount(), 1u);
  EXPECT_EQ(cfg.GetDeviceConfig(0)->GetName().toStdString(), "A");
  for (const char* text :
       {"<QvUaEventLogConfig><EventLoggerDevice", "<Other><EventLoggerDevice Name=\"A\"/></Other>"}) {
    std::string bad = dir.Write("bad.xml", text);
    cfg.LoadConfig(UaString(bad.c_str()));
    EXPECT_EQ(cfg.GetDeviceCount(), 0u) << text;
  }
  cfg.LoadConfig(UaString((dir.path() + "/missing.xml").c_str()));
  EXPECT_EQ(cfg.GetDeviceCount(), 0u);
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvPlatform::SetServerConfigBaseDir(dir_.path().c_str());
    CKyUaResourceManager::ClearResources();
  }
  void TearDown() override {
    CKyUaResourceManager::ClearResources();
    QvPlatform::SetServerConfigBaseDir("");
  }
  TempDir dir_;
};

TEST_F(ResourceTest, FallbacksFollowLanguageAndId) {
  dir_.Write("res/en.xml", R"(<Texts Lang="en"><Text ID="5">Door open</Text><Text ID="0">Unknown alarm</Text>
    <Text>no id</Text><Text ID="6"/></Texts>)");
  dir_.Write("res/de.xml",
             R"(<Texte Lang="de"><Text ID="5"><![CDATA[Tür offen]]></Text><Text ID="7">nur deutsch</Text></Texte>)");
  dir_.Write("res/nolang.xml", R"(<Texts><Text ID="5">never</Text></Texts>)");
  dir_.Write("res/broken.xml", R"(<Texts Lang="fr"><Text ID="5">)");
  dir_.Write("res/notes.txt", R"(<Texts Lang="it"><Text ID="5">never</Text></Texts>)");
  struct Case {
    long id;
    const char* locale;
    const char* expected;
  } cases[] = {
      {5, "de", "de|Tür offen"},
      {5, "en", "en|Door open"},
      {5, "fr", "fr|Door open"},    // English fallback, requested locale kept
      {7, "fr", "fr|nur deutsch"},  // no English: the lowest language
      {7, "en", "en|No text available (internal error)"},
      {99, "de", "de|Unknown alarm"},  // id 0 stands in
      {6, "en", "en|Unknown alarm"},   // an element without text is skipped
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(CKyUaResourceManager::GetLocalizedText(c.id, c.locale)), c.expected) << c.id;
}

TEST_F(ResourceTest, NoFilesAndReloadAfterClear) {
  EXPECT_EQ(Text(CKyUaResourceManager::GetLocalizedText(5, "en")), "en|No text available");
  dir_.Write("res/en.xml", R"(<Texts Lang="en"><Text ID="5">first</Text></Texts>)");
  // Loaded once per run: the new file is seen only after the texts are cleared.
  EXPECT_EQ(Text(CKyUaResourceManager::GetLocalizedText(5, "en")), "en|No text available");
  CKyUaResourceManager::ClearResources();
  EXPECT_EQ(Text(CKyUaResourceManager::GetLocalizedText(5, "en")), "en|first");
  EXPECT_EQ(Text(CKyUaResourceManager::GetLocalizedText(8, "en")), "en|No text available");
}

}  // namespace
