// The history configuration file: reading, defaults, failures and writing back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/history/ha_configuration.h"

namespace {

namespace fs = std::filesystem;

// Runs one shared configuration object against XML files in a temporary directory: a test writes a
// file, calls ReadConfig, then checks the entries in memory or what WriteConfig leaves on disk.
// The object comes from GetInstance and outlives each fixture, so SetUp and TearDown both clear
// it, and SetUp points it at the file before a test reads or writes. A return of 0 means success
// and a negative value failure.
class HaConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart. Tests within one process share
    // this path, so TearDown has to delete it: the missing-file test relies on starting without a
    // file.
    m_dir = fs::temp_directory_path() / ("qvha_cfg_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    m_file = (m_dir / "QvUaHaConfig.xml").string();
    config.Clear();
    config.SetFilePath(m_file);
  }
  void TearDown() override {
    config.Clear();
    fs::remove_all(m_dir);
  }
  // Puts the fragments unescaped into their two sections, replacing any earlier file. The
  // temporary stream closes at the end of the statement, so the text is on disk before ReadConfig
  // opens it.
  void write(const std::string& adapters, const std::string& nodes) {
    std::ofstream(m_file) << "<?xml version=\"1.0\"?>\n<HistoryConfig><HistoryController>" << adapters
                          << "</HistoryController><HistoryNodes>" << nodes << "</HistoryNodes></HistoryConfig>\n";
  }
  std::string text() const {
    std::ifstream in(m_file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path m_dir;
  std::string m_file;
  CKyUaHaConfiguration& config = CKyUaHaConfiguration::GetInstance();
};

const char* kNode = R"(<HistoryNode SamplingRate="100" MaxSamples="0" AdapterId="1" NS="urn:test" NodeId="ns=2;s=A"/>)";

TEST_F(HaConfigurationTest, MissingOrBrokenFileLeavesNothingLoaded) {
  // As a signed 32-bit value this is -2147467259, so a caller testing for less than 0 catches it
  // too.
  EXPECT_EQ(config.ReadConfig(), static_cast<int32_t>(0x80004005u));
  EXPECT_FALSE(config.IsLoaded());
  std::ofstream(m_file) << "not xml <";
  EXPECT_EQ(config.ReadConfig(), static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(config.AdapterCount(), 0u);
}

TEST_F(HaConfigurationTest, AdapterAttributesAndDefaults) {
  write(
      R"(<HistoryAdapter Type="sqlite" Id="9"/>)"
      R"(<HistoryAdapter Type="SQLite" Id="1" SQLiteTransactionSize="0" SQLiteEnableWal="true" StoragePath="C:\data\history"/>)"
      R"(<HistoryAdapter Type="SQLite" Id="2" SQLiteTransactionSize="50"/>)"
      R"(<HistoryAdapter Type="Quantix" Id="3" QuantixBuffersPerFile="10" InsertionQueueSize="7"/>)"
      R"(<HistoryAdapter Id="4"/>)",
      kNode);
  ASSERT_EQ(config.ReadConfig(), 0);
  EXPECT_TRUE(config.IsLoaded());
  // The lower-case kind and the element without kind are skipped; the rest are read.
  ASSERT_EQ(config.AdapterCount(), 3u);
  // The index counts the entries kept, not the elements in the file, and is unrelated to Id: index
  // 0 holds Id 1 because the element with Id 9 was skipped.
  const HM_AdapterConfig* a = config.GetAdapterConfig(0);
  EXPECT_EQ(a->Id, 1u);
  EXPECT_EQ(a->Type, HISTORY_MODE_SQLITE);
  // A written 0 is replaced by 20, while the 50 of the next adapter is kept.
  EXPECT_EQ(a->SQLiteTransactionSize, 20u);
  EXPECT_FALSE(a->SQLiteEnableWal);  // "true" is no number: 0
  EXPECT_EQ(a->StoragePath, "C:/data/history");
  const HM_AdapterConfig* b = config.GetAdapterConfig(1);
  EXPECT_EQ(b->SQLiteTransactionSize, 50u);
  // An absent attribute means true, unlike text that is no number, which gave false above.
  EXPECT_TRUE(b->SQLiteEnableWal);
  const HM_AdapterConfig* c = config.GetAdapterConfig(2);
  EXPECT_EQ(c->Type, HISTORY_MODE_QUANTIX);
  EXPECT_EQ(c->QuantixBuffersPerFile, 10u);
  EXPECT_EQ(c->InsertionQueueSize, 7u);
  // One past the last entry yields null rather than an error.
  EXPECT_EQ(config.GetAdapterConfig(3), nullptr);
}

TEST_F(HaConfigurationTest, NodeEntries) {
  struct Case {
    const char* writeable;  // attribute text, null: absent
    bool expected;
  };
  // The match is exact and case-sensitive: "1" and "true" enable writing, other text reads as
  // false without failing the read. Each pass reads again into the same object, so finding the new
  // entry at index 0 also shows that a read replaces the earlier entries.
  for (Case c : {Case{nullptr, false}, Case{"1", true}, Case{"true", true}, Case{"True", false}, Case{"yes", false}}) {
    std::string node =
        std::string(
            R"(<HistoryNode SamplingRate="100" MaxSamples="5" AdapterId="1" NS="urn:[NodeName]:x" NodeId="ns=3;i=7")") +
        (c.writeable ? std::string(" HistoryWriteable=\"") + c.writeable + "\"" : "") + "/>";
    write("", node);
    ASSERT_EQ(config.ReadConfig(), 0) << node;
    ST_HistorizedNode* n = config.GetNodeConfig(0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->HistoryWriteable, c.expected) << node;
    // The identifier comes first and the namespace index second, so ns=3;i=7 becomes (7, 3).
    EXPECT_EQ(n->NodeId, UaNodeId(7, 3));
    EXPECT_EQ(n->SamplingRate, 100u);
    EXPECT_EQ(n->MaxSamples, 5u);
    EXPECT_EQ(n->NS.find("[NodeName]"), std::string::npos);
  }
}

TEST_F(HaConfigurationTest, BadNodeElementEndsTheRead) {
  // An empty HistoryWriteable and a missing NS fail; the entries before stay.
  for (const char* bad :
       {R"(<HistoryNode SamplingRate="1" MaxSamples="1" AdapterId="1" NS="u" NodeId="i=1" HistoryWriteable=""/>)",
        R"(<HistoryNode SamplingRate="1" MaxSamples="1" AdapterId="1" NodeId="i=1"/>)"}) {
    // The bad element sits between two good ones. A count of 1 shows that reading stops there
    // instead of skipping it, and that entries can be present although IsLoaded is false.
    write(R"(<HistoryAdapter Type="Volatile" Id="1"/>)", std::string(kNode) + bad + kNode);
    EXPECT_LT(config.ReadConfig(), 0) << bad;
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(config.AdapterCount(), 1u);
    EXPECT_EQ(config.NodeCount(), 1u);
  }
}

TEST_F(HaConfigurationTest, WritesWhatItReadsBack) {
  write(
      R"(<HistoryAdapter Type="SQLite" Id="1"/>)"
      R"(<HistoryAdapter Type="SQLite" Id="2" SQLiteTransactionSize="5" SQLiteEnableWal="0" StoragePath="/tmp/h.db"/>)"
      R"(<HistoryAdapter Type="Quantix" Id="3"/>)"
      R"(<HistoryAdapter Type="Volatile" Id="4" InsertionQueueSize="9"/>)",
      std::string(kNode) +
          R"(<HistoryNode SamplingRate="0" MaxSamples="3" AdapterId="4" NS="urn:b" NodeId="ns=5;s=B" HistoryWriteable="1"/>)");
  ASSERT_EQ(config.ReadConfig(), 0);
  // A change to write (an entry without namespace is left out of the file).
  config.AddNodeConfig(UaNodeId(UaString("T"), 2), 1, 10, 20, false);
  // The added entry is what makes this write happen; an unchanged configuration leaves the file
  // alone.
  ASSERT_EQ(config.WriteConfig(), 0);
  std::string t = text();
  EXPECT_EQ(t.rfind("<?xml version=\"1.0\"?>\n", 0), 0u) << t;
  // The SQLite attributes absent from the input stay absent, so defaults are not frozen into the
  // file, but InsertionQueueSize is written even when it was not given.
  EXPECT_NE(t.find(R"(<HistoryAdapter Type="SQLite" Id="1" InsertionQueueSize="0" />)"), std::string::npos) << t;
  EXPECT_NE(t.find(R"(SQLiteTransactionSize="5" SQLiteEnableWal="0" StoragePath="/tmp/h.db")"), std::string::npos) << t;
  EXPECT_NE(t.find(R"(QuantixBuffersPerFile="0" QuantixSamplesPerBuffer="0" QuantixFilesInRingBuffer="0")"),
            std::string::npos)
      << t;
  // The "1" that was read comes back as "true"; both forms read the same.
  EXPECT_NE(t.find(R"(NS="urn:b" NodeId="ns=5;s=B" HistoryWriteable="true")"), std::string::npos) << t;

  ASSERT_EQ(config.ReadConfig(), 0);
  EXPECT_EQ(config.AdapterCount(), 4u);
  // Three entries were in memory; the one without a namespace did not reach the file.
  EXPECT_EQ(config.NodeCount(), 2u);
  EXPECT_EQ(config.GetAdapterConfig(3)->InsertionQueueSize, 9u);
  EXPECT_TRUE(config.GetNodeConfig(1)->HistoryWriteable);
}

TEST_F(HaConfigurationTest, AddAndRemoveEntries) {
  write("", kNode);
  ASSERT_EQ(config.ReadConfig(), 0);
  UaNodeId twice(UaString("T"), 2);
  EXPECT_EQ(config.AddNodeConfig(twice, 1, 10, 20, true), 0);
  // Duplicates are accepted: one entry from the file plus two equal ones makes 3.
  EXPECT_EQ(config.AddNodeConfig(twice, 1, 10, 20, true), 0);
  EXPECT_EQ(config.NodeCount(), 3u);
  EXPECT_EQ(config.GetNodeConfig(1)->NS, "");
  // One call removes every entry with this id, taking the count from 3 to 1. Removing an absent id
  // also returns 0, so the result does not tell whether anything was removed.
  EXPECT_EQ(config.RemoveNodeConfig(twice), 0);
  EXPECT_EQ(config.NodeCount(), 1u);
  EXPECT_EQ(config.RemoveNodeConfig(twice), 0);
  // Without a running server an entry added at run time has no namespace URI:
  // the write leaves it out rather than writing half an element.
  config.AddNodeConfig(twice, 1, 10, 20, false);
  ASSERT_EQ(config.WriteConfig(), 0);
  std::string t = text();
  EXPECT_EQ(t.find("s=T"), std::string::npos) << t;
  EXPECT_NE(t.find("ns=2;s=A"), std::string::npos) << t;
}

TEST_F(HaConfigurationTest, CommitWritesNothingUnchangedAndKeepsCommentsAndPlaceholders) {
  // Written on another host, whose namespace table had the PLC at 2.
  const std::string original = R"(<?xml version="1.0"?>
<!-- The history of the line. -->
<HistoryConfig>
	<HistoryController>
		<HistoryAdapter Type="Volatile" Id="1" InsertionQueueSize="0" />
	</HistoryController>
	<HistoryNodes>
		<HistoryNode SamplingRate="1000" MaxSamples="3600" AdapterId="1" NS="urn:[NodeName]:Ua:PLC1" NodeId="ns=2;s=MAIN.a" HistoryWriteable="false" />
	</HistoryNodes>
</HistoryConfig>
)";
  std::ofstream(m_file) << original;
  ASSERT_EQ(config.ReadConfig(), 0);
  char host[256] = {};
  // The zeroed buffer and the length one short keep the name terminated even if it is cut.
  gethostname(host, sizeof host - 1);
  const std::string uri = std::string("urn:") + host + ":Ua:PLC1";
  ASSERT_EQ(config.GetNodeConfig(0)->NS, uri);
  // The server has the PLC at 4 here and says so in the entry.
  config.GetNodeConfig(0)->NodeId.setNamespaceIndex(4);
  // Memory now says index 4 and the file 2, yet this is no change to save: the index belongs to
  // the running server, and the namespace URI identifies the node.
  ASSERT_EQ(config.WriteConfig(), 0);
  EXPECT_EQ(text(), original) << "nothing changed: nothing written";

  // An entry added: written, the rest as the file had it.
  ASSERT_EQ(config.AddNodeConfig(UaNodeId(UaString("MAIN.b"), 4), 1, 500, 10, false), 0);
  // Set by hand because no server runs here to supply it; left empty, the entry would be omitted
  // from the file.
  config.GetNodeConfig(1)->NS = uri;
  ASSERT_EQ(config.WriteConfig(), 0);
  const std::string t = text();
  EXPECT_NE(t.find("<!-- The history of the line. -->"), std::string::npos) << t;
  // The old entry keeps its ns=2 although memory holds 4, while the new one is written with its
  // current index.
  EXPECT_NE(t.find(R"(NS="urn:[NodeName]:Ua:PLC1" NodeId="ns=2;s=MAIN.a")"), std::string::npos) << t;
  EXPECT_NE(t.find(R"(NS="urn:[NodeName]:Ua:PLC1" NodeId="ns=4;s=MAIN.b")"), std::string::npos) << t;
  EXPECT_EQ(t.find(uri), std::string::npos) << "the host stays a placeholder";
}

}  // namespace
