#include "measlib/model/builtin_types.h"

#include "measlib/foundation/rt_interfaces.h"

#include <string>

#include "measlib/model/type_builders.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace {

constexpr GUID kImageGuid = MakeGuid("10669322-9d59-4518-aacb-53ed249d4a8a");

Cfg::Type Plain(const char* name, TypeId id, const GUID& guid, std::uint32_t size, const char* base = "",
                std::uint32_t flags = 0) {
    Cfg::Type t;
    t.Id = id;
    t.TypeGuid = guid;
    t.Flags = flags;
    t.Size = size;
    t.Name = name;
    t.BaseTypeName = base;
    return t;
}

Cfg::Type BitArray(const char* name, std::uint8_t code, std::uint32_t bits) {
    Cfg::Type t = Plain(name, TypeId::OBJECT, BuiltinTypeGuid(code), bits, "BIT", Cfg::kTypeFlagBitSized);
    t.ArrayInfos.emplace_back(0, bits);
    return t;
}

Cfg::MemberInfo Member(const char* name, TypeId id, const GUID& guid, std::uint32_t size, std::uint32_t offset,
                       const std::string& typeName) {
    Cfg::MemberInfo m;
    m.Id = id;
    m.TypeGuid = guid;
    m.Size = size;
    m.Offset = offset;
    m.Name = name;
    m.TypeName = typeName;
    return m;
}

// A parameter of the direction flags; Size and AlignSize those of the TypeId,
// or both the given size.
Cfg::ParamInfo Param(std::uint32_t flags, const char* name, TypeId id, const char* typeName, std::uint32_t size = 0,
                     std::uint32_t lengthIs = 0) {
    Cfg::ParamInfo p(id, TypeIdToGuid(id));
    p.Flags = flags;
    p.Name = name;
    p.TypeName = typeName;
    if (size != 0)
        p.SetSize(size, size);
    p.LengthIs = lengthIs;
    return p;
}

// A method returning HRESULT.
Cfg::MethodInfo HResultMethod(std::uint32_t vtableIndex, const char* name, std::vector<Cfg::ParamInfo> params = {}) {
    Cfg::MethodInfo m(TypeId::DINT, TypeIdToGuid(TypeId::DINT));
    m.TypeName = "HRESULT";
    m.VTableIndex = vtableIndex;
    m.Name = name;
    m.ParamInfos = std::move(params);
    return m;
}

Cfg::MethodInfo ULongMethod(std::uint32_t vtableIndex, const char* name) {
    Cfg::MethodInfo m(TypeId::UDINT, TypeIdToGuid(TypeId::UDINT));
    m.TypeName = "ULONG";
    m.VTableIndex = vtableIndex;
    m.Name = name;
    return m;
}

// An interface: Id OBJECT, Size 8, and (unless `category` is null) the
// property "Category" with the name without its leading "I".
Cfg::Type Interface(const char* name, const GUID& guid, const char* base, bool category = true) {
    Cfg::Type t = Plain(name, TypeId::OBJECT, guid, 8, base);
    if (category)
        t.Properties.emplace_back(std::string("Category"), std::string(name + 1));
    return t;
}

Cfg::Type EnumType(const char* name, TypeId id, std::uint32_t size, const GUID& guid, const char* base,
                   std::vector<Cfg::EnumInfo> values) {
    Cfg::Type t = Plain(name, id, guid, size, base);
    t.EnumInfos = std::move(values);
    return t;
}

Cfg::Type ByteImage(const char* stem, const char* category, std::uint32_t maxSize) {
    Cfg::Type t;
    t.Id = TypeId::OBJECT;
    t.BaseTypeName = "BYTE";
    t.Size = maxSize;
    t.Name = stem;
    if (maxSize != 0xFFFFFFFFu)
        t.Name += std::to_string(maxSize);
    t.ArrayInfos.emplace_back(0, maxSize);
    t.Properties.emplace_back(std::string("Category"), std::string(category));
    if (maxSize != 0xFFFFFFFFu)
        t.Properties.emplace_back(std::string("MaxSize"), std::to_string(maxSize));
    return t;
}

