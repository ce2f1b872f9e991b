// Codec rules, symbol expansion, leaf description, default families and the
// pipeline builders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_expand.h"
#include "measlib/codecs/codec_registry.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::codec_framework_test {
namespace {

// Builds one rule in the form the parser reads: a rule is a member whose name is the rule's name,
// whose type name may narrow it to one type, and whose properties hold the settings as text.
Cfg::MemberInfo Rule(const std::string& name, std::vector<Cfg::Property> properties, const std::string& type = "") {
    Cfg::MemberInfo m;
    m.Name = name;
    m.TypeName = type;
    m.Properties = std::move(properties);
    return m;
}

// Wraps the rules in a type, which is the container that the parser, the uploads and the rules
// files all use. The order of the rules is kept.
Cfg::Type RulesOf(std::vector<Cfg::MemberInfo> members) {
    Cfg::Type t;
    t.MemberInfos = std::move(members);
    return t;
}

TEST(CodecRulesTest, ParsesAndValidatesRules) {
    struct Case {
        std::vector<Cfg::Property> properties;
        const char* message;  // empty: accepted
    };
    // MaskBits 3 with an ErrorBound is accepted while 8 with one is refused, so the conflict check
    // must not go by the mere presence of both properties. Codec names have to match exactly: a
    // lower-case letter or a trailing blank makes them unknown.
    const std::vector<Case> cases = {
        {{{"Codec", "Plain"}, {"MaskBits", "3"}, {"ErrorBound", "0.01"}}, ""},
        {{{"Pattern", "*"}}, "Codec rule 'r' missing 'Codec' property."},
        {{{"Codec", "plain"}}, "Codec rule 'r' has unknown codec 'plain'."},
        {{{"Codec", "Plain "}}, "Codec rule 'r' has unknown codec 'Plain '."},
        {{{"Codec", "Plain"}, {"K", "x"}}, "Codec rule 'r' has invalid K value 'x'."},
        {{{"Codec", "Plain"}, {"ErrorBound", "1"}}, "Codec rule 'r' ErrorBound must be in (0, 1), got '1'."},
        {{{"Codec", "Plain"}, {"ErrorBound", ""}}, "Codec rule 'r' ErrorBound must be in (0, 1), got ''."},
        {{{"Codec", "Plain"}, {"MaskBits", "8"}, {"ErrorBound", "0.5"}},
         "Codec rule 'r' cannot specify both MaskBits and ErrorBound."},
    };
    for (const Case& c : cases) {
        // A new list for each case keeps the rules of an accepted case out of the next one.
        CodecRuleList list;
        const Result r = ParseCodecRules(list, RulesOf({Rule("r", c.properties)}));
        if (*c.message == '\0')
            QV_EXPECT_OK(r) << r.ToString();
        else
            EXPECT_EQ(r.Message(), c.message);
    }
    CodecRuleList list;
    QV_ASSERT_OK(ParseCodecRules(list, RulesOf({Rule("a*b", {{"Codec", "Plain"}, {"MaskBits", "255"}, {"Scale", ""}}),
                                                Rule("c", {{"Codec", "Bool"}, {"MaskBits", "7"}})})));
    // MaskBits are limited to 24, so 255 is accepted and reduced. An empty Scale counts as given
    // and yields 0, unlike an absent one, which yields 1000 as the second rule shows.
    EXPECT_EQ(list.rules[0].MaskBits, 24);
    EXPECT_EQ(list.rules[0].Scale, 0);
    // Without a Pattern property the rule's name is compared literally, so the star in it stands
    // for itself and "axb" does not match.
    EXPECT_TRUE(list.rules[0].Matcher.Matches(std::string("a*b")));
    EXPECT_FALSE(list.rules[0].Matcher.Matches(std::string("axb")));
    // 7 is brought down to the supported step 4, not up, so no more bits are dropped than the rule
    // allows.
    EXPECT_EQ(list.rules[1].MaskBits, 4);
    EXPECT_EQ(list.rules[1].Scale, 1000);

    // Dropping 12 of the 23 fraction bits of a REAL changes a normal value by less than 2^-11 of
    // its size, about 0.0005, which is within 0.001. An LREAL has 52 fraction bits and gets 24,
    // the same upper limit as for MaskBits. A bound of 1.0 lies outside the valid range and masks
    // nothing.
    EXPECT_EQ(MaskBitsFromErrorBound(TypeId::REAL, 0.001), 12);
    EXPECT_EQ(MaskBitsFromErrorBound(TypeId::LREAL, 0.001), 24);
    EXPECT_EQ(MaskBitsFromErrorBound(TypeId::REAL, 1.0), 0);
    EXPECT_EQ(ParseCodecFamily("OversampledFloat"), CodecFamily::OversampledFloat);
    EXPECT_EQ(ParseCodecFamily("Nope"), CodecFamily::None);

    // A type with neither rules nor properties is not plain. The NestedCodec property makes it
    // plain without any rule, and otherwise each rule has to name Plain: a single rule without a
    // codec is enough to say no.
    EXPECT_FALSE(IsPlainCodecRules(Cfg::Type()));
    Cfg::Type nested;
    nested.Properties.emplace_back("NestedCodec", "");
    EXPECT_TRUE(IsPlainCodecRules(nested));
    EXPECT_TRUE(IsPlainCodecRules(RulesOf({Rule("a", {{"Codec", "Plain"}})})));
    EXPECT_FALSE(IsPlainCodecRules(RulesOf({Rule("a", {{"Codec", "Plain"}}), Rule("b", {})})));

    EXPECT_EQ(CodecRulesTypeName(7), "__CodecRules_7__");
    // The middle part may have leading zeros but must be one or more digits; an empty one or a
    // letter in it is refused.
    EXPECT_TRUE(IsCodecRulesTypeName("__CodecRules_007__"));
    EXPECT_FALSE(IsCodecRulesTypeName("__CodecRules___"));
    EXPECT_FALSE(IsCodecRulesTypeName("__CodecRules_1a__"));
}

TEST(CodecRulesTest, RulesTravelInsideUploads) {
    std::vector<Cfg::Symbol> symbols;
    symbols.emplace_back("a", TypeId::DINT, 0);
    // The size 0xFFFFFFFF marks a symbol of dynamic length, which has no fixed place for its
    // content in the sample image. Two such symbols are used so that the order of their buffers
    // can be checked.
    Cfg::Symbol dynamic("text", 0xFFFFFFFFu, 8);
    dynamic.TypeName = "STRING";
    dynamic.TypeId = TypeId::STRING;
    symbols.push_back(dynamic);
    symbols.emplace_back("b", TypeId::REAL, 16);
    Cfg::Symbol second = dynamic;
    second.Name = "more";
    second.IndexOffset = 24;
    symbols.push_back(second);
    // The cast gives the null pointer the resolver's type, which a bare nullptr would not carry.
    ResultOr<QvKpw::SymbolAndTypeUpload> upload = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    QV_ASSERT_OK(upload) << upload.GetResult().ToString();
    EXPECT_FALSE(HasCodecRulesType(*upload));

    std::vector<std::vector<Cfg::Symbol>> buffers;
    QV_ASSERT_OK(RestoreCodecDynamicSymbols(*upload, buffers));
    // One buffer for the fixed image and one for each of the two dynamic symbols, in the order of
    // the symbols. The first keeps four entries, with "text" represented there by the ULINT entry
    // "text$DynInfo".
    ASSERT_EQ(buffers.size(), 3u);
    ASSERT_EQ(buffers[0].size(), 4u);
    EXPECT_EQ(buffers[0][1].Name, "text$DynInfo");
    EXPECT_EQ(buffers[0][1].TypeName, "ULINT");
    EXPECT_EQ(buffers[1][0].Name, "text");
    EXPECT_EQ(buffers[2][0].Name, "more");

    const std::vector<Cfg::Type> rules = {RulesOf({Rule("a", {{"Codec", "LinearInt"}})}),
                                          RulesOf({Rule("x", {{"Codec", "Plain"}})})};
    QvKpw::SymbolAndTypeUpload augmented;
    // The result goes to a separate upload, and the original stays usable. The position in the
    // list becomes the number in the type's name, so number 1 loads the second set of rules and
    // number 2 does not exist.
    QV_ASSERT_OK(AugmentUploadWithCodecRules(*upload, rules, augmented));
    EXPECT_TRUE(HasCodecRulesType(augmented));
    Cfg::Type loaded;
    QV_ASSERT_OK(LoadCodecRulesType(augmented, 1, loaded));
    EXPECT_EQ(loaded.MemberInfos.at(0).Name, "x");
    EXPECT_EQ(LoadCodecRulesType(augmented, 2, loaded).Message(),
              "Codec rules type '__CodecRules_2__' not found in upload.");

    // Augmenting again keeps only the new rules types.
    QvKpw::SymbolAndTypeUpload again;
    // The input already carries two rules types. Afterwards number 0 is the newly given set and
    // number 1 is gone, so old and new sets are never mixed.
    QV_ASSERT_OK(AugmentUploadWithCodecRules(augmented, {rules[1]}, again));
    QV_EXPECT_OK(LoadCodecRulesType(again, 0, loaded));
    EXPECT_EQ(loaded.MemberInfos.at(0).Name, "x");
    EXPECT_FALSE(LoadCodecRulesType(again, 1, loaded).IsOk());
}

TEST(CodecRulesTest, RulesFiles) {
    // The process id in the name keeps test runs that happen at the same time from using each
    // other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_rules_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "rules.json").string();
    // An empty list still makes a complete file, and reading it gives success with no rules, which
    // callers can tell apart from a failed read.
    QV_ASSERT_OK(WriteCodecRulesFile(path, {}));
    ResultOr<std::vector<Cfg::Type>> empty = ReadCodecRulesFile(path);
    QV_ASSERT_OK(empty) << empty.GetResult().ToString();
    EXPECT_TRUE(empty->empty());
    const std::vector<Cfg::Type> rules = {RulesOf({Rule("a", {{"Codec", "LinearInt"}, {"Period", "5"}})})};
    QV_ASSERT_OK(WriteCodecRulesFile(path, rules));
    ResultOr<std::vector<Cfg::Type>> back = ReadCodecRulesFile(path);
    QV_ASSERT_OK(back);
    ASSERT_EQ(back->size(), 1u);
    // The properties must come back with the same names, texts and order; "5" stays text and is
    // not turned into a number.
    EXPECT_EQ((*back)[0].MemberInfos.at(0).Properties, rules[0].MemberInfos[0].Properties);

    // The failures stay distinguishable by code: 0x70C for a file that does not exist, 0x8007 for
    // well-formed JSON without the CodecRules entry, and 0x704 for a path that cannot be written.
    EXPECT_EQ(ReadCodecRulesFile((dir / "none.json").string()).GetResult().Code(), 0x70Cu);
    // Opening with "w" empties the file first, so nothing of the valid rules remains behind the
    // broken text. The array is left unclosed to make a syntax error.
    std::FILE* bad = std::fopen(path.c_str(), "w");
    std::fputs("{\"CodecRules\": [", bad);
    std::fclose(bad);
    EXPECT_FALSE(ReadCodecRulesFile(path).IsOk());
    bad = std::fopen(path.c_str(), "w");
    std::fputs("{\"Other\": []}", bad);
    std::fclose(bad);
    EXPECT_EQ(ReadCodecRulesFile(path).GetResult().Code(), 0x8007u);
    // The directory "no" does not exist, and the writer reports that instead of creating it.
    EXPECT_EQ(WriteCodecRulesFile((dir / "no" / "dir.json").string(), rules).Code(), 0x704u);
    std::filesystem::remove_all(dir);
}

// Types for the expansion: ST_C {x, y: LREAL}, ST_S {a: INT, b: ARRAY [1..3]
// OF REAL, c: ST_C}, U (a union), and an array of ST_C.
class ExpansionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<Cfg::Type> types;
        types.push_back(Struct("ST_C", 16, {Member("x", "LREAL", 0, 8), Member("y", "LREAL", 8, 8)}));
        types.push_back(Array("ARRAY [1..3] OF REAL", "REAL", 4, 1, 3));
        // The total is 32 bytes although the members hold 30: "a" ends at byte 2 and "b" starts at
        // 4. The expansion has to use the stated offsets and must not add up sizes.
        types.push_back(Struct(
            "ST_S", 32,
            {Member("a", "INT", 0, 2), Member("b", "ARRAY [1..3] OF REAL", 4, 12), Member("c", "ST_C", 16, 16)}));
        // Both members start at offset 0, and this overlap is all that marks the type as a union;
        // nothing else in the description says so.
        types.push_back(Struct("U", 8, {Member("i", "DINT", 0, 4), Member("r", "REAL", 0, 4)}));
        types.push_back(Array("ARRAY [1..2] OF ST_C", "ST_C", 16, 1, 2));
        // A structure with a single member also has everything at offset 0, but nothing overlaps.
        // It must be opened, unlike the union.
        types.push_back(Struct("ST_ONE", 4, {Member("only", "DINT", 0, 4)}));
        ResultOr<QvKpw::SymbolAndTypeUpload> upload = BuildTypeUpload(types);
        QV_ASSERT_OK(upload) << upload.GetResult().ToString();
        // The order matters: the area is taken from the upload in its final place, and the
        // resolver is given the address of the area member. Both must stay put for as long as the
        // resolver is used.
        upload_ = std::move(upload).Value();
        area_ = upload_.DatatypeArea();
        resolver_ = std::make_unique<UploadTypeResolver>(&area_);
    }

    static Cfg::MemberInfo Member(const char* name, const char* type, std::uint32_t offset, std::uint32_t size) {
        Cfg::MemberInfo m;
        m.Name = name;
        m.TypeName = type;
        m.Offset = offset;
        m.Size = size;
        return m;
    }
    static Cfg::Type Struct(const char* name, std::uint32_t size, std::vector<Cfg::MemberInfo> members) {
        Cfg::Type t;
        t.Name = name;
        t.Size = size;
        t.MemberInfos = std::move(members);
        return t;
    }
    // The array bounds are passed as lower bound and element count, not as lower and upper bound:
    // [1..3] is 1 and 3, and its size is 4 * 3 = 12 bytes.
    static Cfg::Type Array(const char* name, const char* element, std::uint32_t elementSize, std::int32_t lower,
                           std::uint32_t count) {
        Cfg::Type t;
        t.Name = name;
        t.BaseTypeName = element;
        t.Size = elementSize * count;
        t.ArrayInfos.emplace_back(lower, count);
        return t;
    }
    // The size comes before the offset. Only the type name is set here; the expansion has to find
    // the TypeId, which a test checks on its first leaf.
    static Cfg::Symbol Sym(const char* name, const char* type, std::uint32_t size, std::uint32_t offset) {
        Cfg::Symbol s(name, size, offset);
        s.TypeName = type;
        return s;
    }
    // The flag makes the size count bits instead of bytes. The position is given as one bit number
    // and split: bit 4 is byte 0, bit 4, and bit 32 is byte 4, bit 0.
    static Cfg::Symbol Bit(const char* name, std::uint32_t bitOffset, std::uint32_t bits = 1) {
        Cfg::Symbol s(name, bits, 0);
        s.TypeName = "BIT";
        s.Flags = Cfg::kSymbolFlagBitSized;
        QV_EXPECT_OK(StoreMemoryOffset(s, MemorySize::FromBytes(bitOffset / 8, bitOffset % 8), -1, true, true));
        return s;
    }
    // Turns each leaf into name:type@offset/size, with offset and size in bytes, so that a whole
    // expansion can be compared as one list and a failure shows all of it.
    std::vector<std::string> Names(const std::vector<Cfg::Symbol>& leaves) {
        std::vector<std::string> out;
        for (const Cfg::Symbol& s : leaves)
            out.push_back(s.Name + ":" + s.TypeName + "@" + std::to_string(GetSymbolMemoryOffset(s).bytes) + "/" +
                          std::to_string(SymbolMemorySize(s).bytes));
        return out;
    }

    // The resolver points to the area, which was taken from the upload. Members are destroyed in
    // reverse order of declaration, so the resolver goes first and never outlives what it refers
    // to.
    QvKpw::SymbolAndTypeUpload upload_;
    UploadEntryArea area_;
    std::unique_ptr<UploadTypeResolver> resolver_;
};

