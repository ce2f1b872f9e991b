// Configuration location, the server configuration object and configuration
// loading: settings, node managers, the nodeset list and the device factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_location_internal.h"
#include "core_test_support.h"
#include "neighbours_internal.h"
#include "opcua/companion/opcuadi.h"
#include "opcua/companion/opcuaplc.h"
#include "server/base/ky_ua_plc_open.h"
#include "server/core/ky_ua_serverconfig.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/placeholders.h"
#include "server/platform/platform_settings.h"

namespace {
namespace serverconfig_test {

using coretest::ReadFile;
using coretest::TempDir;
using coretest::TraceCapture;
using coretest::WriteFile;

// DataDir appends this to the installation root as it stands, so it begins with a slash.
const char* kProgramData = "/usr/local/etc/Quivane/3.1/Functions/KX3827-OPC-UA/FreeBSD/Server";

// The text goes in without XML escaping. An empty text gives a file with an empty Location
// element, which the lookup treats differently from having no file.
std::string Location(const std::string& text) {
  return "<?xml version=\"1.0\"?>\n<QvUaConfigLocation><Location>" + text + "</Location></QvUaConfigLocation>\n";
}

// ---------------------------------------------------------------- location

class ConfigLocationTest : public ::testing::Test {
 protected:
  void SetUp() override { QvPlatform::SetInstallRoot(root.path()); }
  void TearDown() override { QvPlatform::SetInstallRoot(""); }
  std::string DataDir() const { return root.path() + kProgramData; }

  // Stands for the installation root, with the program-data directory below it; the other
  // directory plays the place of the program itself.
  TempDir root;
  TempDir program;
};

// Whatever is found beside the program wins over the program-data directory, and there a location
// wins over a server configuration in the same place. An empty Location means the directory that
// holds the file. With nothing found the program's directory is the result.
TEST_F(ConfigLocationTest, ResolvesInOrderOfPrecedence) {
  // This directory is not created: a configured location is returned whether or not it exists.
  const std::string other = root / "elsewhere";
  struct Case {
    const char* what;
    std::string programLocation;  // "" no file, "-" empty Location, else the text
    bool programServerConfig;
    std::string dataLocation;
    bool dataServerConfig;
    std::string expected;
  };
  const std::string prog = program.path();
  const std::string data = DataDir();
  const Case cases[] = {
      {"nothing anywhere", "", false, "", false, prog},
      {"location beside the program", other, false, "", true, other},
      {"empty location beside the program", "-", false, Location(other), true, prog},
      {"location with a placeholder", "[ProgramData]/Site", false, "", false, data + "/Site"},
      {"server configuration beside the program", "", true, other, true, prog},
      {"location in the program-data directory", "", false, other, true, other},
      {"empty location in the program-data directory", "", false, "-", false, data},
      {"server configuration in the program-data directory", "", false, "", true, data},
  };
  for (const Case& c : cases) {
    // Both directories are emptied for each case, so that a file left by the case before cannot
    // decide the result.
    std::filesystem::remove_all(prog);
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(prog);
    std::filesystem::create_directories(data);
    auto place = [](const std::string& dir, const std::string& location, bool serverConfig) {
      if (location == "-")
        WriteFile(dir + "/QvUaConfigLocation.xml", Location(""));
      else if (!location.empty())
        WriteFile(dir + "/QvUaConfigLocation.xml", Location(location));
      if (serverConfig) WriteFile(dir + "/QvUaServerConfig.xml", "<OpcServerConfig/>");
    };
    place(prog, c.programLocation, c.programServerConfig);
    place(data, c.dataLocation, c.dataServerConfig);
    // The program-data directory is passed with a trailing slash, and the expected results have
    // none.
    EXPECT_EQ(KyUaResolveConfigBaseDir(prog, data + "/"), c.expected) << c.what;
  }
}

TEST_F(ConfigLocationTest, UnreadableLocationFileCountsAsFoundWithoutLocation) {
  WriteFile(program / "QvUaConfigLocation.xml", "<QvUaConfigLocation><Location>");
  // The preset value shows that the output is left alone when the file is there but cannot be
  // parsed. The return value tells only whether a file was found, so the resolution then behaves
  // as with an empty Location and takes the program's directory.
  std::string location = "unchanged";
  EXPECT_TRUE(CKyUaServerconfig::ReadQvUaConfigLocation(program.path(), location));
  EXPECT_EQ(location, "unchanged");
  EXPECT_EQ(KyUaResolveConfigBaseDir(program.path(), DataDir()), program.path());
  EXPECT_FALSE(CKyUaServerconfig::ReadQvUaConfigLocation(root / "missing", location));
}

TEST(ConfigBaseDirTest, StoredWithoutTrailingSeparatorAndClearedWithTheConfiguration) {
  // A trailing separator of either kind is removed, as file names are appended with a slash of
  // their own.
  for (const char* dir : {"/srv/qv/config/", "/srv/qv/config\\", "/srv/qv/config"}) {
    CKyUaServerconfig::SetServerConfigBaseDir(dir);
    EXPECT_STREQ(CKyUaServerconfig::g_sConfigBaseDir, "/srv/qv/config");
    EXPECT_EQ(CKyUaServerconfig::GetServerConfigBaseDir(), UaString("/srv/qv/config"));
    // The platform settings must know the same directory, since both are asked for it.
    EXPECT_EQ(QvPlatform::GetServerConfigBaseDir(), "/srv/qv/config");
  }
  EXPECT_EQ(CKyUaServerconfig::GetAcConfigFileName(), UaString("/srv/qv/config/QvUaAcConfig.xml"));
  EXPECT_EQ(CKyUaServerconfig::GetResourceDirectoryName(), UaString("/srv/qv/config/res/"));
  { CKyUaServerconfig config(nullptr, nullptr); }
  // The object in the block above was created only to be destroyed: its destructor sets the static
  // pointer back to null.
  EXPECT_EQ(CKyUaServerconfig::g_sConfigBaseDir, nullptr);
  EXPECT_TRUE(CKyUaServerconfig::GetServerConfigBaseDir().isEmpty());
}

// ---------------------------------------------------------------- loading

class ConfigLoadTest : public ::testing::Test {
 protected:
  // A security configuration with the anonymous user (without one the
  // server would boot into first-boot mode); each load starts from an
  // unloaded one, as each server pass does.
  void SetUp() override {
    UseBaseDir();
    WriteFile(dir / "QvUaSecurityConfig.xml",
              "<QvUaSecurityConfig><Users><User Name=\"Anonymous\" Auth=\"None\" IsRoot=\"true\"/></Users>"
              "</QvUaSecurityConfig>");
  }
  // The base directory and the security configuration belong to the process and not to the
  // fixture, so they would carry over into the next test.
  void TearDown() override {
    CKyUaServerconfig::SetServerConfigBaseDir(nullptr);
    KyUaNeighbours::SecuUnload();
  }
  // Each configuration object clears the base directory when it goes, as
  // at the end of a server pass; the next one needs it set again.
  void UseBaseDir() { CKyUaServerconfig::SetServerConfigBaseDir(dir.path().c_str()); }