constexpr GUID kEventSeverityGuid = MakeGuid("b57d3f4a-0836-49b0-81c3-bed5f4817ec9");
constexpr GUID kEventEntryFlagsGuid = MakeGuid("eb67fe92-fbb1-4149-a2d5-ddfe2efa568c");

}  // namespace

const std::vector<std::string>& BasicTypeNames() {
    static const std::vector<std::string> names = {
        "SINT",  "INT8",  "INT",    "INT16",   "DINT",     "INT32", "LINT",   "INT64", "BYTE",   "USINT",  "UINT8",
        "UINT",  "WORD",  "UINT16", "UDINT",   "OQVID",    "DWORD", "UINT32", "ULINT", "LWORD",  "UINT64", "REAL",
        "FLOAT", "LREAL", "DOUBLE", "COMPLEX", "LCOMPLEX", "BOOL",  "CHAR",   "WCHAR", "STRING", "WSTRING"};
    return names;
}

Cfg::Type MakeGuidType() {
    Cfg::Type t = Plain("GUID", TypeId::OBJECT, BuiltinTypeGuid(0x21), 16);
    const Cfg::Type data4 = MakeBasicArrayType(TypeId::USINT, 8);
    t.MemberInfos.push_back(Member("Data1", TypeId::UDINT, BuiltinTypeGuid(0x07), 4, 0, "DWORD"));
    t.MemberInfos.push_back(Member("Data2", TypeId::UINT, BuiltinTypeGuid(0x04), 2, 4, "WORD"));
    t.MemberInfos.push_back(Member("Data3", TypeId::UINT, BuiltinTypeGuid(0x04), 2, 6, "WORD"));
    t.MemberInfos.push_back(Member("Data4", data4.Id, data4.TypeGuid, data4.Size, 8, data4.Name));
    return t;
}

Cfg::Type MakeIQvUnknownType() {
    Cfg::Type t = Plain("IQvUnknown", TypeId::OBJECT, kIidIQvUnknown, 8, "PVOID");
    Cfg::ParamInfo riid = Param(Cfg::kParamIn, "riid", TypeId::OBJECT, "GUID");
    riid.SetSize(16, 8);
    Cfg::ParamInfo ppv = Param(Cfg::kParamOut, "ppvObject", TypeId::OBJECT, "POINTER TO PVOID", 8);
    t.MethodInfos.push_back(ULongMethod(0, "QvAddRef"));
    t.MethodInfos.push_back(HResultMethod(1, "QvQueryInterface", {riid, ppv}));
    t.MethodInfos.push_back(ULongMethod(2, "QvRelease"));
    return t;
}

