// The stream records and the checks of a caller's upload shared by the open
// functions of the file and memory-file exports.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "capi/upload_builder.h"
#include "codec_upload.h"
#include "measlib/api/stream_options.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using capi_test::UploadBuilder;
using Testing::CodecUpload;

QvKpw::SymbolAndTypeUpload Copy(const std::vector<std::uint8_t>& bytes) {
    auto upload = CopyCallerUpload(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    QV_EXPECT_OK(upload) << upload.GetResult().ToString();
    return std::move(upload).Value();
}

TEST(StreamOptions, SettingsFromTheRecord) {
    QvQuantix_StreamOptions options{};
    options.dcTime = 1;
    options.versionMajor = 0x101;
    options.versionMinor = 3;
    options.dataSize = 24;
    options.cycleTime = 0xFFFFFFFFu;
    options.buffersPerFile = 4;
    options.samplesPerBuffer = 100;
    options.compWidth = 33;
    options.uncompressedInterval = 7;
    const AlyStreamSettings settings = StreamOptionsToSettings(options);
    EXPECT_TRUE(settings.dcTime);
    EXPECT_EQ(settings.versionMajor, 1);
    EXPECT_EQ(settings.versionMinor, 3);
    EXPECT_EQ(settings.dataSize, 24u);
    EXPECT_EQ(settings.cycleTime, 0xFFFFFFFFll) << "widened, not sign-extended";
    EXPECT_EQ(settings.samplesPerBuffer, 400u);
    EXPECT_EQ(settings.CompWidth, 32u);
    EXPECT_EQ(settings.uncompressedInterval, 7u);

    const std::pair<std::uint32_t, std::uint32_t> widths[] = {{0, 0},   {1, 1},   {3, 2},   {4, 4},   {15, 8},
                                                              {16, 16}, {63, 32}, {64, 64}, {100, 64}};
    for (const auto& [given, rounded] : widths)
        EXPECT_EQ(RoundCompressionWidth(given), rounded) << given;
}

TEST(StreamOptions, TimeConversionsAtTheBoundary) {
    EXPECT_EQ(ApiFileTimeToDcTime(125911584000000000), 0);
    EXPECT_EQ(ApiFileTimeToDcTime(125911584000000001), 100);
    EXPECT_EQ(ApiDcTimeToFileTime(0), 125911584000000000);
    EXPECT_EQ(ApiDcTimeToFileTime(199), 125911584000000001);
    EXPECT_EQ(ApiDcTimeToFileTime(-199), 125911583999999999) << "truncated toward zero";
    // A stored file time comes back as the file time of its DC time, also
    // where that wraps.
    constexpr std::int64_t kEpoch = 125911584000000000;
    constexpr std::int64_t kSpan = INT64_MAX / 100;
    for (const std::int64_t t : {kEpoch, kEpoch + 1, kEpoch - 1, std::int64_t{133485408000000000}, kEpoch + kSpan,
                                 kEpoch - kSpan, kEpoch + kSpan + 1, kEpoch - kSpan - 1, kEpoch + kSpan + 77,
                                 kEpoch - kSpan - 77, std::int64_t{0}, INT64_MIN, INT64_MAX}) {
        EXPECT_EQ(ApiStoredFileTime(t), ApiDcTimeToFileTime(ApiFileTimeToDcTime(t))) << t;
    }
    EXPECT_EQ(ApiStoredFileTime(kEpoch + kSpan), kEpoch + kSpan);
    EXPECT_NE(ApiStoredFileTime(kEpoch + kSpan + 1), kEpoch + kSpan + 1) << "its DC time wraps";
}

TEST(UploadChecks, ImageSizeFromOffsetsAndSizes) {
    struct Case {
        const char* what;
        UploadBuilder upload;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"two byte symbols",
         UploadBuilder().Symbol("a", "DINT", 10, 4, 3).Symbol("b", "LREAL", 2, 8, 5).Type("DINT", 4, 3), 14},
        {"bit offset", UploadBuilder().Symbol("b", "BIT3", 0xC000000D, 3, 33, true).Type("DINT", 4, 3), 2},
        {"byte offset in the low bits", UploadBuilder().Symbol("c", "DINT", 0x80000010, 4, 3).Type("DINT", 4, 3), 20},
        {"saturated", UploadBuilder().Symbol("d", "DINT", 0xFFFFFFF0u & 0x7FFFFFFF, 0xFFFFFFF0u, 3).Type("DINT", 4, 3),
         0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        const auto upload = Copy(c.upload.Build());
        std::vector<Cfg::Symbol> symbols;
        auto size = UploadImageDataSize(upload, &symbols);
        QV_ASSERT_OK(size) << c.what;
        EXPECT_EQ(size.Value(), c.size) << c.what;
        EXPECT_FALSE(symbols.empty());
    }
}

TEST(UploadChecks, RefusedUploads) {
    EXPECT_EQ(CopyCallerUpload(nullptr, 100).GetResult().Message(), "No symbol upload is provided.");
    const auto bytes = UploadBuilder().Symbol("a", "DINT", 0, 4, 3).Type("DINT", 4, 3).Build();
    EXPECT_EQ(CopyCallerUpload(bytes.data(), 63).GetResult().Message(), "No symbol upload is provided.");
    EXPECT_EQ(CopyCallerUpload(bytes.data(), static_cast<std::uint32_t>(bytes.size() - 1)).GetResult().Message(),
              "Symbol upload is larger than its given size.");

    EXPECT_EQ(CheckUploadHasSymbolsAndTypes(Copy(UploadBuilder().Type("DINT", 4, 3).Build())).Message(),
              "Symbol upload contains no symbols.");
    EXPECT_EQ(CheckUploadHasSymbolsAndTypes(Copy(UploadBuilder().Symbol("a", "DINT", 0, 4, 3).Build())).Message(),
              "Symbol upload contains no data types.");
}

TEST(UploadChecks, DataTypesAreResolvedOrRegistered) {
    // "DINT" is catalogued; a type of the upload's own is registered from its
    // entry; an entry without a name is skipped.
    const auto upload = Copy(UploadBuilder()
                                 .Symbol("a", "DINT", 0, 4, 3)
                                 .Type("DINT", 4, 3)
                                 .Type("", 4, 3)
                                 .Type("ApiTestOwnType", 8, 5)
                                 .Build());
    std::vector<TypeEntryPtr> entries;
    QV_ASSERT_OK(ResolveUploadDataTypes(upload, &entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0]);
    EXPECT_TRUE(entries[1]);
}

// The codecs of the rules in the upload a store builds from the resolved
// entries, as the open of a store for writing builds it.
std::vector<std::string> StoreCodecs(const QvKpw::SymbolAndTypeUpload& upload) {
    std::vector<TypeEntryPtr> entries;
    QV_EXPECT_OK(ResolveUploadDataTypes(upload, &entries));
    std::vector<Cfg::Symbol> symbols;
    QV_EXPECT_OK(UploadImageDataSize(upload, &symbols));
    auto built = BuildSymbolUpload(symbols, entries);
    QV_EXPECT_OK(built);
    Cfg::Type rules;
    QV_EXPECT_OK(LoadCodecRulesType(*built, 0, rules));
    std::vector<std::string> codecs;
    for (const Cfg::MemberInfo& member : rules.MemberInfos) {
        const Cfg::Property* codec = Cfg::FindProperty(member.Properties, "Codec");
        codecs.push_back(member.Name + "=" + (codec != nullptr ? codec->Value : ""));
    }
    return codecs;
}

TEST(UploadChecks, EveryStreamKeepsItsOwnCodecRules) {
    // Every stream names its rules "__CodecRules_0__": a stream opened after
    // another must keep the rules its upload gives, in either order.
    const auto linear = CodecUpload("LinearInt", "SmoothFloat");
    const auto noisy = CodecUpload("NoisyInt", "NoisyFloat");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(StoreCodecs(linear), (std::vector<std::string>{"counter=LinearInt", "value=SmoothFloat"}));
        EXPECT_EQ(StoreCodecs(noisy), (std::vector<std::string>{"counter=NoisyInt", "value=NoisyFloat"}));
    }
    EXPECT_FALSE(ResolveType(CodecRulesTypeName(0).c_str(), nullptr)) << "no stream's rules in the catalogue";
}

