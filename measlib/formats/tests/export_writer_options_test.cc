// The writer options the analytics file store builds for its export-format
// folders: per format, the store settings it takes, the format alternative
// (the writer's own defaults for a store of another format), the time base
// and step, and the channels of the level's symbols.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/formats/export_writer_options.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::export_writer_options_test {
namespace {

// A multiple of 100, so the same step turns into file time without a remainder: 10000000 ns are
// 100000 units of 100 ns.
constexpr std::int64_t kStepNs = 10000000;  // 10 ms

// An LREAL with a unit, a DINT, an INT array of two and a BOOL: 17 bytes.
ExportLevel BuilderLevel() {
    Cfg::Symbol speed("Speed", TypeId::LREAL, 0);
    speed.Properties.push_back(Cfg::Property(std::string("Unit"), std::string("m/s")));
    Cfg::Symbol pair("Pair", TypeId::INT, 12);
    // Four bytes over the 2-byte INT are what makes this symbol an array: the cases below expect
    // Pair[0] at offset 12 and Pair[1] at 14.
    pair.Size = 4;
    // The symbols lie back to back without padding: 0 to 7, 8 to 11, 12 to 15 and the BOOL at 16.
    // Several cases compare element offsets with this layout, so moving or resizing a symbol
    // changes their expected numbers too.
    return ExportLevel{{speed, Cfg::Symbol("Count", TypeId::DINT, 8), pair, Cfg::Symbol("On", TypeId::BOOL, 16)}, 17};
}

// A DC-time store of the format with its defaults: 10 ms, 50 samples per
// buffer, 3 buffers per file, a ring of 4, memory-mapped.
AlyFileStoreInfo BuilderStore(std::uint32_t tag) {
    AlyFileStoreInfo info;
    // Runs before the fields are filled, so that the values below are the ones the builders see.
    // The expected numbers of all the tests derive from these fields, for example 50 * 3 = 150
    // samples per file for CSV.
    InitAlyFileStoreInfo(info, true);
    info.settings.cycleTime = kStepNs;
    info.settings.samplesPerBuffer = 50;
    info.buffersPerFile = 3;
    info.filesInRing = 4;
    info.useMemoryMap = 1;
    info.mapChunkSize = 0x10000;
    // Picks the format the store claims to be. A builder reads its own alternative only when this
    // tag is its own, which the rows about a store of another format rely on.
    SetExportFormatDefaults(info.format, tag);
    return info;
}

// The same store counting in 100-ns file time.
void MakeFileTime(AlyFileStoreInfo& info) {
    // Flag and step have to change together, because the flag tells in which unit the step counts:
    // 10000000 ns become 100000 units of the same 10 ms.
    info.settings.dcTime = false;
    info.settings.cycleTime = kStepNs / 100;
}

// The cycle time deliberately stays at 10 ms, so where a case expects a step of 0 the builder
// itself has dropped it for the event-based stream.
void MakeEventBased(AlyFileStoreInfo& info) {
    info.settings.isEvtBsdStream = true;
    info.settings.versionMajor = 1;
    info.settings.versionMinor = 2;
}

// One row of a table: `set` edits a fresh store, then `check` looks at the options built from it.
// `set` may be null for a store left as it is, while `check` is called unconditionally and must be
// given.
template <class Options>
struct BuildCase {
    const char* name;
    std::function<void(AlyFileStoreInfo&)> set;
    std::function<void(const Options&)> check;
    // A row that left this out would get 0 and not kOwn, so every row spells it out.
    std::uint32_t tag;  // the store's format; the builder's own unless a case says otherwise
};

// Options has to be named at the call, since it cannot be deduced from a braced list of rows.
// Build is deduced and may be a function or a lambda, as long as it takes the store and the level.
template <class Options, class Build>
void RunCases(std::uint32_t ownTag, Build build, const std::vector<BuildCase<Options>>& cases) {
    for (const BuildCase<Options>& c : cases) {
        // The checks run inside lambdas shared by one loop, so a failure would show only a source
        // line; the trace adds which row it belongs to.
        SCOPED_TRACE(c.name);
        // Built anew for each row, so the edits of one row never reach the next.
        AlyFileStoreInfo info = BuilderStore(c.tag == 0xFF ? ownTag : c.tag);
        if (c.set)
            c.set(info);
        ResultOr<Options> built = build(info, BuilderLevel());
        QV_ASSERT_OK(built);
        // A fatal assertion inside a check returns from that lambda only; the loop goes on and the
        // later rows still run.
        c.check(built.Value());
    }
}

// RunCases compares with the literal 0xFF, so the two values must stay equal, and no real format
// tag may take this one.
constexpr std::uint32_t kOwn = 0xFF;

// Works for any channel type with a `name` member. Comparing the whole list checks count, order
// and spelling at once, without indexing into a list that may be too short.
template <class Options>
std::vector<std::string> NamesOf(const std::vector<Options>& channels) {
    std::vector<std::string> names;
    for (const auto& c : channels)
        names.push_back(c.name);
    return names;
}

TEST(ExportWriterOptions, Csv) {
    using O = CsvFileWriterOptions;
    RunCases<O>(FileFormatTag::Csv, &BuildCsvWriterOptions,
                {
                    {"defaults", nullptr,
                     [](const O& o) {
                         EXPECT_EQ(o.Separator, ";");
                         EXPECT_EQ(o.Newline, "\n");
                         EXPECT_EQ(o.QuoteMode, 0u);
                         EXPECT_EQ(o.Precision, kCsvShortestReals);
                         EXPECT_EQ(o.WriteHeader, 1);
                         EXPECT_EQ(o.HeaderKind, static_cast<std::uint32_t>(CsvHeaderKind::Pendrax));
                         EXPECT_TRUE(o.DcTime);
                         EXPECT_EQ(o.CycleTime, kStepNs);
                         EXPECT_EQ(o.NameFilesByTime, 1);
                         // CSV has one number for the file's length, so the builder multiplies: 50
                         // samples per buffer * 3 buffers per file = 150.
                         EXPECT_EQ(o.SamplesPerFile, 150u);
                         EXPECT_EQ(o.FilesInRingBuffer, 4u);
                         EXPECT_EQ(o.MemoryMapped, 1u);
                         EXPECT_EQ(o.MemMapWindowSize, 0x10000u);
                         // The CSV options carry the level's symbols whole, so the array Pair
                         // counts once. The MAT, DIAdem and TDMS options split it and list five
                         // channels for the same level.
                         ASSERT_EQ(o.Symbols.size(), 4u);
                         EXPECT_EQ(o.Symbols[2].Name, "Pair");
                     },
                     kOwn},
                    {"alternative",
                     [](AlyFileStoreInfo& i) {
                         // The values are positional: separator, line end, quote mode, precision
                         // and header flag. The check below reads them back in that order.
                         i.format.csv = CsvFolderOptions{",", "\r\n", 2, 7, false};
                     },
                     [](const O& o) {
                         EXPECT_EQ(o.Separator, ",");
                         EXPECT_EQ(o.Newline, "\r\n");
                         EXPECT_EQ(o.QuoteMode, 2u);
                         EXPECT_EQ(o.Precision, 7u);
                         EXPECT_EQ(o.WriteHeader, 0);
                     },
                     kOwn},
                    {"store of another format keeps the writer's defaults",
                     [](AlyFileStoreInfo& i) { i.format.csv.separator = ","; },
                     [](const O& o) {
                         EXPECT_EQ(o.Separator, ";");
                         // Compared with a default-constructed options object, so the row follows
                         // the writer if its default changes.
                         EXPECT_EQ(o.QuoteMode, O{}.QuoteMode);
                     },
                     FileFormatTag::Tdms},
                    {"file time", &MakeFileTime,
                     [](const O& o) {
                         EXPECT_FALSE(o.DcTime);
                         EXPECT_EQ(o.CycleTime, kStepNs / 100);
                     },
                     kOwn},
                    {"event based", &MakeEventBased, [](const O& o) { EXPECT_EQ(o.CycleTime, 0); }, kOwn},
                    {"no buffers per file counts as one, no samples per buffer as 64",
                     [](AlyFileStoreInfo& i) {
                         // Both numbers are zero at once, and each gets its own replacement before
                         // they are multiplied: 64 * 1 = 64. Neither a file of no samples nor an
                         // error comes out.
                         i.buffersPerFile = 0;
                         i.settings.samplesPerBuffer = 0;
                     },
                     [](const O& o) { EXPECT_EQ(o.SamplesPerFile, 64u); }, kOwn},
                });
    AlyFileStoreInfo huge = BuilderStore(FileFormatTag::Csv);
    // 0x10000000 buffers of 50 samples make 13421772800 samples, more than 32 bits hold; cut to 32
    // bits that would be 536870912. The builder reports InvalidParameter instead of passing on a
    // wrong length.
    huge.buffersPerFile = 0x10000000;
    EXPECT_EQ(BuildCsvWriterOptions(huge, BuilderLevel()).GetResult().Code(), ErrorCode::InvalidParameter);
}

// Unlike CSV, this format's alternative has buffer and ring numbers of its own, so the store's
// format decides which set wins: the alternative's for a MAT store, the store's 50, 3 and 4 for
// any other format tried here.
TEST(ExportWriterOptions, Mat) {
    using O = MatFileWriterOptions;
    RunCases<O>(FileFormatTag::Mat, &BuildMatWriterOptions,
                {
                    {"defaults: the alternative's numbers replace the store's", nullptr,
                     [](const O& o) {
                         EXPECT_EQ(o.stream.layout, MatLayout::Streaming);
                         EXPECT_EQ(o.stream.secondFlag, 0);
                         EXPECT_EQ(o.stream.sampleCapacity, 10000u);
                         EXPECT_EQ(o.BuffersPerFile, 100u);
                         EXPECT_EQ(o.FilesInRingBuffer, 10u);
                         EXPECT_EQ(o.TimeStampFileNames, 1);
                         EXPECT_TRUE(o.stream.dcTime);
                         EXPECT_EQ(o.stream.cycleTime, kStepNs);
                         EXPECT_EQ(o.MemoryMapped, 1u);
                         // One variable per scalar element, the unit in the name.
                         EXPECT_EQ(NamesOf(o.stream.channels),
                                   (std::vector<std::string>{"Speed|Unit:m/s", "Count", "Pair[0]", "Pair[1]", "On"}));
                         EXPECT_EQ(o.stream.channels[0].cls, MatClassOfType(TypeId::LREAL));
                         EXPECT_EQ(o.stream.channels[2].cls, MatClassOfType(TypeId::INT));
                         // The size of one element, not of the symbol: Pair's 4 bytes are split
                         // into two channels of 2 bytes each.
                         EXPECT_EQ(o.stream.channels[2].size, 2u);
                         // The elements add up to the level's image without a gap: 8 + 4 + 2 + 2 +
                         // 1 = 17.
                         EXPECT_EQ(o.stream.sampleSize, 17u);
                     },
                     kOwn},
                    {"alternative",
                     [](AlyFileStoreInfo& i) {
                         // Positional again: false selects the batch layout, true sets the second
                         // flag, then come 500 samples, 2 buffers per file and 3 files in the
                         // ring.
                         i.format.mat = MatFolderOptions{false, true, 500, 2, 3};
                     },
                     [](const O& o) {
                         EXPECT_EQ(o.stream.layout, MatLayout::Batch);
                         EXPECT_EQ(o.stream.secondFlag, 1);
                         EXPECT_EQ(o.stream.sampleCapacity, 500u);
                         EXPECT_EQ(o.BuffersPerFile, 2u);
                         EXPECT_EQ(o.FilesInRingBuffer, 3u);
                     },
                     kOwn},
                    {"store of another format takes its own numbers", nullptr,
                     [](const O& o) {
                         EXPECT_EQ(o.stream.layout, MatLayout::Streaming);
                         EXPECT_EQ(o.stream.sampleCapacity, 50u);
                         EXPECT_EQ(o.BuffersPerFile, 3u);
                         EXPECT_EQ(o.FilesInRingBuffer, 4u);
                     },
                     FileFormatTag::Csv},
                    {"file time", &MakeFileTime,
                     [](const O& o) {
                         EXPECT_FALSE(o.stream.dcTime);
                         EXPECT_EQ(o.stream.cycleTime, kStepNs / 100);
                     },
                     kOwn},
                });
}

TEST(ExportWriterOptions, Diadem) {
    using O = DiademFileWriterOptions;
    RunCases<O>(FileFormatTag::Diadem, &BuildDiademWriterOptions,
                {
                    {"defaults", nullptr,
                     [](const O& o) {
                         EXPECT_EQ(o.dataType, kDiademReal64);
                         EXPECT_EQ(o.decimalChar, '.');
                         EXPECT_EQ(o.precision, 17u);
                         EXPECT_EQ(o.separator, ";");
                         EXPECT_FALSE(o.eventBased);
                         EXPECT_TRUE(o.dcTime);
                         EXPECT_EQ(o.cycleTime, kStepNs);
                         EXPECT_EQ(o.samplesPerBuffer, 50u);
                         EXPECT_EQ(o.buffersPerFile, 3u);
                         EXPECT_EQ(o.filesInRing, 4u);
                         EXPECT_TRUE(o.nameByTime);
                         ASSERT_EQ(o.channels.size(), 5u);
                         // The array's second element starts one INT after the first, 12 + 2 = 14,
                         // and the BOOL follows at 16. The offsets point into the level's image,
                         // so a wrong one would read another symbol's bytes.
                         EXPECT_EQ(o.channels[3].inputOffset, 14);
                         EXPECT_EQ(o.channels[4].inputOffset, 16);
                     },
                     kOwn},
                    {"alternative",
                     [](AlyFileStoreInfo& i) {
                         // In order: data type, decimal character, precision and separator. The
                         // decimal comma goes with a tab here, so the two marks stay distinct.
                         i.format.diadem = DiademFolderOptions{kDiademAscii, ',', 9, "\t"};
                     },
                     [](const O& o) {
                         EXPECT_EQ(o.dataType, kDiademAscii);
                         EXPECT_EQ(o.decimalChar, ',');
                         EXPECT_EQ(o.precision, 9u);
                         EXPECT_EQ(o.separator, "\t");
                     },
                     kOwn},
                    {"zeros and an empty text keep the writer's",
                     [](AlyFileStoreInfo& i) {
                         // Zero and the empty text mean "not set" in this alternative, each field
                         // on its own. The result therefore equals the defaults row and is no
                         // error.
                         i.format.diadem = DiademFolderOptions{0, 0, 0, ""};
                     },
                     [](const O& o) {
                         EXPECT_EQ(o.dataType, kDiademReal64);
                         EXPECT_EQ(o.decimalChar, '.');
                         EXPECT_EQ(o.precision, 17u);
                         EXPECT_EQ(o.separator, ";");
                     },
                     kOwn},
                    {"event based", &MakeEventBased,
                     [](const O& o) {
                         // DIAdem options carry an explicit flag beside the zero step; the CSV
                         // options show an event-based stream by the zero step alone.
                         EXPECT_TRUE(o.eventBased);
                         EXPECT_EQ(o.cycleTime, 0);
                     },
                     kOwn},
                });
    AlyFileStoreInfo bad = BuilderStore(FileFormatTag::Diadem);
    // Only zero falls back to the default. A character that is set but not usable as a decimal
    // mark is refused, so the mistake surfaces before a file is written.
    bad.format.diadem.decimalChar = 7;
    EXPECT_EQ(BuildDiademWriterOptions(bad, BuilderLevel()).GetResult().Code(), ErrorCode::InvalidParameter);
}

TEST(ExportWriterOptions, Comtrade) {
    using O = ComtradeFileWriterOptions;
    constexpr std::int64_t kGivenNs = 2000000;  // 500 Hz, not the store's step
    // This builder takes the step as a third argument, so the lambda fits it to the two-argument
    // call in RunCases. The step needs no capture because it is a constant known at compile time.
    auto build = [](const AlyFileStoreInfo& info, const ExportLevel& level) {
        return BuildComtradeWriterOptions(info, level, kGivenNs);
    };
    RunCases<O>(FileFormatTag::Comtrade, build,
                {
                    {"defaults", nullptr,
                     [](const O& o) {
                         EXPECT_EQ(o.DataFileType, kComtradeFloat32);
                         EXPECT_EQ(o.CffMode, 1u);
                         EXPECT_EQ(o.config.stationName, "");
                         EXPECT_EQ(o.config.lineFrequency, 50.0);
                         EXPECT_EQ(o.config.revYear, 1999u);
                         // Two members with nearly the same name hold different numbers: this one
                         // is the whole file, 50 * 3 = 150, while the one inside `settings` stays
                         // at the store's 50.
                         EXPECT_EQ(o.SamplesPerBuffer, 150u);
                         EXPECT_EQ(o.FilesInRingBuffer, 4u);
                         EXPECT_EQ(o.settings.samplesPerBuffer, 50u);
                         // The step given by the caller wins over the store's 10 ms. The cast
                         // keeps both sides of the comparison unsigned.
                         EXPECT_EQ(o.settings.cycleTime, static_cast<std::uint64_t>(kGivenNs));
                         ASSERT_EQ(o.config.rates.size(), 1u);
                         // The rate follows from the given step: 1000000000 / 2000000 = 500
                         // samples per second. The store's own step would give 100.
                         EXPECT_DOUBLE_EQ(o.config.rates[0].samp, 500.0);
                         // Every element an analog channel but the BOOL, a status one.
                         ASSERT_EQ(o.AnalogChannelMap.size(), 4u);
                         // Analog channels keep the order of the elements, Speed, Count, Pair[0],
                         // Pair[1], so index 3 is the array's second element at 12 + 2 = 14.
                         EXPECT_EQ(o.AnalogChannelMap[3].offset, 14u);
                         ASSERT_EQ(o.StatusChannelMap.size(), 1u);
                         EXPECT_EQ(o.StatusChannelMap[0].offset, 16u);
                         // The unit goes into a field of its own here, whereas the MAT options
                         // append it to the channel's name.
                         EXPECT_EQ(o.config.analog[0].uu, "m/s");
                         EXPECT_EQ(o.InputSampleSize, 17u);
                     },
                     kOwn},
                    {"alternative",
                     [](AlyFileStoreInfo& i) {
                         // In order: data file type, CFF mode, station name and line frequency.
                         // ASCII stays ASCII despite the LREAL; only binary records are turned
                         // into FLOAT32 for it.
                         i.format.comtrade = ComtradeFolderOptions{kComtradeAscii, 0, "North", 60};
                     },
                     [](const O& o) {
                         EXPECT_EQ(o.DataFileType, kComtradeAscii);
                         EXPECT_EQ(o.CffMode, 0u);
                         EXPECT_EQ(o.config.stationName, "North");
                         EXPECT_EQ(o.config.lineFrequency, 60.0);
                     },
                     kOwn},
                    {"store of another format: binary, combined", nullptr,
                     [](const O& o) {
                         // The LREAL needs reals: binary records turn FLOAT32.
                         EXPECT_EQ(o.DataFileType, kComtradeFloat32);
                         EXPECT_EQ(o.CffMode, 1u);
                     },
                     FileFormatTag::Mat},
                    {"file time", &MakeFileTime,
                     [](const O& o) {
                         EXPECT_FALSE(o.settings.dcTime);
                         // The caller passes nanoseconds even for a file-time store, and the
                         // builder converts: 2000000 / 100 = 20000 units of 100 ns.
                         EXPECT_EQ(o.settings.cycleTime, static_cast<std::uint64_t>(kGivenNs / 100));
                     },
                     kOwn},
                });
    // Small integers keep the binary records of a store of another format.
    AlyFileStoreInfo other = BuilderStore(FileFormatTag::Mat);
    // A one-byte level without a real, so nothing forces the binary default up to FLOAT32 as the
    // LREAL does in the row above.
    ExportLevel ints{{Cfg::Symbol("Level", TypeId::SINT, 0)}, 1};
    ResultOr<O> binary = BuildComtradeWriterOptions(other, ints, kGivenNs);
    QV_ASSERT_OK(binary);
    EXPECT_EQ(binary.Value().DataFileType, kComtradeBinary);

    AlyFileStoreInfo bad = BuilderStore(FileFormatTag::Comtrade);
    // A type the builder does not accept gives InvalidParameter; it is not quietly replaced by a
    // default.
    bad.format.comtrade.dataFileType = 9;
    EXPECT_EQ(BuildComtradeWriterOptions(bad, BuilderLevel(), kGivenNs).GetResult().Code(),
              ErrorCode::InvalidParameter);
    AlyFileStoreInfo huge = BuilderStore(FileFormatTag::Comtrade);
    // 0x1000000 buffers of 50 samples make 838860800 samples, a count that 32 bits still hold. The
    // refusal thus sets in earlier than a plain overflow of the sample count, so the number used
    // in the CSV test is not the limit here.
    huge.buffersPerFile = 0x1000000;
    EXPECT_EQ(BuildComtradeWriterOptions(huge, BuilderLevel(), kGivenNs).GetResult().Code(),
              ErrorCode::InvalidParameter);
}

// The unit is one of the channel's properties and not a member, so it is looked up by the
// library's own search and the checks do not depend on its position in the list.
std::string UnitOfChannel(const TdmsChannelSetup& c) { return TdmsFindUnit(c.properties); }

TEST(ExportWriterOptions, Tdms) {
    using O = TdmsFileWriterOptions;
    RunCases<O>(
        FileFormatTag::Tdms, &BuildTdmsWriterOptions,
        {
            {"defaults", nullptr,
             [](const O& o) {
                 EXPECT_TRUE(o.stream.interleaved);
                 EXPECT_EQ(o.stream.defaultGroupName, "Data");
                 EXPECT_FALSE(o.stream.eventBased);
                 EXPECT_TRUE(o.stream.dcTime);
                 EXPECT_EQ(o.stream.cycleTime, kStepNs);
                 // A segment holds one buffer, so the 50 is not multiplied by the buffers per
                 // file, which are passed on separately.
                 EXPECT_EQ(o.stream.samplesPerSegment, 50u);
                 EXPECT_EQ(o.stream.sampleSize, 17u);
                 EXPECT_EQ(o.TimeStampFileNames, 1);
                 EXPECT_EQ(o.BuffersPerFile, 3u);
                 EXPECT_EQ(o.FilesInRingBuffer, 4u);
                 EXPECT_EQ(NamesOf(o.stream.channels),
                           (std::vector<std::string>{"Speed", "Count", "Pair[0]", "Pair[1]", "On"}));
                 EXPECT_EQ(o.stream.channels[0].dataType, TdmsTypeCodeOf(TypeId::LREAL));
                 EXPECT_EQ(UnitOfChannel(o.stream.channels[0]), "m/s");
                 // The waveform timing comes first in every channel's properties.
                 ASSERT_FALSE(o.stream.channels[1].properties.empty());
                 EXPECT_EQ(o.stream.channels[1].properties[0].name, "wf_start_time");
             },
             kOwn},
            {"alternative",
             [](AlyFileStoreInfo& i) {
                 TdmsFolderOptions& t = i.format.tdms;
                 // The flag is the inverse of the option it drives: true here makes `interleaved`
                 // false in the check.
                 t.flag = true;
                 t.groupName = "Run";
                 // Of these two properties only Operator survives, because CycleTime is one the
                 // writer produces itself.
                 t.groupProperties = {Cfg::Property(std::string("Operator"), std::string("Ann")),
                                      Cfg::Property(std::string("CycleTime"), std::string("7"))};
                 // Units are matched by symbol name, so their order does not matter. The entry for
                 // Speed replaces the m/s from the level's own properties, and Count gains a unit
                 // it did not have.
                 t.units = {Cfg::Property(std::string("Count"), std::string("pcs")),
                            Cfg::Property(std::string("Speed"), std::string("km/h"))};
                 // UINT codes fit the DINT and INT elements; an I32 does not
                 // tile the 8-byte LREAL, and 0 means the default.
                 t.channelTypes = {{"Count", kTdmsUInt32}, {"Pair", kTdmsUInt16}, {"Speed", kTdmsInt32}, {"On", 0}};
             },
             [](const O& o) {
                 EXPECT_FALSE(o.stream.interleaved);
                 EXPECT_EQ(o.stream.defaultGroupName, "Run");
                 // The writer's own timing properties are not doubled.
                 ASSERT_EQ(o.stream.defaultGroupProperties.size(), 1u);
                 EXPECT_EQ(o.stream.defaultGroupProperties[0].name, "Operator");
                 EXPECT_EQ(o.stream.defaultGroupProperties[0].text, "Ann");
                 EXPECT_EQ(UnitOfChannel(o.stream.channels[0]), "km/h");
                 EXPECT_EQ(UnitOfChannel(o.stream.channels[1]), "pcs");
                 // A type that does not fit is dropped in favour of the symbol's own, and the
                 // build still succeeds.
                 EXPECT_EQ(o.stream.channels[0].dataType, TdmsTypeCodeOf(TypeId::LREAL));
                 EXPECT_EQ(o.stream.channels[1].dataType, kTdmsUInt32);
                 // One entry for the symbol Pair reaches both of its elements.
                 EXPECT_EQ(o.stream.channels[2].dataType, kTdmsUInt16);
                 EXPECT_EQ(o.stream.channels[3].dataType, kTdmsUInt16);
                 EXPECT_EQ(o.stream.channels[4].dataType, TdmsTypeCodeOf(TypeId::BOOL));
                 // Replacement types are as wide as the elements they stand on, 4 bytes for Count
                 // and 2 for each half of Pair, so the sample keeps its 17 bytes.
                 EXPECT_EQ(o.stream.sampleSize, 17u);
             },
             kOwn},
            {"empty group name counts as Data", [](AlyFileStoreInfo& i) { i.format.tdms.groupName.clear(); },
             [](const O& o) { EXPECT_EQ(o.stream.defaultGroupName, "Data"); }, kOwn},
            {"store of another format keeps interleaved Data",
             [](AlyFileStoreInfo& i) {
                 // Both values are set in the TDMS alternative of a CSV store, so neither may show
                 // up in the options.
                 i.format.tdms.flag = true;
                 i.format.tdms.groupName = "Run";
             },
             [](const O& o) {
                 EXPECT_TRUE(o.stream.interleaved);
                 EXPECT_EQ(o.stream.defaultGroupName, "Data");
             },
             FileFormatTag::Csv},
            {"event based", &MakeEventBased,
             [](const O& o) {
                 EXPECT_TRUE(o.stream.eventBased);
                 EXPECT_EQ(o.stream.cycleTime, 0);
             },
             kOwn},
        });
}

}  // namespace
}  // namespace QvMeasSrv::export_writer_options_test