Cfg::Type BuiltinTypeDescriptor(std::uint32_t row) {
    switch (row) {
        case 1: return MakeObjectType();
        case 2: return MakeMapType();
        case 3: return MakeGuidType();
        case 4: return MakeListType();
        case 5: return MakeDictType();
        case 6: return MakeRegexType();
        case 7: return MakeTimerType();
        case 8: return MakeStatusType();
        case 9: return MakeCallableType();
        case 10: return MakeInterfaceType();
        case 11: return Plain("PVOID", TypeId::OBJECT, BuiltinTypeGuid(0x18), 8);
        case 12: return Plain("UXINT", TypeId::UDINT, BuiltinTypeGuid(0x72), 8);
        case 13: return Plain("XINT", TypeId::DINT, BuiltinTypeGuid(0x71), 8);
        case 14: return Plain("IMAGE", TypeId::OBJECT, kImageGuid, 0);
        case 15: return MakeIQvUnknownType();
        case 16: return Plain("BIT", TypeId::OBJECT, BuiltinTypeGuid(0x10), 1, "", Cfg::kTypeFlagBitSized);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
        case 23: {
            const std::uint32_t bits = row - 15;  // BIT2 ... BIT8
            const std::string name = "BIT" + std::to_string(bits);
            return Plain(name.c_str(), TypeId::OBJECT, BuiltinTypeGuid(static_cast<std::uint8_t>(0x0f + bits)), bits,
                         "", Cfg::kTypeFlagBitSized);
        }
        case 24: return BitArray("BITARR4", 0x31, 4);
        case 25: return BitArray("BITARR8", 0x32, 8);
        case 26: return BitArray("BITARR16", 0x33, 16);
        case 27: return BitArray("BITARR32", 0x34, 32);
        case 28: return MakeBasicArrayType(TypeId::USINT, 8);
        case 29: return Plain("DCTIME", TypeId::LINT, BuiltinTypeGuid(0x47), 8, "LINT");
        case 30: return Plain("FILETIME", TypeId::LINT, BuiltinTypeGuid(0x46), 8, "LINT");
        case 31: return Plain("LDT", TypeId::LINT, BuiltinTypeGuid(0x54), 8);
        case 32: return Plain("LTOD", TypeId::LINT, BuiltinTypeGuid(0x53), 8);
        case 33: return Plain("LDATE", TypeId::LINT, BuiltinTypeGuid(0x52), 8);
        case 34: return Plain("LDATE_AND_TIME", TypeId::LINT, BuiltinTypeGuid(0x56), 8);
        case 35: return Plain("LTIME_OF_DAY", TypeId::LINT, BuiltinTypeGuid(0x55), 8);
        case 36: return Plain("DT", TypeId::UDINT, BuiltinTypeGuid(0x4c), 4);
        case 37: return Plain("TOD", TypeId::UDINT, BuiltinTypeGuid(0x4a), 4);
        case 38: return Plain("DATE", TypeId::UDINT, BuiltinTypeGuid(0x49), 4);
        case 39: return Plain("DATE_AND_TIME", TypeId::UDINT, BuiltinTypeGuid(0x4d), 4);
        case 40: return Plain("TIME_OF_DAY", TypeId::UDINT, BuiltinTypeGuid(0x4b), 4);
        default: return Cfg::Type();
    }
}

// --- descriptors the catalogue does not register ------------------------------------------

Cfg::Type MakeIQvComObjectType() {
    return Interface("IQvComObject", MakeGuid("00000012-0000-0000-e000-000000000064"), "IQvUnknown", false);
}

Cfg::Type MakeIQvVnImageBaseType() {
    Cfg::Type t = Interface("IQvVnImageBase", MakeGuid("a78d28d9-f618-4d35-8fb8-162ce7c7f8eb"), "IQvUnknown", false);
    t.MethodInfos.push_back(HResultMethod(3, "GetImageSize", {Param(2, "nSize", TypeId::ULINT, "ULONGLONG")}));
    t.MethodInfos.push_back(HResultMethod(4, "GetWidth", {Param(2, "nWidth", TypeId::UDINT, "ULONG")}));
    t.MethodInfos.push_back(HResultMethod(5, "GetHeight", {Param(2, "nHeight", TypeId::UDINT, "ULONG")}));
    t.MethodInfos.push_back(HResultMethod(6, "GetXPadding", {Param(2, "nXPadding", TypeId::UINT, "USHORT")}));
    t.MethodInfos.push_back(HResultMethod(7, "GetYPadding", {Param(2, "nYPadding", TypeId::UINT, "USHORT")}));
    return t;
}

Cfg::Type MakeIQvVnImageType() {
    Cfg::Type t = Interface("IQvVnImage", MakeGuid("70d42c6d-6f4e-4719-8b29-2883d5d59b1c"), "IQvVnImageBase", false);
    t.MethodInfos.push_back(
        HResultMethod(8, "Init", {Param(1, "ipImageBase", TypeId::OBJECT, "POINTER TO IQvVnImageBase", 8)}));
    t.MethodInfos.push_back(HResultMethod(
        9, "GetRowPointer",
        {Param(1, "nRowIndex", TypeId::UDINT, "ULONG"), Param(2, "ppRow", TypeId::OBJECT, "POINTER TO PVOID", 8)}));
    t.MethodInfos.push_back(
        HResultMethod(10, "ReleaseRowPointer", {Param(1, "ppRow", TypeId::OBJECT, "POINTER TO PVOID", 8)}));
    return t;
}