TEST_F(ExpansionTest, OpensStructuresAndArraysOfStructures) {
    std::vector<Cfg::Symbol> symbols = {Sym("s", "ST_S", 32, 0), Sym("arr", "ARRAY [1..2] OF ST_C", 32, 32),
                                        Sym("u", "U", 8, 64), Sym("one", "ST_ONE", 4, 72), Sym("w", "NOTYPE", 4, 76)};
    std::vector<Cfg::Symbol> leaves;
    QV_ASSERT_OK(ExpandSymbols(symbols.data(), symbols.size(), resolver_.get(), leaves));
    // An array of simple elements stays one leaf, while an array of structures is opened with
    // indices from 0 although its lower bound is 1. Offsets add up on the way down: arr[1].y is 32
    // + 16 + 8 = 56. The union and the unknown type pass through whole.
    EXPECT_EQ(Names(leaves), (std::vector<std::string>{
                                 "s.a:INT@0/2", "s.b:ARRAY [1..3] OF REAL@4/12", "s.c.x:LREAL@16/8", "s.c.y:LREAL@24/8",
                                 "arr[0].x:LREAL@32/8", "arr[0].y:LREAL@40/8", "arr[1].x:LREAL@48/8",
                                 "arr[1].y:LREAL@56/8", "u:U@64/8", "one.only:DINT@72/4", "w:NOTYPE@76/4"}));
    EXPECT_EQ(leaves[0].TypeId, TypeId::INT);
}

