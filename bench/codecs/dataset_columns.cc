#include "dataset_columns.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace QvMeasSrv::Bench {
namespace {

struct ColumnSpec {
    const char* name;
    TypeId type;
};

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::vector<std::string> SplitCsvLine(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',')
            fields.emplace_back();
        else if (c != '\r')
            fields.back() += c;
    }
    return fields;
}

std::uint64_t Pattern(TypeId type, const char* text) {
    std::uint64_t bits;
    if (type == TypeId::LREAL) {
        const double v = std::strtod(text, nullptr);
        std::memcpy(&bits, &v, 8);
    } else {
        const long long v = std::strtoll(text, nullptr, 10);
        std::memcpy(&bits, &v, 8);
    }
    return bits;
}

bool LoadCsv(const std::string& file, const std::vector<ColumnSpec>& specs, std::vector<DataColumn>& out) {
    std::string text;
    if (!ReadFile(DatasetDirectory() + "/" + file, text))
        return false;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line))
        return false;
    const std::vector<std::string> head = SplitCsvLine(line);
    std::vector<std::size_t> index;
    std::vector<DataColumn> columns;
    for (const ColumnSpec& spec : specs) {
        std::size_t i = 0;
        while (i < head.size() && head[i] != spec.name)
            ++i;
        if (i == head.size())
            return false;
        index.push_back(i);
        columns.push_back(DataColumn{file, spec.name, spec.type, {}});
    }
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = SplitCsvLine(line);
        if (fields.size() < head.size())
            continue;
        for (std::size_t k = 0; k < columns.size(); ++k)
            columns[k].values.push_back(Pattern(columns[k].type, fields[index[k]].c_str()));
    }
    for (DataColumn& c : columns)
        out.push_back(std::move(c));
    return true;
}

// A JSON array of flat objects.
bool LoadJson(const std::string& file, const std::vector<ColumnSpec>& specs, std::vector<DataColumn>& out) {
    std::string text;
    if (!ReadFile(DatasetDirectory() + "/" + file, text))
        return false;
    rapidjson::Document doc;
    // Full precision: the default parse may miss the nearest double in the
    // last bit (15,447 of the flights file's 200,000 "time" values).
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsArray())
        return false;
    std::vector<DataColumn> columns;
    for (const ColumnSpec& spec : specs)
        columns.push_back(DataColumn{file, spec.name, spec.type, {}});
    for (const auto& row : doc.GetArray()) {
        if (!row.IsObject())
            continue;
        for (DataColumn& c : columns) {
            const auto m = row.FindMember(c.name.c_str());
            if (m == row.MemberEnd() || !m->value.IsNumber())
                return false;
            std::uint64_t bits;
            if (c.type == TypeId::LREAL) {
                const double v = m->value.GetDouble();
                std::memcpy(&bits, &v, 8);
            } else {
                const std::int64_t v = m->value.GetInt64();
                std::memcpy(&bits, &v, 8);
            }
            c.values.push_back(bits);
        }
    }
    for (DataColumn& c : columns)
        out.push_back(std::move(c));
    return true;
}

std::vector<DataColumn> Load() {
    std::vector<DataColumn> columns;
    const bool ok =
        LoadCsv("seattle-weather-hourly-normals.csv",
                {{"pressure", TypeId::LREAL}, {"temperature", TypeId::LREAL}, {"wind", TypeId::LREAL}}, columns) &&
        LoadCsv("sp500-2000.csv",
                {{"open", TypeId::LREAL},
                 {"high", TypeId::LREAL},
                 {"low", TypeId::LREAL},
                 {"close", TypeId::LREAL},
                 {"adjclose", TypeId::LREAL},
                 {"volume", TypeId::LINT}},
                columns) &&
        LoadCsv("stocks.csv", {{"price", TypeId::LREAL}}, columns) &&
        LoadCsv("co2-concentration.csv", {{"CO2", TypeId::LREAL}, {"adjusted CO2", TypeId::LREAL}}, columns) &&
        LoadJson("flights-200k.json", {{"delay", TypeId::LINT}, {"distance", TypeId::LINT}, {"time", TypeId::LREAL}},
                 columns);
    if (!ok)
        columns.clear();
    return columns;
}

}  // namespace

std::string DatasetDirectory() {
    if (const char* dir = std::getenv("QV_CODECS_DATA"); dir != nullptr && *dir != '\0')
        return dir;
    return QV_CODECS_DATA_DIR;
}

const std::vector<DataColumn>& DatasetColumns() {
    static const std::vector<DataColumn> columns = Load();
    return columns;
}

std::string DatasetMissingMessage() {
    return "data columns not found in " + DatasetDirectory() +
           " (run scripts/install-npm.sh, or set QV_CODECS_DATA to the vega-datasets data folder)";
}

}  // namespace QvMeasSrv::Bench