Cfg::Type MakeIQvVnDisplayableImageType() {
    Cfg::Type t =
        Interface("IQvVnDisplayableImage", MakeGuid("6766d7f3-3908-4d4c-8a3b-39ed7c3ec1e2"), "IQvUnknown", false);
    for (const char* category :
         {"QvVnDisplayableImage", "QvVnBitmapExportRpcUnlocked", "QvVnBitmapExportNotification",
          "QvVnTiffExportRpcUnlocked", "QvVnTiffExportNotification", "QvSerializableNotification"}) {
        t.Properties.emplace_back(std::string("Category"), std::string(category));
    }
    for (const char* related : {"{48da88b5-7b23-4bd4-921b-d39483f1d3ba}", "{733357a0-aa2a-4242-b876-c2b34feef1f8}",
                                "{cfc0ce0b-0521-4d65-85c4-f774cbdd1bc7}", "{dfdcfa99-94ee-4c66-a05e-96cc78fb1641}",
                                "{0edd1f90-35e9-4368-8ed9-ef04662e5e31}"}) {
        t.Properties.emplace_back(std::string("RelatedType"), std::string(related));
    }
    return t;
}

Cfg::Type MakeIQvVnTiffExportType() {
    return Interface("IQvVnTiffExport", MakeGuid("0e607acc-a0d9-498a-ab3f-133d124e9ad8"), "IQvUnknown");
}

Cfg::Type MakeIQvVnBitmapExportType() {
    return Interface("IQvVnBitmapExport", MakeGuid("500e63a9-3202-40bd-9395-a71a6ca83da4"), "IQvUnknown");
}

Cfg::Type MakeIQvVnTiffExportRpcUnlockedType() {
    return Interface("IQvVnTiffExportRpcUnlocked", MakeGuid("cfc0ce0b-0521-4d65-85c4-f774cbdd1bc7"), "IQvVnTiffExport");
}

Cfg::Type MakeIQvVnBitmapExportRpcUnlockedType() {
    return Interface("IQvVnBitmapExportRpcUnlocked", MakeGuid("48da88b5-7b23-4bd4-921b-d39483f1d3ba"),
                     "IQvVnBitmapExport");
}

Cfg::Type MakeIQvSerializableNotificationType() {
    Cfg::Type t =
        Interface("IQvSerializableNotification", MakeGuid("0edd1f90-35e9-4368-8ed9-ef04662e5e31"), "IQvUnknown");
    t.MethodInfos.push_back(
        HResultMethod(3, "GetComparisonValue", {Param(6, "nComparisonValue", TypeId::LINT, "LINT")}));
    t.MethodInfos.push_back(HResultMethod(
        4, "SerializeRpcUnlocked",
        {Param(7, "nBufferSize", TypeId::ULINT, "ULINT"), Param(6, "pDestBuffer", TypeId::OBJECT, "PVOID", 1, 1)}));
    return t;
}

Cfg::Type MakeIQvVnTiffExportNotificationType() {
    Cfg::Type t =
        Interface("IQvVnTiffExportNotification", MakeGuid("dfdcfa99-94ee-4c66-a05e-96cc78fb1641"), "IQvUnknown");
    t.MethodInfos.push_back(HResultMethod(3, "GetTimestamp", {Param(6, "nTimestamp", TypeId::LINT, "LINT")}));
    t.MethodInfos.push_back(HResultMethod(
        4, "GetTiffImageRpcUnlocked",
        {Param(7, "nTiffSize", TypeId::ULINT, "ULINT"), Param(6, "pDestBuffer", TypeId::OBJECT, "PVOID", 1, 1)}));
    return t;
}