TEST_F(ExpansionTest, PointersAndBits) {
    // A pointer becomes an unsigned integer as wide as the symbol, 8 bytes or 4, whatever it
    // points to.
    std::vector<Cfg::Symbol> symbols = {Sym("p", "POINTER TO INT", 8, 0), Sym("q", "POINTER TO INT", 4, 8)};
    std::vector<Cfg::Symbol> leaves;
    QV_ASSERT_OK(ExpandSymbols(symbols.data(), symbols.size(), resolver_.get(), leaves));
    EXPECT_EQ(Names(leaves), (std::vector<std::string>{"p:ULINT@0/8", "q:UDINT@8/4"}));

    std::vector<Cfg::Symbol> bits = {Bit("b0", 0), Bit("b1", 1), Bit("b2", 2)};
    // The same output vector is used again without clearing, and only the new leaves are expected,
    // so the expansion has to replace its content. Three bits in one byte become a single USINT
    // leaf that carries the name of the first.
    QV_ASSERT_OK(ExpandSymbols(bits.data(), bits.size(), nullptr, leaves));
    EXPECT_EQ(Names(leaves), (std::vector<std::string>{"b0:USINT@0/1"}));

    // Nine bits reach into a second byte, so the leaf grows to a two-byte UINT.
    std::vector<Cfg::Symbol> nine = {Bit("n", 0, 9)};
    QV_ASSERT_OK(ExpandSymbols(nine.data(), nine.size(), nullptr, leaves));
    EXPECT_EQ(Names(leaves), (std::vector<std::string>{"n:UINT@0/2"}));

    // 70 bits from byte 4 on take nine bytes. No integer type covers that, so 64 bits go to a
    // ULINT at 4 and the remaining 6 to a USINT at 12, whose name gets the suffix _1.
    std::vector<Cfg::Symbol> seventy = {Bit("x", 32, 70)};
    QV_ASSERT_OK(ExpandSymbols(seventy.data(), seventy.size(), nullptr, leaves));
    EXPECT_EQ(Names(leaves), (std::vector<std::string>{"x:ULINT@4/8", "x_1:USINT@12/1"}));

    // Neither symbol starts at bit 0 of the byte. They still share one leaf, but here it carries
    // the name of the later symbol.
    std::vector<Cfg::Symbol> shared = {Bit("first", 3), Bit("second", 4)};
    QV_ASSERT_OK(ExpandSymbols(shared.data(), shared.size(), nullptr, leaves));
    EXPECT_EQ(Names(leaves), (std::vector<std::string>{"second:USINT@0/1"}));

    // Only symbols flagged as bit-sized may start inside a byte. This one starts at bit 4 without
    // the flag and is refused with an error, not rounded to a byte.
    Cfg::Symbol unaligned = Sym("two", "INT", 2, 0);
    QV_ASSERT_OK(StoreMemoryOffset(unaligned, MemorySize::FromBytes(0, 4), -1, true, true));
    EXPECT_EQ(ExpandSymbols(&unaligned, 1, nullptr, leaves).Message(),
              "Byte-sized symbol 'two' has non-byte-aligned offset.");
}