  // A fixed port will do, because these tests load the configuration and start no server on it.
  void WriteServerConfig(const std::string& extra) {
    WriteFile(dir / "QvUaServerConfig.xml", coretest::ServerConfigXml(4840, extra));
  }

  // Loads a new configuration object; the modules it created are counted by kind.
  struct Loaded {
    // Load destroys its configuration object before it returns, so this holds copies of the
    // settings, and counts of the modules instead of pointers to them.
    UaStatus status;
    bool configError = false;
    int devices = 0, plcOpen = 0, other = 0;
    uint32_t watchdogTimeout = 0;
    int watchdogFail = 0;
    std::string trustList, serverCertificate;
    // The first is what the configuration object has read, the second what the logon guard really
    // uses after the load.
    CKyUaLogonGuard::Settings lockout, lockoutInForce;
    std::vector<std::string> senders;  // "net id:port"
    bool sendersLocalOnly = false;
  };
  Loaded Load() {
    // The base directory has to be set before the object is built and loaded, and the security
    // configuration of an earlier load must be gone before this one reads its own.
    UseBaseDir();
    KyUaNeighbours::SecuUnload();
    CKyUaServerconfig config(nullptr, nullptr);
    Loaded r;
    r.status = config.loadConfiguration();
    r.configError = config.HasConfigError();
    // Modules of neither companion class end up in other. History node managers and nodeset
    // importers are both counted there, so a test that expects one of them must not configure the
    // other.
    for (UaServerApplicationModule* m : config.Modules()) {
      if (dynamic_cast<OpcUaDi::NodeManagerDevices*>(m))
        ++r.devices;
      else if (dynamic_cast<OpcUaPlc::NodeManagerPLCopen*>(m))
        ++r.plcOpen;
      else
        ++r.other;
    }
    r.watchdogTimeout = config.GetServiceLevelWatchdogTimeout();
    r.watchdogFail = config.GetServiceLevelWatchdogFail();
    r.lockout = config.GetLogonLockout();
    r.lockoutInForce = CKyUaLogonGuard::Instance().GetSettings();
    r.trustList = config.GetTrustListLocation().toStdString();
    r.serverCertificate = config.GetServerCertificateFile().toStdString();
    // The call also fills sendersLocalOnly through its reference parameter.
    for (const VrlAddr& a : config.GetKpwPortSenders(r.sendersLocalOnly))
      r.senders.push_back(VrlNetIdToString(a.netId).toStdString() + ":" + std::to_string(a.port));
    // Reloading the same object does nothing.
    EXPECT_TRUE(config.loadConfiguration().isGood());
    return r;
  }

