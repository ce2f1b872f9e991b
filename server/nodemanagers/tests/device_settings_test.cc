// Reading device elements of the data-access configuration, and the
// device address a node manager takes from them.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "server/nodemanagers/kpw_sym_upload_nm.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_io_manager.h"

namespace {

bool Read(const std::string& children, CKyUaPlcNmSettingsBase& s) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(("<UaNodeManager>" + children + "</UaNodeManager>").c_str()));
  pugi::xml_node device = doc.first_child();
  return s.FromXML(&device);
}

const char* kRequired = "<KpwPort>851</KpwPort><AutoCfg>5</AutoCfg><AutoCfgSymFile>x.sym</AutoCfgSymFile>";

TEST(DeviceSettingsTest, OnlyTheRequiredElementsGiveTheDefaults) {
  CKyUaPlcNmSettingsBase s;
  ASSERT_TRUE(Read(kRequired, s));
  EXPECT_EQ(s.name, "QvIo");
  EXPECT_EQ(s.kpwPort, 851);
  EXPECT_EQ(s.autoCfg, 5);
  EXPECT_EQ(s.autoCfgSymFile, "x.sym");
  EXPECT_STREQ(s.kpwNetId.toUtf8(), "127.0.0.1.1.1");
  EXPECT_EQ(s.kpwTimeout, 5000u);
  EXPECT_EQ(s.kpwTimeSuspend, 0);
  EXPECT_EQ(s.ioMode, 1u);
  EXPECT_EQ(s.maxSumReqSize, 65536);
  EXPECT_EQ(s.maxGetHandle, 100);
  EXPECT_EQ(s.namespaceNameVersion, 1);
  EXPECT_EQ(s.importPerformanceWarning, 60u);
  EXPECT_TRUE(s.importPlcProperties);
  EXPECT_FALSE(s.importBigEnumsNumeric);
  EXPECT_FALSE(s.arraySubItemLegacySupport);
  EXPECT_FALSE(s.releaseKpwVarHandles);
  EXPECT_EQ(s.forceCase, 0u);
  EXPECT_EQ(s.cacheFileMode, 0u);
  EXPECT_TRUE(s.manufacturer.empty());
}

TEST(DeviceSettingsTest, MissingRequiredElementsAndInvalidIoModesFail) {
  const char* cases[] = {
      "<AutoCfg>5</AutoCfg><AutoCfgSymFile>x</AutoCfgSymFile>",
      "<KpwPort>851</KpwPort><AutoCfgSymFile>x</AutoCfgSymFile>",
      "<KpwPort>851</KpwPort><AutoCfg>5</AutoCfg>",
  };
  for (const char* c : cases) {
    CKyUaPlcNmSettingsBase s;
    EXPECT_FALSE(Read(c, s)) << c;
  }
  for (const char* mode : {"0", "4", "x"}) {
    CKyUaPlcNmSettingsBase s;
    EXPECT_FALSE(Read(std::string(kRequired) + "<IoMode>" + mode + "</IoMode>", s)) << mode;
  }
  CKyUaPlcNmSettingsBase s;
  EXPECT_TRUE(Read(std::string(kRequired) + "<IoMode>3</IoMode>", s));
  EXPECT_EQ(s.ioMode, 3u);
}