TEST_F(ExpansionTest, DescribesLeavesAndPicksDefaults) {
    struct Case {
        Cfg::Symbol leaf;
        CodecFamily family;
    };
    Cfg::Symbol lreal("v", TypeId::LREAL, 0);
    // Three symbols of the same type get different families by name alone. "machineState" and
    // "lastErr" are taken as status values; "Terra" also contains the letters "err", but not as a
    // word of its own, and must stay an ordinary integer.
    Cfg::Symbol state("machineState", TypeId::INT, 0);
    Cfg::Symbol lastErr("lastErr", TypeId::INT, 0);
    Cfg::Symbol terra("Terra", TypeId::INT, 0);
    Cfg::Symbol flag("f", TypeId::BOOL, 0);
    // STRING(10) takes 11 bytes, because the terminating zero is part of the size.
    Cfg::Symbol text = Sym("t", "STRING(10)", 11, 0);
    Cfg::Symbol object = Sym("o", "SOMETHING", 20, 0);
    const std::vector<Case> cases = {{lreal, CodecFamily::SmoothFloat}, {state, CodecFamily::StatusInt},
                                     {lastErr, CodecFamily::StatusInt}, {terra, CodecFamily::SmoothInt},
                                     {flag, CodecFamily::Bool},         {text, CodecFamily::String},
                                     {object, CodecFamily::Plain}};
    for (const Case& c : cases) {
        const CodecLeafInfo info = DescribeCodecLeaf(c.leaf, resolver_.get());
        EXPECT_EQ(DefaultCodecFamily(info, c.leaf.Name), c.family) << c.leaf.Name;
    }
    const CodecLeafInfo array = DescribeCodecLeaf(Sym("b", "ARRAY [1..3] OF REAL", 12, 0), resolver_.get());
    // An array is described by its element: 12 bytes become three channels of four bytes. A string
    // is treated likewise, as 11 channels of one byte.
    EXPECT_EQ(array.elementType, TypeId::REAL);
    EXPECT_EQ(array.channels, 3u);
    EXPECT_EQ(array.elementSize, 4);
    const CodecLeafInfo stringLeaf = DescribeCodecLeaf(text, resolver_.get());
    EXPECT_EQ(stringLeaf.channels, 11u);
    EXPECT_EQ(stringLeaf.elementSize, 1);
}

