#include "measlib/sequences/seq_execute.h"

#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "measlib/alymqtt/aly_mqtt_json_writer.h"
#include "measlib/alymqtt/aly_mqtt_writer.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/upload_builder.h"
#include "measlib/query/store_factory.h"
#include "measlib/sequences/seq_compile.h"
#include "measlib/sequences/seq_configs.h"
#include "measlib/sequences/seq_services.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kProgressStep = 1000;
constexpr std::uint32_t kConnectTimeoutMs = 5000;

Result Canceled(const char* message) { return Result::FromCodeText(ErrorCode::Canceled, message, QV_HERE); }

bool IsCanceled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_acquire);
}

DatasetFormat ToDatasetFormat(std::int32_t format) {
    return format >= 1 && format <= 5 ? static_cast<DatasetFormat>(format) : DatasetFormat::Analytics;
}

std::vector<Cfg::Symbol> PlainSymbols(const DatasetLayout& layout) {
    std::vector<Cfg::Symbol> symbols;
    symbols.reserve(layout.size());
    for (const DatasetSymbolInfo& info : layout)
        symbols.push_back(info.symbol);
    return symbols;
}

// Connect, every sample, disconnect; every way out after the connect
// disconnects first.
Result RunMqttWriter(AlyMqttWriter& writer, IDataImageReader& reader, SeqProgressCallback progress,
                     void* progressContext, const std::atomic<bool>* cancel) {
    Result connected = writer.Start(kConnectTimeoutMs);
    if (!connected.IsOk())
        return Result::AddContext(std::move(connected), "ExecuteToMqtt: connect failed.", QV_HERE);
    std::uint32_t count = 0;
    while (true) {
        if (IsCanceled(cancel)) {
            (void)writer.Stop(0);
            return Canceled("Execution canceled.");
        }
        ResultOr<bool> next = reader.Next();
        if (!next.IsOk()) {
            (void)writer.Stop(0);
            return std::move(next).TakeResult();
        }
        if (!*next) {
            Result stopped = writer.Stop(0);
            if (!stopped.IsOk())
                return Result::AddContext(std::move(stopped), "Mqtt disconnect failed.", QV_HERE);
            if (progress != nullptr)
                (void)progress(count, count, progressContext);
            return Result();
        }
        Result written = writer.AddSample(DataImageReaderSample(reader), 0);
        if (!written.IsOk()) {
            (void)writer.Stop(0);
            return written;
        }
        ++count;
        if (progress != nullptr && count % kProgressStep == 0 && progress(count, 0, progressContext) != 0) {
            (void)writer.Stop(0);
            return Canceled("Execution canceled by progress callback.");
        }
    }
}

template <class Record>
void FillWriterOptions(const Record& record, AlyMqttWriterOptions& options, bool nanoseconds) {
    options.Settings.Init(nanoseconds);
    options.Mqtt = record.Mqtt;
    options.StreamDescription = record.StreamDescription;
    options.SystemIdAlias = record.SystemIdAlias;
    options.Settings.samplesPerBuffer = record.SamplesPerBuffer;
}

}  // namespace

Result Execute(const SeqNode* terminal, SeqSampleCallback callback, void* context, SeqProgressCallback progress,
               void* progressContext, const std::atomic<bool>* cancel) {
    if (terminal == nullptr || callback == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Execute: null terminal or callback.", QV_HERE);
    DatasetLayout symbols;
    QV_TRY_ASSIGN(DataImageReaderPtr reader, Compile(terminal, symbols));
    std::uint32_t count = 0;
    while (true) {
        if (IsCanceled(cancel))
            return Canceled("Execution canceled.");
        QV_TRY_ASSIGN(const bool more, reader->Next());
        if (!more) {
            if (progress != nullptr)
                (void)progress(count, count, progressContext);
            return Result();
        }
        if (callback(reader->CurrentData(0), reader->CurrentSize(0), reader->CurrentTimestamp(), context) != 0)
            return Canceled("Execution canceled by callback.");
        ++count;
        if (progress != nullptr && count % kProgressStep == 0 && progress(count, 0, progressContext) != 0)
            return Canceled("Execution canceled by progress callback.");
    }
}

Result ExecuteToFile(const SeqNode* terminal, const char* config, std::int32_t format, SeqProgressCallback progress,
                     void* progressContext) {
    if (terminal == nullptr || config == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "ExecuteToFile: null terminal or config JSON.",
                                    QV_HERE);
    ResultOr<std::string> path = ReadFileLoggerPath(format, config, std::strlen(config));
    if (!path.IsOk())
        return Result::AddContext(std::move(path).TakeResult(), "ExecuteToFile: invalid file logger config JSON.",
                                  QV_HERE);
    if (path->empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter,
                                    "ExecuteToFile: file logger config has empty FilePath.", QV_HERE);
    DatasetLayout symbols;
    QV_TRY_ASSIGN(DataImageReaderPtr reader, Compile(terminal, symbols));
    QV_TRY(WriteReaderToStore(*reader, *path, ToDatasetFormat(format), symbols, true, 0));
    if (progress != nullptr)
        (void)progress(1, 1, progressContext);
    return Result();
}

Result ExecuteToMqtt(const SeqNode* terminal, const char* config, std::int32_t kind, SeqProgressCallback progress,
                     void* progressContext, const std::atomic<bool>* cancel) {
    if (terminal == nullptr || config == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "ExecuteToMqtt: null terminal or config JSON.",
                                    QV_HERE);
    DatasetLayout symbols;
    QV_TRY_ASSIGN(DataImageReaderPtr reader, Compile(terminal, symbols));
    ResultOr<QvKpw::SymbolAndTypeUpload> upload = BuildSymbolUpload(PlainSymbols(symbols), nullptr);
    if (!upload.IsOk())
        return Result::AddContext(std::move(upload).TakeResult(), "ExecuteToMqtt: failed to build symbol upload.",
                                  QV_HERE);
    const std::size_t length = std::strlen(config);
    AlyMqttWriterOptions options;
    std::unique_ptr<AlyMqttWriter> writer;
    if (kind == 1) {
        MqttJsonLoggerSettings record = MakeMqttJsonLogger();
        Result loaded = LoadConfigFromJson(record, "MqttJsonLogger", config, length, 0);
        if (!loaded.IsOk())
            return Result::AddContext(std::move(loaded), "ExecuteToMqtt: invalid MqttJsonLogger config JSON.", QV_HERE);
        FillWriterOptions(record, options, true);
        options.FlatValues = (record.MqttFlags & 0x8u) != 0;
        options.ChangedValuesOnly = (record.MqttFlags & 0x10u) != 0;
        options.Settings.dataSize = LayoutSampleSize(symbols);
        options.Upload = std::move(upload).Value();
        auto json = std::unique_ptr<AlyMqttJsonWriter>(new (std::nothrow) AlyMqttJsonWriter);
        if (!json)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "ExecuteToMqtt: json writer init failed.", QV_HERE);
        Result init = json->Init(options);
        if (!init.IsOk())
            return Result::AddContext(std::move(init), "ExecuteToMqtt: json writer init failed.", QV_HERE);
        writer = std::move(json);
    } else {
        MqttLoggerSettings record = MakeMqttLogger();
        Result loaded = LoadConfigFromJson(record, "MqttLogger", config, length, 0);
        if (!loaded.IsOk())
            return Result::AddContext(std::move(loaded), "ExecuteToMqtt: invalid MqttLogger config JSON.", QV_HERE);
        FillWriterOptions(record, options, (record.MqttFlags & 0x8u) == 0);
        options.Settings.dataSize = LayoutSampleSize(symbols);
        options.Upload = std::move(upload).Value();
        writer.reset(new (std::nothrow) AlyMqttWriter);
        if (!writer)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "ExecuteToMqtt: writer init failed.", QV_HERE);
        Result init = writer->Init(options);
        if (!init.IsOk())
            return Result::AddContext(std::move(init), "ExecuteToMqtt: writer init failed.", QV_HERE);
    }
    return RunMqttWriter(*writer, *reader, progress, progressContext, cancel);
}