// A struct "ApiTestMotor" of a DINT and a REAL at the given places, and an
// upload of one symbol of it.
QvKpw::SymbolAndTypeUpload MotorUpload(std::uint32_t speedOffset, std::uint32_t torqueOffset) {
    Cfg::Type motor;
    motor.Id = TypeId::OBJECT;
    motor.Name = "ApiTestMotor";
    motor.Size = 8;
    for (const auto& [name, id, offset] :
         {std::tuple{"speed", TypeId::DINT, speedOffset}, std::tuple{"torque", TypeId::REAL, torqueOffset}}) {
        Cfg::MemberInfo member;
        member.Id = id;
        member.TypeGuid = TypeIdToGuid(id);
        member.Name = name;
        member.TypeName = id == TypeId::DINT ? "DINT" : "REAL";
        member.Offset = offset;
        member.Size = 4;
        motor.MemberInfos.push_back(member);
    }
    auto upload = BuildSymbolUpload({Cfg::Symbol("m", motor, 0)}, std::vector<Cfg::Type>{motor});
    QV_EXPECT_OK(upload);
    return std::move(*upload);
}

// "name@offset" of every member of the resolved "ApiTestMotor".
std::vector<std::string> ResolvedMotorLayout(const QvKpw::SymbolAndTypeUpload& upload) {
    std::vector<TypeEntryPtr> entries;
    QV_EXPECT_OK(ResolveUploadDataTypes(upload, &entries));
    std::vector<std::string> layout;
    for (const TypeEntryPtr& entry : entries) {
        Cfg::Type type;
        QV_EXPECT_OK(ReadDatatypeEntry(type, entry->GetEntry()));
        if (type.Name != "ApiTestMotor")
            continue;
        for (const Cfg::MemberInfo& member : type.MemberInfos)
            layout.push_back(member.Name + "@" + std::to_string(member.Offset));
    }
    return layout;
}

TEST(UploadChecks, ATypeLaidOutOtherwiseUnderTheSameNameKeepsItsOwnLayout) {
    // A program (or its next version) whose "ApiTestMotor" swaps its members
    // after another one's was catalogued: its values lie where its own
    // upload says, not where the catalogued type has them.
    const auto first = MotorUpload(0, 4);
    const auto swapped = MotorUpload(4, 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ResolvedMotorLayout(first), (std::vector<std::string>{"speed@0", "torque@4"}));
        EXPECT_EQ(ResolvedMotorLayout(swapped), (std::vector<std::string>{"speed@4", "torque@0"}));
    }
    // The same layout again is the catalogued entry itself.
    std::vector<TypeEntryPtr> entries;
    QV_ASSERT_OK(ResolveUploadDataTypes(first, &entries));
    const TypeEntryPtr catalogued = ResolveType("ApiTestMotor", nullptr);
    ASSERT_TRUE(catalogued);
    bool found = false;
    for (const TypeEntryPtr& entry : entries)
        found = found || entry.Get() == catalogued.Get();
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace QvMeasSrv