TEST_F(ExpansionTest, BuildersShareStagesAndReportFailures) {
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("c1", TypeId::DINT, 8), Cfg::Symbol("c2", TypeId::DINT, 12),
                                        Cfg::Symbol("f", TypeId::BOOL, 16), Cfg::Symbol("u", TypeId::USINT, 17)};
    CodecRuleList rules;
    // The rule "any" has a pattern that matches each name, but its type DINT limits it to c1 and
    // c2. So "f" still reaches the Bool rule listed after it.
    QV_ASSERT_OK(ParseCodecRules(rules, RulesOf({Rule("u", {{"Codec", "StatusInt"}}),
                                                 Rule("any", {{"Pattern", "*"}, {"Codec", "LinearInt"}}, "DINT"),
                                                 Rule("f", {{"Codec", "Bool"}})})));
    CodecEncoderSet set;
    QV_ASSERT_OK(BuildEncoderPipelinesForSymbols(rules, symbols.data(), symbols.size(), resolver_.get(), set));
    // Time stage, one LinearInt stage shared by c1 and c2, the Bool stage for f
    // and the Bool stage for u (StatusInt family, its own key).
    EXPECT_EQ(set.Stages().size(), 4u);
    // Slot 0 is the time stamp and the symbols follow in their order, so slots 1 and 2 are c1 and
    // c2. They have separate slots but point to the same stage.
    EXPECT_EQ(set.Slots().size(), 5u);
    EXPECT_EQ(set.Slots()[1].stage, set.Slots()[2].stage);
    // A batch of zero samples is refused, and the refusal leaves the set usable: the next call
    // with a valid size succeeds.
    EXPECT_TRUE(set.Prepare(0) == false);
    EXPECT_TRUE(set.Prepare(64));

    CodecRuleList boolOnUsint;
    QV_ASSERT_OK(ParseCodecRules(boolOnUsint, RulesOf({Rule("u", {{"Codec", "Bool"}})})));
    CodecEncoderSet refused;
    const Cfg::Symbol usint("u", TypeId::USINT, 0);
    // Both sides refuse the same pair of type and family, but only the encoder's message ends with
    // the family number. Callers that compare texts depend on this difference.
    EXPECT_EQ(BuildEncoderPipelines(boolOnUsint, &usint, 1, nullptr, refused).Message(),
              "Symbol 'u' type 'USINT' is incompatible with codec family '16'.");
    CodecDecoderSet refusedDecoder;
    EXPECT_EQ(BuildDecoderPipelines(boolOnUsint, &usint, 1, nullptr, refusedDecoder).Message(),
              "Symbol 'u' type 'USINT' is incompatible with codec family.");

    // A combination without a stage (a fixed-point scale that is no power
    // of ten up to 1000000) fails registration on both sides.
    CodecRuleList missing;
    // The scale 500 passes the parser; the failure comes only when the stage is looked up, which
    // is why parsing is expected to succeed here.
    QV_ASSERT_OK(ParseCodecRules(missing, RulesOf({Rule("x", {{"Codec", "QuantizedFloat"}, {"Scale", "500"}})})));
    const Cfg::Symbol real("x", TypeId::REAL, 0);
    CodecEncoderSet noStage;
    EXPECT_EQ(BuildEncoderPipelines(missing, &real, 1, nullptr, noStage).Message(),
              "Failed to register encoder pipeline for symbol 'x'.");
    CodecDecoderSet noDecoderStage;
    EXPECT_EQ(BuildDecoderPipelines(missing, &real, 1, nullptr, noDecoderStage).Message(),
              "Failed to register decoder pipeline for symbol 'x'.");

    // No leaves: the time slot and its stage alone, and the set prepares.
    CodecEncoderSet empty;
    QV_ASSERT_OK(BuildEncoderPipelines(rules, nullptr, 0, nullptr, empty));
    EXPECT_EQ(empty.Stages().size(), 1u);
    EXPECT_TRUE(empty.Prepare(64));
}