TEST(DeviceSettingsTest, TextRulesOfSingleSettings) {
  struct Case {
    const char* element;
    std::function<bool(const CKyUaPlcNmSettingsBase&)> check;
  };
  const Case cases[] = {
      {"<MaxGetHandle>0</MaxGetHandle>", [](auto& s) { return s.maxGetHandle == 100; }},
      {"<MaxGetHandle>0x20</MaxGetHandle>", [](auto& s) { return s.maxGetHandle == 32; }},
      {"<ArraySubItemLegacySupport>true</ArraySubItemLegacySupport>",
       [](auto& s) { return !s.arraySubItemLegacySupport; }},
      {"<ArraySubItemLegacySupport>10</ArraySubItemLegacySupport>",
       [](auto& s) { return s.arraySubItemLegacySupport; }},
      {"<ReleaseKpwVarHandles>1</ReleaseKpwVarHandles>", [](auto& s) { return s.releaseKpwVarHandles; }},
      {"<ForceCase>Upper</ForceCase>", [](auto& s) { return s.forceCase == 0; }},
      {"<ForceCase>upper</ForceCase>", [](auto& s) { return s.forceCase == 1; }},
      {"<ForceCase>2</ForceCase>", [](auto& s) { return s.forceCase == 2; }},
      {"<ForceCase>lower</ForceCase>", [](auto& s) { return s.forceCase == 2; }},
      {"<LegacyUriFormat>1</LegacyUriFormat><NamespaceNameVersion>2</NamespaceNameVersion>",
       [](auto& s) { return s.namespaceNameVersion == 0; }},
      {"<LegacyUriFormat>true</LegacyUriFormat><NamespaceNameVersion>2</NamespaceNameVersion>",
       [](auto& s) { return s.namespaceNameVersion == 2; }},
      {"<CacheFileMode>no_cache</CacheFileMode>", [](auto& s) { return s.cacheFileMode == 2; }},
      {"<CacheFileMode>Always_Create</CacheFileMode>", [](auto& s) { return s.cacheFileMode == 0; }},
      {"<CacheFileMode>3</CacheFileMode>", [](auto& s) { return s.cacheFileMode == 3; }},
      {"<ImportPlcProperties>0</ImportPlcProperties>", [](auto& s) { return !s.importPlcProperties; }},
      {"<ImportPlcProperties>no</ImportPlcProperties>", [](auto& s) { return s.importPlcProperties; }},
      {"<ImportBigEnumsNumeric>1</ImportBigEnumsNumeric>", [](auto& s) { return s.importBigEnumsNumeric; }},
      {"<KpwPort>70000</KpwPort>", [](auto& s) { return s.kpwPort == static_cast<uint16_t>(70000); }},
      {"<KpwTimeSuspend>-5</KpwTimeSuspend>", [](auto& s) { return s.kpwTimeSuspend == -5; }},
      {"<DiComponent Manufacturer=\"X1\"/>",
       [](auto& s) { return s.manufacturer == "X1" && s.model.empty() && s.serialNumber.empty(); }},
  };
  for (const Case& c : cases) {
    CKyUaPlcNmSettingsBase s;
    // The case's element comes first: the first match counts.
    ASSERT_TRUE(Read(std::string(c.element) + kRequired, s)) << c.element;
    EXPECT_TRUE(c.check(s)) << c.element;
  }
}

}  // namespace

namespace {

// The device's address from KpwNetId and KpwPort (no runtime is reached).
TEST(DeviceAddressTest, NetIdTextsGiveTheDevicesAddress) {
  ::setenv("QV_VRL_ROUTER", "unix:/nonexistent/router.sock", 1);
  struct Case {
    const char* text;
    uint8_t expected[6];
  };
  const Case cases[] = {
      {"5.10.20.30.1.1", {5, 10, 20, 30, 1, 1}},
      {"261.10.20.30.1.2", {5, 10, 20, 30, 1, 2}},  // each number modulo 256
      {"localhost", {0, 0, 0, 0, 0, 0}},
      {"1.2.3.4.5", {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    CKyUaPlcNmSettingsBase s;
    s.name = "Addr";
    s.kpwNetId = c.text;
    s.kpwPort = 851;
    s.kpwTimeout = 100;
    s.ioMode = 1;
    s.maxSumReqSize = 65536;
    s.maxGetHandle = 100;
    s.autoCfg = 5;
    auto* nm = new CKyUaPlcNm_KpwSymUpload(s, nullptr);
    VrlNetId id = nm->GetKpwDevice()->TargetNetId();
    EXPECT_EQ(0, std::memcmp(id.b, c.expected, 6)) << c.text;
    EXPECT_EQ(nm->GetKpwDevice()->TargetPort(), 851);
    EXPECT_EQ(nm->GetDeviceState(), UaDeviceState_NOTINIT);
    delete nm;
  }
  ::unsetenv("QV_VRL_ROUTER");
}

}  // namespace