Cfg::Type MakeIQvVnBitmapExportNotificationType() {
    Cfg::Type t =
        Interface("IQvVnBitmapExportNotification", MakeGuid("733357a0-aa2a-4242-b876-c2b34feef1f8"), "IQvUnknown");
    t.MethodInfos.push_back(HResultMethod(3, "GetTimestamp", {Param(6, "nTimestamp", TypeId::LINT, "LINT")}));
    t.MethodInfos.push_back(HResultMethod(
        4, "GetBitmapImageRpcUnlocked",
        {Param(7, "nBitmapSize", TypeId::ULINT, "ULINT"), Param(6, "pDestBuffer", TypeId::OBJECT, "PVOID", 1, 1),
         Param(7, "nBitmapWidth", TypeId::UDINT, "UDINT"), Param(7, "nBitmapHeight", TypeId::UDINT, "UDINT")}));
    return t;
}

Cfg::Type MakeIQvVnImageTimestampsType() {
    return Interface("IQvVnImageTimestamps", MakeGuid("4edf085d-8f59-46f6-b170-52e95254b04a"), "IQvUnknown");
}

Cfg::Type MakeQvEventTypeType() {
    return EnumType("QvEventType", TypeId::INT, 2, MakeGuid("d12e7fb5-17aa-426e-9b82-e253ae65dc47"), "INT",
                    {{"Message", 0}, {"Alarm", 1}});
}

Cfg::Type MakeQvEventSeverityType() {
    return EnumType("QvEventSeverity", TypeId::INT, 2, kEventSeverityGuid, "INT",
                    {{"Verbose", 0}, {"Info", 1}, {"Warning", 2}, {"Error", 3}, {"Critical", 4}});
}

Cfg::Type MakeQvEventEntryFlagsType() {
    return EnumType("QvEventEntryFlags", TypeId::USINT, 1, kEventEntryFlagsGuid, "BYTE",
                    {{"None", 0}, {"WithConfirmation", 1}});
}

Cfg::Type MakeQvEventConfirmationStateType() {
    return EnumType(
        "QvEventConfirmationState", TypeId::INT, 2, MakeGuid("944726b1-a958-40a6-b97d-51a67664c20e"), "INT",
        {{"NotSupported", 0}, {"NotRequired", 1}, {"WaitForConfirmation", 2}, {"Confirmed", 3}, {"Reset", 4}});
}

Cfg::Type MakeQvEventEntryType() {
    Cfg::Type t = Plain("QvEventEntry", TypeId::OBJECT, MakeGuid("6925e8d1-edca-47dd-b80c-a6329a85d63d"), 24);
    t.MemberInfos.push_back(Member("uuidEventClass", TypeId::OBJECT, BuiltinTypeGuid(0x21), 16, 0, "GUID"));
    t.MemberInfos.push_back(Member("nEventId", TypeId::UDINT, BuiltinTypeGuid(0x08), 4, 16, "UDINT"));
    t.MemberInfos.push_back(Member("eSeverity", TypeId::INT, kEventSeverityGuid, 2, 20, "QvEventSeverity"));
    t.MemberInfos.push_back(Member("eFlags", TypeId::USINT, kEventEntryFlagsGuid, 1, 22, "QvEventEntryFlags"));
    return t;
}

Cfg::Type MakeVisionImageObjectType(std::uint32_t maxSize) {
    return ByteImage("ImageObject", "QvVisionImageObject", maxSize);
}
Cfg::Type MakeVisionImageTiffType(std::uint32_t maxSize) {
    return ByteImage("TiffImage", "QvVisionImageTiff", maxSize);
}
Cfg::Type MakeVisionImageBmpType(std::uint32_t maxSize) { return ByteImage("ByteImage", "QvVisionImageBmp", maxSize); }

}  // namespace QvMeasSrv
