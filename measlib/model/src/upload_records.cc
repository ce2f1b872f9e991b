#include "measlib/foundation/json_numbers.h"
#include "measlib/model/upload_records.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/model/xml_json.h"
#include "symbol_entry_internal.h"

namespace QvMeasSrv {
namespace {

bool HasSymbols(const QvKpw::SymbolAndTypeUpload& upload) { return !upload.SymbolArea().IsEmpty(); }

bool HasTypes(const QvKpw::SymbolAndTypeUpload& upload) { return !upload.DatatypeArea().IsEmpty(); }

// Walks the data-type area: for slot i the entry the i-th raw entry stands
// for (the catalogue's of its name where it lays values out alike).
template <class Store>
Result ConvertTypes(const QvKpw::SymbolAndTypeUpload& source, std::size_t& slots, Store store) {
    const UploadEntryArea area = source.DatatypeArea();
    slots = 0;
    if (area.IsEmpty())
        return Result();
    slots = std::min<std::size_t>(area.count, area.length / QvKpw::kDatatypeEntryHeadSize);
    UploadAreaWalker walker(area);
    for (std::size_t i = 0; i < slots; ++i) {
        const std::uint8_t* raw = walker.Next();
        if (raw == nullptr)
            break;
        const auto* entry = reinterpret_cast<const KpwDatatypeEntry*>(raw);
        QV_TRY_ASSIGN(TypeEntryPtr type, CataloguedOrOwnEntry(entry));
        QV_TRY(store(i, std::move(type)));
    }
    return Result();
}

Result TypeEntriesOf(const QvKpw::SymbolAndTypeUpload& source, std::vector<QvComRef<IQvMeasTypeEntry>>& types) {
    types.clear();
    std::size_t slots = 0;
    const UploadEntryArea area = source.DatatypeArea();
    if (!area.IsEmpty())
        types.resize(std::min<std::size_t>(area.count, area.length / QvKpw::kDatatypeEntryHeadSize));
    return ConvertTypes(source, slots, [&types](std::size_t i, TypeEntryPtr type) {
        types[i] = std::move(type);
        return Result();
    });
}

Result TypeRecordsOf(const QvKpw::SymbolAndTypeUpload& source, std::vector<std::shared_ptr<Cfg::Type>>& types) {
    types.clear();
    std::size_t slots = 0;
    const UploadEntryArea area = source.DatatypeArea();
    if (!area.IsEmpty())
        types.resize(std::min<std::size_t>(area.count, area.length / QvKpw::kDatatypeEntryHeadSize));
    return ConvertTypes(source, slots, [&types](std::size_t i, TypeEntryPtr type) -> Result {
        auto record = std::make_shared<Cfg::Type>();
        if (!record)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate type.", QV_HERE);
        QV_TRY(ReadDatatypeEntry(*record, type->GetEntry()));
        types[i] = std::move(record);
        return Result();
    });
}

Result ParseFailure(const std::string& symbolName, rapidjson::ParseErrorCode code) {
    const char* text = (code >= 1 && code <= 17) ? rapidjson::GetParseError_En(code) : "Unknown error.";
    Result result = Result::FromCodeText(ErrorCode::InvalidFormat, text, QV_HERE);
    result.AddMessage("Failed to parse feature json description for symbol '" + symbolName + "'.", true);
    return result;
}

Result BadDescription(const std::string& symbolName, const char* what) {
    return Result::FromCodeString(ErrorCode::InvalidFormat,
                                  "Feature json description of symbol '" + symbolName + "' " + what, QV_HERE);
}

// The query symbol of one feature described in the comment of `feature`;
// nothing when the comment holds no description.
Result FeatureQuerySymbol(const SymbolEntryView& feature, const UploadEntryArea& dataArea, ITypeResolver* resolver,
                          std::set<std::string>& usedInputs, std::vector<Cfg::QuerySymbol>& out) {
    std::string_view comment = feature.Comment();
    // A leading byte-order mark is no part of the description's shape.
    if (comment.size() >= 3 && std::memcmp(comment.data(), "\xEF\xBB\xBF", 3) == 0)
        comment.remove_prefix(3);
    if (comment.empty() || !CheckJsonText(comment.data(), comment.size()).IsOk())
        return Result();
    const std::string name(feature.Name());
    rapidjson::Document document;
    std::string exactScratch;
    const std::string_view exactText = JsonTextForExactNumbers(comment.data(), comment.size(), exactScratch);
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(exactText.data(),
                                                                                        exactText.size());

    if (document.HasParseError())
        return ParseFailure(name, document.GetParseError());
    if (!document.IsObject())
        return BadDescription(name, "is not an object.");

    Cfg::QuerySymbol query;
    const auto inputs = document.FindMember("Inputs");
    if (inputs != document.MemberEnd()) {
        if (!inputs->value.IsArray())
            return BadDescription(name, "has \"Inputs\" that are not an array.");
        const auto& array = inputs->value.GetArray();
        query.InputSymbols.resize(array.Size());
        for (rapidjson::SizeType k = 0; k < array.Size(); ++k) {
            if (!array[k].IsString())
                return BadDescription(name, "has an input that is not a text.");
            const char* path = array[k].GetString();
            const auto length = static_cast<std::uint32_t>(array[k].GetStringLength());
            QV_TRY_ASSIGN(QvComRef<IQvMeasSymbolEntry> input,
                          FindSymbolEntryByName(dataArea, path, length, resolver, false));
            if (!input) {
                return Result::FromCodeString(ErrorCode::NotFound,
                                              "Input symbol '" + std::string(path, length) + "' of feature '" + name +
                                                  "' not found in the data symbols.",
                                              QV_HERE);
            }
            Result converted = ReadSymbolEntry(query.InputSymbols[k], input->GetEntry());
            if (!converted.IsOk())
                return Result::AddContext(std::move(converted), "Failed to convert symbol.", QV_HERE);
            usedInputs.insert(SymbolEntryNameString(input.Get()));
        }
    }
    const auto oid = document.FindMember("Oid");
    if (oid != document.MemberEnd()) {
        if (!oid->value.IsUint64())
            return BadDescription(name, "has an \"Oid\" that is no unsigned integer.");
        query.FeatureOid = static_cast<std::uint32_t>(oid->value.GetUint64());
    }
    const auto flags = document.FindMember("Flags");
    if (flags != document.MemberEnd()) {
        if (!flags->value.IsUint64())
            return BadDescription(name, "has \"Flags\" that are no unsigned integer.");
        query.Flags = static_cast<std::uint32_t>(flags->value.GetUint64());
    }
    out.push_back(std::move(query));
    return Result();
}

}  // namespace

Result UploadToSymbolsAndTypeEntries(const QvKpw::SymbolAndTypeUpload& upload,
                                     std::vector<QvComRef<IQvMeasTypeEntry>>& types,
                                     std::vector<Cfg::Symbol>& symbols) {
    QV_TRY(TypeEntriesOf(upload, types));
    return UploadToSymbols(upload, symbols);
}

Result UploadToSymbolsAndTypes(const QvKpw::SymbolAndTypeUpload& upload, std::vector<std::shared_ptr<Cfg::Type>>& types,
                               std::vector<Cfg::Symbol>& symbols) {
    QV_TRY(TypeRecordsOf(upload, types));
    return UploadToSymbols(upload, symbols);
}

Result UploadToQuerySymbols(const QvKpw::SymbolAndTypeUpload& data, const QvKpw::SymbolAndTypeUpload& features,
                            std::vector<Cfg::QuerySymbol>& out) {
    out.clear();
    if (!HasSymbols(data))
        return Result();
    const UploadEntryArea dataArea = data.SymbolArea();
    std::set<std::string> usedInputs;
    if (HasSymbols(features)) {
        if (!HasTypes(features))
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload contains no types.", QV_HERE);
        const UploadEntryArea featureTypes = features.DatatypeArea();
        UploadTypeResolver resolver(&featureTypes);
        UploadAreaWalker walker(features.SymbolArea());
        while (const std::uint8_t* raw = walker.Next()) {
            const SymbolEntryView feature(reinterpret_cast<const KpwSymbolEntry*>(raw));
            if (!feature.Valid())
                return Result::FromCodeText(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
            QV_TRY(FeatureQuerySymbol(feature, dataArea, &resolver, usedInputs, out));
        }
    }
    UploadAreaWalker walker(dataArea);
    while (const std::uint8_t* raw = walker.Next()) {
        const auto* entry = reinterpret_cast<const KpwSymbolEntry*>(raw);
        if (usedInputs.count(SymbolEntryNameString(entry)) != 0)
            continue;
        Cfg::QuerySymbol query;
        query.InputSymbols.resize(1);
        Result converted = ReadSymbolEntry(query.InputSymbols.front(), entry);
        if (!converted.IsOk())
            return Result::AddContext(std::move(converted), "Failed to convert symbol.", QV_HERE);
        out.push_back(std::move(query));
    }
    return Result();
}

Result UploadToQuerySymbolsAndTypeEntries(const QvKpw::SymbolAndTypeUpload& data,
                                          const QvKpw::SymbolAndTypeUpload& features,
                                          std::vector<QvComRef<IQvMeasTypeEntry>>& types,
                                          std::vector<Cfg::QuerySymbol>& out) {
    QV_TRY(TypeEntriesOf(features, types));
    return UploadToQuerySymbols(data, features, out);
}

Result UploadToQuerySymbolsAndTypes(const QvKpw::SymbolAndTypeUpload& data, const QvKpw::SymbolAndTypeUpload& features,
                                    std::vector<std::shared_ptr<Cfg::Type>>& types,
                                    std::vector<Cfg::QuerySymbol>& out) {
    QV_TRY(TypeRecordsOf(features, types));
    return UploadToQuerySymbols(data, features, out);
}

ResultOr<QvComRef<IQvMeasSymbolEntry>> FindSymbolEntryByName(const QvKpw::SymbolAndTypeUpload& upload, const char* name,
                                                             std::uint32_t length, ITypeResolver* resolver,
                                                             bool dataAreaOffsets) {
    const UploadEntryArea area = upload.SymbolArea();
    return FindSymbolEntryByName(area, name, length, resolver, dataAreaOffsets);
}

}  // namespace QvMeasSrv
