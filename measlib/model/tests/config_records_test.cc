// Configuration records, property lists, attribute names, basic types and the
// derived type builders.
#include "measlib/model/config_records.h"

#include <gtest/gtest.h>

#include "measlib/model/type_builders.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {
namespace {

std::vector<std::string> Names(const Cfg::PropertyList& list) {
    std::vector<std::string> names;
    for (const Cfg::Property& p : list)
        names.push_back(p.Name + "=" + p.Value);
    return names;
}

TEST(PropertyLists, SetFindRemove) {
    Cfg::PropertyList list;
    Cfg::SetProperty(list, Cfg::Property("", "x"));
    EXPECT_TRUE(list.empty());
    Cfg::SetProperty(list, Cfg::Property("A", "1"), false);
    Cfg::SetProperty(list, Cfg::Property("B", "2"), false);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"B=2", "A=1"}));
    Cfg::SetProperty(list, Cfg::Property("A", "changed"), true, false);
    EXPECT_EQ(Cfg::FindProperty(list, "A")->Value, "1");
    Cfg::SetProperty(list, Cfg::Property("A", "3"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"B=2", "A=3"}));

    Cfg::PropertyList appended;
    Cfg::SetProperty(appended, Cfg::Property("A", "1"));
    Cfg::SetProperty(appended, Cfg::Property("B", "2"));
    EXPECT_EQ(Names(appended), (std::vector<std::string>{"A=1", "B=2"}));

    Cfg::PropertyList dup = {Cfg::Property("X", "1"), Cfg::Property("Y", "2"), Cfg::Property("X", "3"),
                             Cfg::Property("Z", "4")};
    EXPECT_EQ(Cfg::FindProperty(dup, "X")->Value, "1");  // the first wins
    Cfg::RemoveProperty(dup, "X");
    EXPECT_EQ(Names(dup), (std::vector<std::string>{"Y=2", "Z=4"}));
    Cfg::RemoveProperty(dup, nullptr);
    Cfg::RemoveProperty(dup, "");
    EXPECT_EQ(dup.size(), 2u);
    EXPECT_EQ(Cfg::FindProperty(dup, "y"), nullptr);  // case matters
    EXPECT_EQ(Cfg::Property("n", static_cast<const char*>(nullptr)).Value, "");
}

TEST(AttributeNames, Classes) {
    EXPECT_EQ(ClassifyAttributeName("MaxSize"), AttributeNameClass::Symbol);
    EXPECT_EQ(ClassifyAttributeName("maxsize"), AttributeNameClass::User);
    EXPECT_EQ(ClassifyAttributeName("HostVrlPort"), AttributeNameClass::Configuration);
    EXPECT_EQ(ClassifyAttributeName("ClockTimezone"), AttributeNameClass::Configuration);
    EXPECT_EQ(ClassifyAttributeName("MaxSize", 3), AttributeNameClass::User);
    EXPECT_EQ(ClassifyAttributeName(nullptr), AttributeNameClass::User);
    EXPECT_EQ(ClassifyAttributeName("Unit"), AttributeNameClass::User);
}

TEST(TypeRecords, BasicTypesAndPredicates) {
    Cfg::Type complex;
    MakeBasicType(complex, "COMPLEX");
    EXPECT_EQ(complex.Id, TypeId::COMPLEX);
    EXPECT_EQ(complex.Size, 8u);
    ASSERT_EQ(complex.MemberInfos.size(), 2u);
    EXPECT_EQ(complex.MemberInfos[0].Name, "re");
    EXPECT_EQ(complex.MemberInfos[1].Offset, 4u);
    EXPECT_EQ(complex.MemberInfos[1].TypeName, "REAL");
    Cfg::Type lcomplex;
    MakeBasicType(lcomplex, "LCOMPLEX");
    EXPECT_EQ(lcomplex.Size, 16u);
    EXPECT_EQ(lcomplex.MemberInfos[1].Offset, 8u);

    Cfg::Type sized;
    MakeBasicType(sized, "STRING(80)");
    EXPECT_EQ(sized.Name, "STRING");
    EXPECT_EQ(sized.Size, 0xFFFFFFFFu);
    EXPECT_EQ(sized.BaseTypeName, "CHAR");
    Cfg::Type word;
    MakeBasicType(word, "WORD");
    EXPECT_EQ(word.Id, TypeId::UINT);
    EXPECT_EQ(word.TypeGuid, BuiltinTypeGuid(0x04));
    EXPECT_EQ(word.Size, 2u);

    Cfg::Type t;
    t.Name = "STRING(10)";
    EXPECT_TRUE(t.IsString());
    t.Name = "MYSTRING(5)";
    EXPECT_TRUE(t.IsString());
    t.Name = "WSTRING(10)";
    EXPECT_FALSE(t.IsString());
    EXPECT_TRUE(t.IsWString());
    t.Name = "WSTRINGS";
    EXPECT_FALSE(t.IsWString());

    const Cfg::Symbol symbol("s", Cfg::Type(), 0);
    EXPECT_EQ(symbol.Flags, 0u);
    const Cfg::Symbol scalar("v", TypeId::LREAL, 16);
    EXPECT_EQ(scalar.Flags, Cfg::kSymbolFlagGuidValid);
    EXPECT_EQ(scalar.Size, 8u);
    EXPECT_EQ(scalar.IndexOffset, 16u);
    EXPECT_EQ(scalar.IndexGroup, 0xFFFFFFFFu);
    EXPECT_EQ(Cfg::Symbol::Invalid().Name, std::string("\x01__INVALID__\x01"));
    EXPECT_EQ(Cfg::Type::Invalid().Properties.size(), 1u);
}