  TempDir dir;
  TraceCapture trace;
};

TEST_F(ConfigLoadTest, FullLoadCreatesTheNamespacesAndReadsTheSettings) {
  // Several values sit on the edge of what is accepted: 0 is valid for the fail level and for
  // MaxFailures, and 31622400 is the longest lockout, as 31622401 is refused in the test of
  // invalid settings. The blanks around 2500 are ignored.
  WriteServerConfig(
      "<ServiceLevelWatchdogTimeout> 2500 </ServiceLevelWatchdogTimeout>"
      "<ServiceLevelWatchdogFail>0</ServiceLevelWatchdogFail>"
      "<UserLogonLockout><MaxFailures>0</MaxFailures><FailureWindow>60</FailureWindow>"
      "<LockoutTime>31622400</LockoutTime></UserLogonLockout>"
      "<RejectedCertificatesDirectory>[ConfigPath]/pki/rejected</RejectedCertificatesDirectory>");
  // The certificate store paths sit in the endpoint.
  std::string text = ReadFile(dir / "QvUaServerConfig.xml");
  // Replacing a range of length 0 inserts the store just before the closing tag of the endpoint.
  text.replace(text.find("</UaEndpoint>"), 0,
               "<CertificateStore><OpenSSLStore>"
               "<CertificateTrustListLocation>[ConfigPath]/pki/trusted</CertificateTrustListLocation>"
               "<ServerCertificate>[ConfigPath]/own.der</ServerCertificate>"
               "</OpenSSLStore></CertificateStore>");
  WriteFile(dir / "QvUaServerConfig.xml", text);
  WriteFile(dir / "QvUaDaConfig.xml", "<QvUaDaConfig><MaxStructureSize>65536</MaxStructureSize></QvUaDaConfig>");
  // Starts from 0, so that the mode 1 seen after the load must come from this load.
  CKyUaPlcOpen::m_plcOpenMode = 0;

  Loaded r = Load();
  EXPECT_TRUE(r.status.isGood()) << r.status.toString().toUtf8();
  EXPECT_FALSE(r.configError) << trace.All();
  // The data-access configuration names no device, so the modules counted here are those the load
  // adds by itself.
  EXPECT_EQ(r.devices, 1);
  EXPECT_EQ(r.plcOpen, 1);
  EXPECT_EQ(r.other, 0);
  EXPECT_EQ(CKyUaPlcOpen::m_plcOpenMode, 1);
  EXPECT_EQ(r.watchdogTimeout, 2500u);
  EXPECT_EQ(r.watchdogFail, 0);
  EXPECT_EQ(r.lockout.maxFailures, 0u);
  EXPECT_EQ(r.lockout.failureWindowSec, 60u);
  EXPECT_EQ(r.lockout.lockoutSec, 31622400u);
  EXPECT_EQ(r.lockoutInForce.lockoutSec, 31622400u) << "the logons of the pass follow the setting";
  // [ConfigPath] has been replaced by the base directory, in settings of the endpoint as
  // elsewhere.
  EXPECT_EQ(r.trustList, dir.path() + "/pki/trusted");
  EXPECT_EQ(r.serverCertificate, dir.path() + "/own.der");
  EXPECT_EQ(CKyUaServerconfig::m_sMaxStructureSize, 65536u);
  EXPECT_TRUE(trace.Contains("Found 0 NodeManagers."));
  // What this build leaves out is said in the trace.
  // Without an alarm configuration file there is no alarms-and-conditions namespace.
  EXPECT_TRUE(trace.Contains("AC config is invalid. (Status=0x80070057)"));
}

TEST_F(ConfigLoadTest, HistoryConfigurationAddsTheHistoryNamespace) {
  WriteServerConfig("");
  WriteFile(dir / "QvUaDaConfig.xml", "<QvUaDaConfig/>");
  // The three loads use the same directory and differ only in the history file. As each builds a
  // new object, the count going from 0 to 1 and back to 0 also shows that nothing is kept from the
  // load before.
  EXPECT_EQ(Load().other, 0);  // no history configuration: no history node manager
  WriteFile(dir / "QvUaHaConfig.xml",
            "<HistoryConfig><HistoryController><HistoryAdapter Type=\"Volatile\" Id=\"1\"/></HistoryController>"
            "<HistoryNodes/></HistoryConfig>");
  EXPECT_EQ(Load().other, 1);
  // A node entry that cannot be read leaves the history out.
  WriteFile(dir / "QvUaHaConfig.xml",
            "<HistoryConfig><HistoryNodes><HistoryNode SamplingRate=\"1\"/></HistoryNodes></HistoryConfig>");
  EXPECT_EQ(Load().other, 0);
}

TEST_F(ConfigLoadTest, InvalidSettingsKeepTheirDefaultsAndMarkTheConfigurationFailed) {
  // Each case breaks one setting. The load itself stays good, but the error is flagged and traced.
  // The defaults of all these settings are checked every time, so that one bad value cannot
  // disturb its neighbours.
  struct Case {
    std::string serverExtra;
    std::string maxStructureSize;  // "" absent
    const char* message;
  };
  // The values cover both sides of the ranges, trailing text such as 5s, an empty element and a
  // number too large for 32 bits. The last, 18446744073709551615, would become 4294967295 if it
  // were narrowed before the check.
  const Case cases[] = {
      {"<ServiceLevelWatchdogFail>300</ServiceLevelWatchdogFail>", "", "ServiceLevelWatchdogFail setting is invalid"},
      {"<ServiceLevelWatchdogFail>-1</ServiceLevelWatchdogFail>", "", "ServiceLevelWatchdogFail setting is invalid"},
      {"<ServiceLevelWatchdogTimeout>0</ServiceLevelWatchdogTimeout>", "",
       "ServiceLevelWatchdogTimeout setting is invalid"},
      {"<ServiceLevelWatchdogTimeout>5s</ServiceLevelWatchdogTimeout>", "",
       "ServiceLevelWatchdogTimeout setting is invalid"},
      {"<ServiceLevelWatchdogTimeout></ServiceLevelWatchdogTimeout>", "",
       "ServiceLevelWatchdogTimeout setting is invalid"},
      {"<UserLogonLockout><MaxFailures>-1</MaxFailures></UserLogonLockout>", "",
       "UserLogonLockout/MaxFailures setting is invalid"},
      {"<UserLogonLockout><FailureWindow>0</FailureWindow></UserLogonLockout>", "",
       "UserLogonLockout/FailureWindow setting is invalid"},
      {"<UserLogonLockout><LockoutTime>31622401</LockoutTime></UserLogonLockout>", "",
       "UserLogonLockout/LockoutTime setting is invalid"},
      {"<UserLogonLockout><LockoutTime>5m</LockoutTime></UserLogonLockout>", "",
       "UserLogonLockout/LockoutTime setting is invalid"},
      {"", "0", "MaxStructureSize setting is invalid"},
      {"", "18446744073709551615", "MaxStructureSize setting is invalid"},
      {"", "big", "MaxStructureSize setting is invalid"},
  };
  for (const Case& c : cases) {
    // Several cases expect the same message, so without clearing the trace a case could pass on
    // the message of the one before.
    TraceCapture::Clear();
    WriteServerConfig(c.serverExtra);
    // An empty string leaves the element out altogether, which is not the same as writing an empty
    // element.
    std::string da =
        c.maxStructureSize.empty() ? "" : "<MaxStructureSize>" + c.maxStructureSize + "</MaxStructureSize>";
    WriteFile(dir / "QvUaDaConfig.xml", "<QvUaDaConfig>" + da + "</QvUaDaConfig>");
    Loaded r = Load();
    EXPECT_TRUE(r.status.isGood()) << c.message;
    EXPECT_TRUE(r.configError) << c.message;
    EXPECT_TRUE(trace.Contains(c.message)) << c.message;
    EXPECT_EQ(r.watchdogTimeout, 5000u);
    EXPECT_EQ(r.watchdogFail, 1);
    EXPECT_EQ(r.lockout.maxFailures, 10u);
    EXPECT_EQ(r.lockout.failureWindowSec, 600u);
    EXPECT_EQ(r.lockout.lockoutSec, 300u);
    // This one is static, so a size accepted by an earlier load would still be here if the load
    // did not go back to the default.
    EXPECT_EQ(CKyUaServerconfig::m_sMaxStructureSize, 16384u);
  }
}

// Who may change the server's state through its KPW port: the configured
// senders, else the devices the data-access configuration created.
TEST_F(ConfigLoadTest, KpwPortSendersComeFromTheSettingOrTheDevices) {
  // The symbol file named here is not created. The senders are expected all the same, so they come
  // from the device settings and do not depend on its symbols.
  auto device = [](const std::string& fields) {
    return "<UaNodeManager><Type>QvIo</Type><Name>D</Name><AutoCfg>1</AutoCfg><AutoCfgSymFile>none.sym</"
           "AutoCfgSymFile>" +
           fields + "</UaNodeManager>";
  };
  // Five elements give three senders. The device without a net id counts as the local
  // 127.0.0.1.1.1 with port 853; the disabled device with 854 and the element of another type with
  // 855 are left out.
  WriteFile(dir / "QvUaDaConfig.xml",
            "<QvUaDaConfig>" + device("<KpwNetId>127.0.0.1.1.1</KpwNetId><KpwPort>851</KpwPort>") +
                device("<KpwNetId>10.0.0.2.1.1</KpwNetId><KpwPort>852</KpwPort>") + device("<KpwPort>853</KpwPort>") +
                device("<Disabled>1</Disabled><KpwPort>854</KpwPort>") +
                "<UaNodeManager><Type>Other</Type><KpwPort>855</KpwPort></UaNodeManager></QvUaDaConfig>");
  struct Case {
    std::string setting;
    std::vector<std::string> senders;
    // Expected true when the senders come from the devices, and false as soon as the setting is
    // present, even if it is empty.
    bool localOnly;
    const char* error;  // null: the configuration is fine
  };
  // An empty KpwPortSenders differs from a missing one: it permits no sender, while a missing one
  // falls back to the devices. In the last case four entries are refused, for a net id that is too
  // short, for the ports 0 and 70000 and for having no port, and the valid one with 852 is still
  // used.
  const Case cases[] = {
      {"", {"127.0.0.1.1.1:851", "10.0.0.2.1.1:852", "127.0.0.1.1.1:853"}, true, nullptr},
      {"<KpwPortSenders/>", {}, false, nullptr},
      {"<KpwPortSenders><Sender><KpwNetId>10.0.0.3.1.1</KpwNetId><KpwPort>801</KpwPort></Sender>"
       "<Sender><KpwPort>851</KpwPort></Sender></KpwPortSenders>",
       {"10.0.0.3.1.1:801", "127.0.0.1.1.1:851"},
       false,
       nullptr},
      {"<KpwPortSenders><Sender><KpwNetId>10.0.0</KpwNetId><KpwPort>801</KpwPort></Sender>"
       "<Sender><KpwPort>0</KpwPort></Sender><Sender><KpwPort>70000</KpwPort></Sender><Sender/>"
       "<Sender><KpwPort>852</KpwPort></Sender></KpwPortSenders>",
       {"127.0.0.1.1.1:852"},
       false,
       "KpwPortSenders: the sender"},
  };
  for (const Case& c : cases) {
    TraceCapture::Clear();
    WriteServerConfig(c.setting);
    Loaded r = Load();
    EXPECT_EQ(r.senders, c.senders) << c.setting;
    EXPECT_EQ(r.sendersLocalOnly, c.localOnly) << c.setting;
    if (c.error)
      EXPECT_TRUE(r.configError && trace.Contains(c.error)) << c.setting;
    else
      EXPECT_FALSE(trace.Contains("KpwPortSenders")) << c.setting;
  }
}

TEST_F(ConfigLoadTest, MissingOrBrokenFiles) {
  // No server configuration: a bad status, no devices, no settings.
  Loaded r = Load();
  // This is the general Bad code. SetUp wrote only the security configuration, so the load already
  // ends at the server configuration.
  EXPECT_EQ(r.status.statusCode(), 0x80000000u);
  EXPECT_TRUE(r.configError);
  EXPECT_TRUE(trace.Contains("Serverconfig not found (" + dir.path() + "/QvUaServerConfig.xml)."));
  // The missing line shows that the load ended before it counted the devices.
  EXPECT_FALSE(trace.Contains("Found 0 NodeManagers."));

  // No data-access configuration: the server runs, its state will be Failed.
  TraceCapture::Clear();
  WriteServerConfig("");
  r = Load();
  EXPECT_TRUE(r.status.isGood());
  EXPECT_TRUE(r.configError);
  EXPECT_TRUE(trace.Contains("DA Configuration not found. Is this intent?"));

  // A data-access configuration that does not parse.
  TraceCapture::Clear();
  WriteFile(dir / "QvUaDaConfig.xml", "<QvUaDaConfig>");
  r = Load();
  EXPECT_TRUE(r.configError);
  EXPECT_TRUE(trace.Contains("XMLError = Start-end tags mismatch."));

  // A server configuration that does not parse is refused by the platform's
  // loader: no security, no devices.
  TraceCapture::Clear();
  WriteFile(dir / "QvUaServerConfig.xml", "<OpcServerConfig><UaServerConfig>");
  r = Load();
  // Unlike a broken data-access configuration, which only sets the error flag, this makes the load
  // itself fail.
  EXPECT_TRUE(r.status.isBad());
  EXPECT_FALSE(trace.Contains("Found 0 NodeManagers."));
}

TEST_F(ConfigLoadTest, FileKeepsItsPlaceholdersAndNoBackupRemains) {
  WriteServerConfig("<Trace><TraceFile>[ConfigRoot]/trace/[NodeName].log</TraceFile></Trace>");
  WriteFile(dir / "QvUaDaConfig.xml", coretest::kDaConfig);
  const std::string before = ReadFile(dir / "QvUaServerConfig.xml");
  // Load is not used here, because the trace file and the build information have to be asked for
  // while the object lives. The base directory is still the one from SetUp.
  CKyUaServerconfig config(nullptr, nullptr);
  EXPECT_TRUE(config.loadConfiguration().isGood());
  // Placeholders are resolved for the load only: the file must be the same, byte for byte, as
  // before.
  EXPECT_EQ(ReadFile(dir / "QvUaServerConfig.xml"), before);
  // A copy left behind under another extension would show up in this listing.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().extension(), ".xml") << entry.path();
  // The placeholders were replaced for the load.
  std::string traceFile = config.getTraceFile().toStdString();
  // The node name depends on the machine, so the test checks that no bracket is left and that the
  // directory part is right, not the full path.
  EXPECT_EQ(traceFile.find('['), std::string::npos) << traceFile;
  // With position 0, rfind can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(traceFile.rfind(dir.path() + "/trace/", 0), 0u) << traceFile;
  // Build information of the server.
  UaBuildInfo info = config.getBuildInfo();
  EXPECT_EQ(info.productUri, UaString("urn:KyrmontAutomation:QvOpcUaServer"));
  EXPECT_EQ(info.productName, UaString("QvOpcUaServer"));
  EXPECT_EQ(info.softwareVersion, UaString("5.4"));
  EXPECT_EQ(info.buildNumber, UaString("30"));
}

TEST_F(ConfigLoadTest, PlcOpenNodesetFileReplacesTheBuiltInTypes) {
  WriteServerConfig("");
  WriteFile(dir / "QvUaDaConfig.xml", coretest::kDaConfig);
  // An empty nodeset is enough, since the presence of the file decides: the built-in module is
  // left out, an importer takes its place and the mode becomes 2 instead of 1.
  WriteFile(dir / "Opc.Ua.PLCopen.NodeSet2_V1.02.xml", "<UANodeSet/>");
  Loaded r = Load();
  EXPECT_EQ(r.plcOpen, 0);
  EXPECT_EQ(r.other, 1);  // the importer of the file
  EXPECT_EQ(CKyUaPlcOpen::m_plcOpenMode, 2);
}

TEST_F(ConfigLoadTest, PubSubSwitch) {
  struct Case {
    const char* text;
    bool set;
  };
  // TRUE, yes and 1 switch it on; 0, false and an empty element leave it off.
  for (const Case& c : {Case{"TRUE", true}, Case{"yes", true}, Case{"1", true}, Case{"0", false}, Case{"false", false},
                        Case{"", false}}) {
    WriteServerConfig(std::string("<PubSubSettings><EnablePubSub>") + c.text + "</EnablePubSub></PubSubSettings>");
    UseBaseDir();
    CKyUaServerconfig config(nullptr, nullptr);
    // No load comes before this question, so IsConfigSet has to work on an object that was only
    // constructed.
    EXPECT_EQ(config.IsConfigSet("OpcServerConfig/UaServerConfig/PubSubSettings/EnablePubSub"), c.set) << c.text;
  }
  WriteServerConfig("");
  UseBaseDir();
  CKyUaServerconfig config(nullptr, nullptr);
  EXPECT_FALSE(config.IsConfigSet("OpcServerConfig/UaServerConfig/PubSubSettings/EnablePubSub"));
  // A text that is not a valid XPath expression counts as not set, and no exception leaves the
  // call.
  EXPECT_FALSE(config.IsConfigSet("not an [xpath"));
  // The object stays the same while its file disappears, and the answer must still be a plain
  // false.
  std::filesystem::remove(dir / "QvUaServerConfig.xml");
  EXPECT_FALSE(config.IsConfigSet("OpcServerConfig/UaServerConfig"));
}

TEST_F(ConfigLoadTest, DisableFileTraceLeavesTheTraceToTheHook) {
  WriteFile(dir / "QvUaDaConfig.xml", coretest::kDaConfig);
  for (const char* disable : {"no", "yes"}) {
    WriteServerConfig(std::string("<Trace><DisableFileTrace>") + disable + "</DisableFileTrace></Trace>");
    const std::string file = dir / (std::string("trace-") + disable + ".log");
    // The trace is opened before the load, so it is the load that decides whether later lines
    // still reach this file.
    ASSERT_EQ(UaTrace::initTrace(UaTrace::Data, 1000, 1, UaString(file.c_str()), "urn:test"), OpcUa_Good);
    Load();
    UaTrace::trace(UaTrace::Errors, 1, "written after the load");
    // Closed before the file is read, so that what was traced is in it.
    UaTrace::closeTrace();
    bool written = ReadFile(file).find("written after the load") != std::string::npos;
    EXPECT_EQ(written, std::string(disable) == "no") << disable;
  }
  // The hook and the skip flag belong to the whole process, so they are put back for the tests
  // that follow.
  UaTrace::setTraceHook(nullptr);
  UaTrace::setSkipTraceAfterHook(false);
}

// ---------------------------------------------------------------- devices

TEST_F(ConfigLoadTest, DeviceFactoryDecidesByTypeDisabledAndAutoCfg) {
  struct Case {
    const char* element;
    OpcUa_StatusCode expected;
    const char* message;
  };
// With these two fields a case gets as far as the AutoCfg mode it is about.
#define REQ "<KpwPort>851</KpwPort><AutoCfgSymFile>x</AutoCfgSymFile>"
  const Case cases[] = {
      {"<UaNodeManager><Disabled>1</Disabled><AutoCfg>1</AutoCfg></UaNodeManager>", OpcUa_Good, "Device is disabled."},
      {"<UaNodeManager><Disabled>0</Disabled><AutoCfg>99</AutoCfg>" REQ "</UaNodeManager>", OpcUa_BadConfigurationError,
       "AutoCfg mode is invalid (99)"},
      // Without KpwPort the settings reader stops before AutoCfg: mode 0.
      {"<UaNodeManager><AutoCfg>5</AutoCfg><AutoCfgSymFile>x</AutoCfgSymFile></UaNodeManager>",
       OpcUa_BadConfigurationError, "AutoCfg mode is invalid (0)"},
      {"<UaNodeManager><Type>KPWVRL</Type></UaNodeManager>", OpcUa_Good, "Found KPWVRL device"},
      {"<UaNodeManager><Type>Modbus</Type><AutoCfg>1</AutoCfg></UaNodeManager>", OpcUa_BadConfigurationError, ""},
  };
  for (const Case& c : cases) {
    TraceCapture::Clear();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(c.element));
    // Starts as a non-null value, so the null expected below proves that the factory clears its
    // output even when it creates nothing. The value is a marker and must not be dereferenced.
    NodeManager* nodeManager = reinterpret_cast<NodeManager*>(1);
    UaStatus s = CKyNodeMgrFactory::CreateFromXml(doc.first_child(), &nodeManager, nullptr);
    // Good does not imply a node manager: a disabled device and the KPWVRL type both give Good
    // with a null output, so a caller has to check both.
    EXPECT_EQ(s.statusCode(), c.expected) << c.element;
    EXPECT_EQ(nodeManager, nullptr) << c.element;
    // An empty message means that the case checks only the status and the output.
    if (*c.message) {
      EXPECT_TRUE(trace.Contains(c.message)) << c.element << "\n" << trace.All();
    }
  }
  NodeManager* out = nullptr;
  // An empty node handle gets a status of its own, distinct from an element whose content is
  // wrong.
  EXPECT_EQ(CKyNodeMgrFactory::CreateFromXml(pugi::xml_node(), &out, nullptr).statusCode(), OpcUa_BadInvalidArgument);