TEST_F(ExpansionTest, SetFactoriesGenerateRulesAndDecoderSlots) {
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("f", TypeId::BOOL, 8), Sym("t", "STRING(79)", 80, 9)};
    std::unique_ptr<CodecEncoderSet> encoder;
    Cfg::Type used;
    // No rules are passed in, so the builder generates one for each symbol and returns them in
    // "used". A batch size of 0 asks for the default.
    QV_ASSERT_OK(BuildEncoderSet(symbols.data(), symbols.size(), resolver_.get(), nullptr, encoder, used, 0, 0));
    EXPECT_EQ(encoder->BatchSize(), kDefaultCodecBatchSize);
    ASSERT_EQ(used.MemberInfos.size(), 2u);
    std::unique_ptr<CodecDecoderSet> decoder;
    // The decoder is built from the rules the encoder reported, not from defaults of its own; both
    // sides have to work from the same rules to agree on the stages.
    QV_ASSERT_OK(BuildDecoderSet(symbols.data(), symbols.size(), resolver_.get(), used, decoder, 0));
    const CodecSlot& text = decoder->Slots().back();
    // The decoder's slot describes the string by its width of 80 bytes and one channel, unlike the
    // leaf description, which counts each byte as a channel.
    EXPECT_EQ(text.channels, 1);
    EXPECT_EQ(text.elementSize, 16);
    EXPECT_EQ(text.byteWidth, 80u);

    // The default family of plain integers (SmoothInt) is served by the
    // NoisyInt stages.
    std::vector<Cfg::Symbol> integers = {Cfg::Symbol("n", TypeId::DINT, 8)};
    std::unique_ptr<CodecEncoderSet> smooth;
    QV_ASSERT_OK(BuildEncoderSet(integers.data(), 1, resolver_.get(), nullptr, smooth, used, 0, 0));
    CodecEncoderSet noisy;
    PushNoisyIntEncoder(noisy, TypeId::DINT, CodecVariant::Single);
    // The built set has the time stage in front, so its integer stage is number 1, while the set
    // filled by hand has it as number 0. Equal ops pointers show that both use the same
    // implementation.
    EXPECT_EQ(smooth->Stages()[1].ops, noisy.Stages()[0].ops);

    // Wide images get shorter default batches, so that a batch's values stay
    // within kCodecBatchBytes, but never shorter than kMinCodecBatchSize.
    std::vector<Cfg::Symbol> wide = {Sym("text", "STRING(59999)", 60000, 8)};
    std::unique_ptr<CodecEncoderSet> wideSet;
    QV_ASSERT_OK(BuildEncoderSet(wide.data(), 1, resolver_.get(), nullptr, wideSet, used, 0, 0));
    // The image is 60008 bytes: the string of 60000 after the 8 bytes in front of it.
    EXPECT_EQ(wideSet->BatchSize(), kCodecBatchBytes / 60008);
    // An asked batch is taken up to what every reader decodes (16 MiB of
    // decoded values), and refused beyond, naming the limit.
    std::unique_ptr<CodecEncoderSet> asked;
    // With a limit of 16 MiB this is 16777216 / 60024 = 279.5, cut to 279 samples. 280 would need
    // 16806720 bytes and exceed the limit, so the next call asks for just that.
    const std::uint64_t most = kAlyMinDecodedBatchBytes / (60008 + 16);
    QV_ASSERT_OK(BuildEncoderSet(wide.data(), 1, resolver_.get(), nullptr, asked, used, 0, most));
    EXPECT_EQ(asked->BatchSize(), most);
    const Result refused =
        BuildEncoderSet(wide.data(), 1, resolver_.get(), nullptr, asked, used, 0, static_cast<std::uint32_t>(most + 1));
    EXPECT_EQ(refused.Code(), ErrorCode::InvalidParameter);
    EXPECT_NE(refused.ToString().find("at most " + std::to_string(most) + " samples"), std::string::npos)
        << refused.ToString();
    // The middle rows fit a budget of 8 MiB: divided by 8193 it gives 1023.9, cut to 1023, and by
    // 100000 it gives 83.9, cut to 83. At 1000000 the quotient of 8 would fall below the minimum,
    // so the minimum applies. A size of 0 gives the default.
    const std::pair<std::uint64_t, std::uint32_t> batches[] = {{0, kDefaultCodecBatchSize},
                                                               {8, kDefaultCodecBatchSize},
                                                               {8192, kDefaultCodecBatchSize},
                                                               {8193, 1023},
                                                               {100000, 83},
                                                               {1000000, kMinCodecBatchSize}};
    for (const auto& [bytes, batch] : batches)
        EXPECT_EQ(DefaultCodecBatchSize(bytes), batch) << bytes;
}