ResultOr<SeqSubscription*> SeqSubscribe(SeqNode* node, SeqSampleCallback callback, void* context) {
    if (node == nullptr || callback == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "SeqSubscribe: null argument.", QV_HERE);
    std::unique_ptr<SeqSubscription> subscription(new (std::nothrow) SeqSubscription);
    if (!subscription)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "SeqSubscribe: allocation failed.", QV_HERE);
    SeqNodeAddRef(node);
    subscription->node = node;
    SeqSubscription* s = subscription.get();
    try {
        s->thread = std::thread([s, callback, context] {
            s->result = Execute(s->node, callback, context, nullptr, nullptr, &s->stopRequested);
        });
    } catch (const std::system_error& error) {
        SeqNodeRelease(node);
        return Result::FromCodeString(ErrorCode::DeviceException,
                                      std::string("thread constructor failed: ") + error.what(), QV_HERE);
    }
    return subscription.release();
}

Result SeqUnsubscribe(SeqSubscription* subscription) {
    if (subscription == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "SeqUnsubscribe: null argument.", QV_HERE);
    std::unique_ptr<SeqSubscription> owned(subscription);
    owned->stopRequested.store(true, std::memory_order_release);
    if (owned->thread.joinable())
        owned->thread.join();
    Result result = std::move(owned->result);
    SeqNodeRelease(owned->node);
    if (result.IsOk() || result.Code() == ErrorCode::Canceled)
        return Result();
    return Result::AddContext(std::move(result), "SeqUnsubscribe: execution finished with error.", QV_HERE);
}

ResultOr<std::string> SeqSymbolUpload(const SeqNode* node, bool& compileFailed) {
    compileFailed = false;
    ResultOr<DatasetLayout> symbols = CompileSymbols(node);
    if (!symbols.IsOk()) {
        compileFailed = true;
        return std::move(symbols).TakeResult();
    }
    QV_TRY_ASSIGN(const QvKpw::SymbolAndTypeUpload upload, BuildSymbolUpload(PlainSymbols(*symbols), nullptr));
    if (!upload.HasData())
        return std::string();
    return std::string(reinterpret_cast<const char*>(upload.Data()), upload.TotalLength());
}

ResultOr<SeqClockInfo> SeqReadClockInfo(const SeqNode* node) {
    if (node == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "SeqClockInfo: null argument.", QV_HERE);
    while (!node->inputs.empty()) {
        node = node->inputs.front();
        if (node == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "SeqClockInfo: null input node.", QV_HERE);
    }
    if (node->kind != static_cast<std::uint32_t>(SeqNodeKind::SourceFile))
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "SeqClockInfo: only file sources supported.",
                                    QV_HERE);
    ResultOr<std::string> path = ReadFileHandlerPath(node->format, node->params.data(), node->params.size());
    if (!path.IsOk())
        return Result::AddContext(std::move(path).TakeResult(), "SeqClockInfo: invalid file handler config JSON.",
                                  QV_HERE);
    ResultOr<DatasetStore> store = OpenDatasetStore(*path);
    if (!store.IsOk())
        return Result::FromCodeText(store.Code(), "SeqClockInfo: failed to open dataset.", QV_HERE);
    SeqClockInfo info;
    info.offset = store->GetClock().offset;
    info.timeZone = store->GetClock().timeZone;
    return info;
}

}  // namespace QvMeasSrv