TEST(TypeRecords, MethodsAndParameters) {
    const Cfg::ParamInfo text(TypeId::STRING);
    EXPECT_EQ(text.Size, 0xFFFFFFFFu);
    EXPECT_EQ(text.AlignSize, 8u);
    Cfg::MethodInfo method(TypeId::LREAL);
    method.AddParam(TypeId::INT, "a").AddOutParam(TypeId::INT, nullptr).AddEllipsis();
    EXPECT_EQ(method.ParamInfos[0].Flags, Cfg::kParamIn);
    EXPECT_EQ(method.ParamInfos[1].Name, "?");
    EXPECT_EQ(method.ParamInfos[1].Flags, Cfg::kParamOut);
    EXPECT_TRUE(method.IsVariadic());
    EXPECT_EQ(method.FixedParamCount(), 2u);
    EXPECT_EQ(method.MaxParamCount(), 0xFFFFFFFFu);
    EXPECT_EQ(Cfg::ParamInfo::InOut(1).Flags, 7u);
}

struct ArrayCase {
    Cfg::Type type;
    const char* name;
    std::uint32_t size;
};

TEST(TypeBuilders, NamesAndSizes) {
    const ArrayCase cases[] = {
        {MakeArrayType("LREAL", 8, 2, 3, 4), "ARRAY [0..2,0..3] OF LREAL", 96},
        {MakeArrayType("SINT", 1, 2, 3, 0xFFFFFFFF), "ARRAY [0..2,*] OF SINT", 0xFFFFFFFF},
        {MakeArrayType("BOOL", 1, 1), "ARRAY [0..0] OF BOOL", 1},
        {MakeArrayType("INT", 2, 0), "ARRAY [0..4294967295] OF INT", 0},
        {MakeArrayType("LREAL", 8, 2, 0x20000000, 2), "ARRAY [0..536870911,0..1] OF LREAL", 0xFFFFFFFF},
        {MakeArrayType(TypeId::STRING, 1, 10), "ARRAY [0..9] OF STRING", 10},
        {MakeBasicArrayType(TypeId::USINT, 8), "ARRAY [0..7] OF USINT", 8},
        {MakeBasicArrayType(TypeId::LREAL, 0xFFFFFFFF), "ARRAY [*] OF LREAL", 0xFFFFFFFF},
        {MakeStringType(80), "STRING(80)", 81},
        {MakeStringType(0), "STRING(0)", 1},
        {MakeWStringType(0), "WSTRING(0)", 2},
        {MakeStringType(-1), "STRING", 0xFFFFFFFF},
        {MakePointerType(TypeId::LREAL), "POINTER TO LREAL", 8},
        {MakePointerType(TypeIdFromByte(99)), "POINTER TO OBJECT", 8},
        {MakeReferenceType("MyStruct"), "REFERENCE TO MyStruct", 8},
    };
    for (const ArrayCase& c : cases) {
        EXPECT_EQ(c.type.Name, c.name);
        EXPECT_EQ(c.type.Size, c.size) << c.name;
    }
    const Cfg::Type array = MakeArrayType("LREAL", 8, 2, 3, 4);
    EXPECT_EQ(array.Id, TypeId::OBJECT);
    EXPECT_EQ(array.BaseTypeName, "LREAL");
    EXPECT_EQ(array.ArrayInfos, (std::vector<Cfg::ArrayInfo>{{0, 3}, {0, 4}}));
    EXPECT_EQ(MakePointerType("X").Flags, Cfg::kTypeFlagReference);
    EXPECT_EQ(MakeStringType(-1).TypeGuid, kStringTypeGuid);
    EXPECT_EQ(MakeStringType(5).TypeGuid, kZeroGuid);
}

TEST(TypeBuilders, NothingToDescribeGivesTheEmptyDescription) {
    const Cfg::Type empty[] = {MakeArrayType("", 4, 1, 3), MakeArrayType("INT", 0, 1, 3), MakeArrayType("INT", 2, 0, 3),
                               MakePointerType(""), MakeReferenceType(static_cast<const char*>(nullptr)),
                               // Sizes that do not fit 32 bits are refused rather than wrapped.
                               MakeBasicArrayType(TypeId::LREAL, 0x20000000), MakeWStringType(0x7FFFFFFF),
                               MakeStringType(-2)};
    for (const Cfg::Type& t : empty) {
        EXPECT_TRUE(t.Name.empty()) << t.Name;
        EXPECT_EQ(t.Id, TypeId::None);
    }
    const std::uint32_t four[4] = {1, 2, 3, 4};
    EXPECT_TRUE(MakeArrayType("INT", 2, 4, four).Name.empty());
    // An array of elements without a fixed size has no fixed size either.
    EXPECT_EQ(MakeBasicArrayType(TypeId::OBJECT, 3).Size, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace QvMeasSrv