TEST(CodecSetTest, StageLimitAndWriterOverflow) {
    // Leaves that differ only in Scale get stages of their own; the 256th
    // stage (index 255) cannot be added.
    std::vector<Cfg::Symbol> leaves;
    std::vector<Cfg::MemberInfo> members;
    for (int i = 0; i < 256; ++i) {
        const std::string name = "v" + std::to_string(i);
        leaves.emplace_back(name, TypeId::DINT, static_cast<std::uint32_t>(8 + 4 * i));
        // Scales from 1 to 256 make each rule different. With equal scales all leaves would share
        // one stage and the limit would never be reached.
        members.push_back(Rule(name, {{"Codec", "Plain"}, {"Scale", std::to_string(i + 1)}}));
    }
    CodecRuleList rules;
    QV_ASSERT_OK(ParseCodecRules(rules, RulesOf(members)));
    CodecEncoderSet set;
    // The time stage takes index 0, so 254 leaves fill the indices up to 254. One more leaf, v254,
    // would need index 255 and fails by name.
    EXPECT_EQ(BuildEncoderPipelines(rules, leaves.data(), 254, nullptr, set).Message(), "");
    CodecEncoderSet full;
    EXPECT_EQ(BuildEncoderPipelines(rules, leaves.data(), 255, nullptr, full).Message(),
              "Failed to register encoder pipeline for symbol 'v254'.");

    // Two slots of one stage: consecutive states and value blocks.
    CodecEncoderSet shared;
    QV_ASSERT_OK(BuildEncoderPipelines(rules, leaves.data(), 1, nullptr, shared));
    const CodecSlot extra{12, 1, 4, shared.Slots()[1].stage, 0, {}};
    // The slot is added before Prepare, because Prepare lays out the states and value blocks for
    // the slots known at that moment.
    shared.AddSlot(extra);
    ASSERT_TRUE(shared.Prepare(16));
    const auto& work = shared.WorkList();
    ASSERT_EQ(work.size(), 3u);
    // The state pointers are untyped, so they are cast to bytes before subtracting. The distance
    // must be exactly one state size, without a gap.
    EXPECT_EQ(static_cast<std::uint8_t*>(work[2].state) - static_cast<std::uint8_t*>(work[1].state),
              work[1].stage->stateSize);
    // Each block holds a whole batch for one slot: 16 samples of 4 bytes.
    EXPECT_EQ(work[2].values - work[1].values, 16 * 4);

    // The bit writer keeps bits it has no room for as pending and flags them.
    std::uint8_t out[4] = {};
    BitStreamWriter writer(out, 4);
    // Four of the twelve bytes fill the buffer and the other eight fill the 64-bit accumulator to
    // the last bit. Nothing is lost yet, so the flag may only rise when the flush finds no room.
    for (int i = 0; i < 12; ++i)
        writer.WriteByte(static_cast<std::uint8_t>(i));
    EXPECT_FALSE(writer.overflow);  // 64 bits still pending
    writer.FlushPending();
    EXPECT_TRUE(writer.overflow);
    writer.WriteByte(1);  // a 65th pending bit cannot be kept
    EXPECT_TRUE(writer.overflow);
    // Assigning a new writer is what clears the overflow flag, the length and the pending bits
    // before the next check.
    writer = BitStreamWriter(out, 4);
    writer.WriteBits(0x1234, 16);
    writer.WriteBits(0x5, 3);
    // 16 + 3 = 19 bits are padded with zeros to 24, which makes three bytes: 34 12 05, with the
    // low byte of 0x1234 first.
    writer.AlignToByte();
    writer.FlushPending();
    EXPECT_FALSE(writer.overflow);
    EXPECT_EQ(writer.length, 3u);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[2], 0x05);
}

}  // namespace
}  // namespace QvMeasSrv::codec_framework_test
