#include "measlib/foundation/json_numbers.h"
#include "measlib/sequences/seq_services.h"

#include <string_view>
#include <string>
#include <rapidjson/document.h>

#include <algorithm>
#include <memory>
#include <new>
#include <mutex>

#include "measlib/features/feature_provider.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/query_symbols.h"
#include "measlib/objects/object_server.h"
#include "measlib/query/aggregation_windows.h"
#include "measlib/query/data_transforms.h"
#include "measlib/sequences/seq_configs.h"

namespace QvMeasSrv {

namespace {

// The unit's two services, made on first use and released at process exit.
struct SequenceServices {
    std::once_flag serverOnce;
    QvComPtr<IQvComObjectServer> server;
    std::once_flag providerOnce;
    std::unique_ptr<FeatureProvider> provider;

    ~SequenceServices() {
        provider.reset();
        server.Reset();
    }
};

SequenceServices& Services() {
    static SequenceServices services;
    return services;
}

Result UnknownRule(const std::string& name) {
    return Result::FromCodeString(ErrorCode::InvalidParameter, "Unknown aggregation rule: " + name, QV_HERE);
}

template <class Record, class Member>
ResultOr<std::string> LoadPath(Record record, const char* name, const char* text, std::size_t length, Member path) {
    Result loaded = LoadConfigFromJson(record, name, text, length, 0);
    if (!loaded.IsOk())
        return loaded;
    return std::move(record.*path);
}

}  // namespace

IQvComObjectServer* GetSequenceObjectServer() {
    SequenceServices& s = Services();
    std::call_once(s.serverOnce, [&s] { s.server = ObjectServer::Create(); });
    IQvComObjectServer* server = s.server.Get();
    if (server != nullptr)
        server->QvAddRef();
    return server;
}

FeatureProvider* GetSequenceFeatureProvider() {
    SequenceServices& s = Services();
    std::call_once(s.providerOnce, [&s] {
        IQvComObjectServer* server = GetSequenceObjectServer();
        s.provider = std::make_unique<FeatureProvider>(server);
        if (server != nullptr)
            server->QvRelease();
    });
    return s.provider.get();
}

ResultOr<std::uint32_t> ParseAggregationRule(const char* name, std::size_t length) {
    const std::string text(name != nullptr ? name : "", name != nullptr ? length : 0);
    if (text.empty())
        return UnknownRule(text);
    ResultOr<std::uint32_t> op = AggregationOpFromName(text.data(), text.size());
    if (!op.IsOk())
        return UnknownRule(text);
    return op;
}

Result ParseAggregationRules(const std::string& text, std::vector<std::uint32_t>& rules) {
    std::size_t start = 0;
    const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    for (unsigned char b : bom) {
        if (start < text.size() && static_cast<unsigned char>(text[start]) == b)
            ++start;
    }
    rapidjson::Document document;
    // The rule list is a flat array: a deep text is no rule list and is
    // split as a comma list instead (nesting never reaches the parser).
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (char c : text) {
        if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    bool parsed = false;
    if (deepest <= 32) {
        std::string exactScratch;
        const std::string_view exactText =
            JsonTextForExactNumbers(text.data() + start, text.size() - start, exactScratch);
        document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());

        parsed = !document.HasParseError();
    }
    if (parsed && document.IsArray()) {
        for (const rapidjson::Value& element : document.GetArray()) {
            if (!element.IsString())
                return Result::FromCodeText(ErrorCode::InvalidParameter,
                                            "Aggregation rule array element is not a string.", QV_HERE);
            QV_TRY_ASSIGN(const std::uint32_t rule,
                          ParseAggregationRule(element.GetString(), element.GetStringLength()));
            rules.push_back(rule);
        }
    } else {
        std::size_t at = 0;
        while (at <= text.size()) {
            std::size_t comma = text.find(',', at);
            if (comma == std::string::npos)
                comma = text.size();
            std::size_t first = at;
            std::size_t last = comma;
            while (first < last && text[first] == ' ')
                ++first;
            while (last > first && text[last - 1] == ' ')
                --last;
            if (last > first) {
                QV_TRY_ASSIGN(const std::uint32_t rule, ParseAggregationRule(text.data() + first, last - first));
                rules.push_back(rule);
            }
            at = comma + 1;
        }
    }
    if (rules.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "No aggregation rules specified.", QV_HERE);
    return Result();
}

void AddDefaultDiffPairs(const DatasetLayout& inputs, DiffConfig& diff) {
    if (!diff.Pairs.empty() || inputs.size() < 2)
        return;
    for (std::size_t k = 0; 2 * k + 1 < inputs.size(); ++k) {
        DiffPair pair;
        pair.LeftSymbol = inputs[2 * k].symbol.Name;
        pair.RightSymbol = inputs[2 * k + 1].symbol.Name;
        pair.OutputSymbol = inputs[2 * k].symbol.Name + "_diff";
        diff.Pairs.push_back(std::move(pair));
    }
}

ResultOr<SampleTransformFn> CompileTransformExpression(const std::string& expression, const DatasetLayout& inputs,
                                                       DatasetLayout& outputs) {
    Cfg::TransformConfig config;
    config.Kind = Cfg::TransformKind::Script;
    config.Script = expression;
    config.Scale = 1.0;
    config.Offset = 0.0;
    for (const DatasetSymbolInfo& input : inputs)
        config.Inputs.push_back(input.symbol);
    config.Outputs.push_back(Cfg::Symbol("Result", TypeId::LREAL, 0));
    std::shared_ptr<DataTransformSet> set(new (std::nothrow) DataTransformSet);
    if (!set)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Transform: failed to allocate transform set.", QV_HERE);
    Result built = set->Build(inputs, {config}, false, nullptr);
    if (!built.IsOk())
        return Result::FromCodeString(built.Code(), "Transform: build failed: " + built.Message(), QV_HERE);
    outputs = set->OutputLayout();
    return SampleTransformFn([set](const IDataImageSample& in, BufSample& out) { return set->Apply(in, out); });
}

ResultOr<std::string> ReadFileHandlerPath(std::int32_t format, const char* text, std::size_t length) {
    switch (static_cast<SeqFileFormat>(format)) {
        case SeqFileFormat::Tdms:
            return LoadPath(TdmsFileHandler{}, "TdmsFileHandler", text, length, &FileHandler::Path);
        case SeqFileFormat::Csv: return LoadPath(CsvFileHandler{}, "CsvFileHandler", text, length, &FileHandler::Path);
        case SeqFileFormat::Comtrade:
            return LoadPath(ComtradeFileHandler{}, "ComtradeFileHandler", text, length, &FileHandler::Path);
        case SeqFileFormat::Diadem:
            return LoadPath(DatFileHandler{}, "DatFileHandler", text, length, &FileHandler::Path);
        case SeqFileFormat::Mat: return LoadPath(MatFileHandler{}, "MatFileHandler", text, length, &FileHandler::Path);
        default: return LoadPath(AlyFileHandler{}, "AlyFileHandler", text, length, &FileHandler::Path);
    }
}

ResultOr<std::string> ReadFileLoggerPath(std::int32_t format, const char* text, std::size_t length) {
    switch (static_cast<SeqFileFormat>(format)) {
        case SeqFileFormat::Tdms: return LoadPath(TdmsLogger{}, "TdmsLogger", text, length, &TdmsLogger::FilePath);
        case SeqFileFormat::Csv: return LoadPath(CsvLogger{}, "CsvLogger", text, length, &CsvLogger::FilePath);
        case SeqFileFormat::Comtrade:
            return LoadPath(ComtradeLogger{}, "ComtradeLogger", text, length, &ComtradeLogger::FilePath);
        case SeqFileFormat::Diadem: return LoadPath(DatLogger{}, "DatLogger", text, length, &DatLogger::FilePath);
        case SeqFileFormat::Mat: return LoadPath(MatLogger{}, "MatLogger", text, length, &MatLogger::FilePath);
        default: return LoadPath(AlyFileLogger{}, "AlyFileLogger", text, length, &AlyFileLogger::FilePath);
    }
}

}  // namespace QvMeasSrv