  // A symbol-upload device is created even when its settings are incomplete.
  TraceCapture::Clear();
  pugi::xml_document doc;
  ASSERT_TRUE(
      doc.load_string("<UaNodeManager><Type/><AutoCfg>5</AutoCfg><KpwTimeout>10</KpwTimeout>" REQ "</UaNodeManager>"));
#undef REQ
  EXPECT_EQ(CKyNodeMgrFactory::CreateFromXml(doc.first_child(), &out, nullptr).statusCode(), OpcUa_Good);
  // The Type element is empty here, and the device is taken as QvIo.
  EXPECT_TRUE(trace.Contains("Found QvIo device"));
  ASSERT_NE(out, nullptr);
  // The factory leaves the node manager to its caller, and no server takes it over here.
  delete out;

  // An IO mode outside 1 to 3 fails the settings reader, and the device is
  // still created with what was read (its items then fail).
  TraceCapture::Clear();
  // Reset after the delete, so that the check below is about this call and not about the old
  // pointer.
  out = nullptr;
  ASSERT_TRUE(
      doc.load_string("<UaNodeManager><AutoCfg>5</AutoCfg><IoMode>4</IoMode>"
                      "<KpwPort>851</KpwPort><AutoCfgSymFile>x</AutoCfgSymFile></UaNodeManager>"));
  EXPECT_EQ(CKyNodeMgrFactory::CreateFromXml(doc.first_child(), &out, nullptr).statusCode(), OpcUa_Good);
  ASSERT_NE(out, nullptr);
  delete out;
}

TEST_F(ConfigLoadTest, FailingDevicesAreSkippedAndTheLoadStaysGood) {
  WriteServerConfig("");
  WriteFile(dir / "QvUaDaConfig.xml",
            "<QvUaDaConfig><UaNodeManager><AutoCfg>99</AutoCfg><KpwPort>851</KpwPort><AutoCfgSymFile>x</AutoCfgSymFile>"
            "</UaNodeManager><UaNodeManager><AutoCfg>1</AutoCfg><KpwPort>852</KpwPort>"
            "<AutoCfgSymFile>missing.sym</AutoCfgSymFile></UaNodeManager></QvUaDaConfig>");
  Loaded r = Load();
  EXPECT_TRUE(r.status.isGood());
  // Invalid settings set this flag, but a device that cannot be created does not.
  EXPECT_FALSE(r.configError);
  EXPECT_TRUE(trace.Contains("Found 2 NodeManagers."));
  EXPECT_TRUE(trace.Contains("AutoCfg mode is invalid (99)"));
  // One failure for two bad devices: mode 99 yields no node manager, while mode 1 with a missing
  // symbol file still yields one and so is not counted as failed.
  EXPECT_EQ(trace.Count("Failed to load NodeManager config [ret="), 1);
  EXPECT_TRUE(trace.Contains("Create NM SymImport"));  // created, its file missing
}

// ---------------------------------------------------------------- nodesets

TEST_F(ConfigLoadTest, NodesetListReadsEntriesInFileOrder) {
  WriteFile(dir / "QvUaNodesetConfig.xml",
            "<UaNodesetConfig><Nodesets CreateInverseTypeReferences=\"true\">"
            "<Nodeset FilePath=\"models\\line.xml\"/>"
            "<Nodeset FilePath=\"\"/>"
            "<Other FilePath=\"plant.xml\" CreateInverseTypeReferences=\"false\"/>"
            "</Nodesets></UaNodesetConfig>");
  CKyUaServerconfig config(nullptr, nullptr);
  CKyUaNodesetConfiguration* list = config.GetNodesetConfiguration();
  // Three elements give two entries. The one with an empty FilePath is skipped, but the element's
  // name does not matter, so Other is taken too. The first entry inherits
  // CreateInverseTypeReferences from Nodesets, the last overrides it with false. A backslash in a
  // path becomes a slash.
  ASSERT_EQ(list->Entries().size(), 2u);
  EXPECT_EQ(list->Entries()[0].filePath, "models/line.xml");
  EXPECT_TRUE(list->Entries()[0].createInverseTypeReferences);
  EXPECT_EQ(list->Entries()[1].filePath, "plant.xml");
  EXPECT_FALSE(list->Entries()[1].createInverseTypeReferences);
  EXPECT_EQ(config.GetNodesetConfiguration(), list);  // created once
  // Both calls handed out a reference to the same list, so two have to be given back, and the list
  // must not be used afterwards.
  list->Release();
  list->Release();

  CKyUaNodesetConfiguration missing((dir / "none.xml"));
  // A missing file and a broken one both give an empty list; only the trace tells them apart.
  EXPECT_TRUE(missing.Entries().empty());
  EXPECT_TRUE(trace.Contains("No XmlNodeset configured. Skip load nodesetconfig"));
  WriteFile(dir / "broken.xml", "<UaNodesetConfig>");
  CKyUaNodesetConfiguration broken((dir / "broken.xml"));
  EXPECT_TRUE(broken.Entries().empty());
  EXPECT_TRUE(trace.Contains("Failed to load XMLDocument " + dir.path() + "/broken.xml."));
}

TEST_F(ConfigLoadTest, ConfiguredNodesetFilesAreCheckedForExistence) {
  WriteServerConfig("");
  WriteFile(dir / "QvUaDaConfig.xml", coretest::kDaConfig);
  WriteFile(dir / "QvUaNodesetConfig.xml",
            "<UaNodesetConfig><Nodesets><Nodeset FilePath=\"present.xml\"/><Nodeset FilePath=\"absent.xml\"/>"
            "</Nodesets></UaNodesetConfig>");
  WriteFile(dir / "present.xml", "<UANodeSet/>");
  Load();
  // The entry was relative, and the full path in the message shows that it is looked for below the
  // base directory.
  EXPECT_TRUE(trace.Contains("The configured XmlNodeset file does not exist (" + dir.path() + "/absent.xml)"));
  EXPECT_FALSE(trace.Contains("does not exist (" + dir.path() + "/present.xml)"));
}

}  // namespace serverconfig_test
}  // namespace
