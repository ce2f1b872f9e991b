// libFuzzer target: the JSON readers of sequence pipelines. The first byte
// chooses the reader, the second the format version of the record readers
// (bit 0 clear: 0.0 as the pipelines pass, set: 1.1); the rest is the text.
//   selector 0: a graph document; a graph that loads is written back, read
//     again and written again, and both texts must agree;
//   selector 1: an aggregation rule list;
//   selectors 2 and 3: the path of a file source and of a file sink (the
//     format from the version byte);
//   selectors from 4: one node configuration record each.
// Refused input must come back as a result, never as a crash, a read outside
// a buffer or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "measlib/sequences/seq_configs.h"
#include "measlib/sequences/seq_graph.h"
#include "measlib/sequences/seq_services.h"

namespace {

using namespace QvMeasSrv;

template <class Record>
void LoadOne(Record record, const std::string& text, std::uint16_t version) {
    (void)LoadConfigFromJson(record, "Record", text.data(), text.size(), version);
}

void GraphRoundTrip(const std::string& text) {
    ResultOr<SeqNode*> graph = SeqGraphFromJson(text.c_str());
    if (!graph.IsOk())
        return;
    ResultOr<std::string> written = SeqGraphToJson(graph.Value());
    SeqNodeRelease(graph.Value());
    if (!written.IsOk())
        return;
    ResultOr<SeqNode*> again = SeqGraphFromJson(written.Value().c_str());
    if (!again.IsOk())
        std::abort();  // a written graph must load
    ResultOr<std::string> rewritten = SeqGraphToJson(again.Value());
    SeqNodeRelease(again.Value());
    if (!rewritten.IsOk() || rewritten.Value() != written.Value())
        std::abort();
}

using Loader = void (*)(const std::string&, std::uint16_t);

// One entry per configuration record type.
const Loader kLoaders[] = {
    [](const std::string& t, std::uint16_t v) { LoadOne(Cfg::Property(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(Cfg::Symbol(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(Cfg::Comparison(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(Cfg::FilterConfig(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(Cfg::WindowConfig(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(Cfg::KeyColumn(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(Cfg::Align(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(DiffPair(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(DiffConfig(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(Cfg::Join(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(TransformRecord(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MakeResampleRecord(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MqttTlsConfig(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MqttConfig(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(HandlerConfigBase(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(LoggerConfigBase(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(FormatVersion(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(DiskCacheSettings(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MakeMqttJsonHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MakeMqttHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MakeStorageProviderHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MakeMqttJsonLogger(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MakeMqttLogger(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(TdmsFileHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(CsvFileHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(ComtradeFileHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(DatFileHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MatFileHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(AlyFileHandler(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(FeatureSymbolRecord(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(TdmsLogger(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(MatLogger(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(CsvLogger(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(ComtradeLogger(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(DatLogger(), t, v); },
    [](const std::string& t, std::uint16_t v) { LoadOne(AlyFileLogger(), t, v); },
};
constexpr std::size_t kLoaderCount = sizeof(kLoaders) / sizeof(kLoaders[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t selector = data[0];
    const std::uint8_t versionByte = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::uint16_t version = (versionByte & 1) != 0 ? 0x0101 : 0;
    switch (selector % (4 + kLoaderCount)) {
        case 0: GraphRoundTrip(text); break;
        case 1: {
            std::vector<std::uint32_t> rules;
            (void)ParseAggregationRules(text, rules);
            break;
        }
        case 2: (void)ReadFileHandlerPath(versionByte % 8, text.data(), text.size()); break;
        case 3: (void)ReadFileLoggerPath(versionByte % 8, text.data(), text.size()); break;
        default: kLoaders[selector % (4 + kLoaderCount) - 4](text, version); break;
    }
    return 0;
}
