#include "stream_handle_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "measlib/api/stream_options.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/stream/aly_stream_image_reader.h"

namespace QvMeasSrv::Detail {

namespace {

const char* NameOrEmpty(const char* name) { return name != nullptr ? name : ""; }

// Hands every sample to the caller's callback: the sample's bytes are read
// into one buffer reused for every sample.
class ApiSampleSink final : public IDataSink {
  public:
    ApiSampleSink(bool dcTime, std::vector<std::uint8_t>& buffer, void* context, QvQuantix_SampleCallback callback)
        : dcTime_(dcTime), buffer_(buffer), context_(context), callback_(callback) {}

    ResultOr<bool> Write(const IDataSample& sample) override {
        std::int64_t time = kNoTimestamp;
        QV_TRY(sample.Read(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()), &time, 0));
        if (!dcTime_)
            time = ApiDcTimeToFileTime(time);
        return callback_(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()), time, context_) == 0;
    }
    // An image of at least the data size is handed on where it lies.
    ResultOr<bool> Write(const IDataImageSample& sample) override {
        const std::uint8_t* data = sample.ImageData(0);
        if (data == nullptr || sample.ImageSize(0) < buffer_.size())
            return Write(static_cast<const IDataSample&>(sample));
        std::int64_t time = sample.ImageTimestamp();
        if (!dcTime_)
            time = ApiDcTimeToFileTime(time);
        return callback_(data, static_cast<std::uint32_t>(buffer_.size()), time, context_) == 0;
    }
    ResultOr<bool> WriteRun(const ImageRun& run, std::uint64_t& taken) override {
        // The walks below step by the stride: a run of images all at one
        // place (stride 0) goes sample by sample.
        if (run.size < buffer_.size() || run.stride == 0)
            return IDataSink::WriteRun(run, taken);
        if (run.times == nullptr && run.stamps == nullptr)
            return HandCycle(run, taken);
        if (run.times != nullptr) {
            if (dcTime_)
                return HandTimes(run, taken, [](std::int64_t t) noexcept { return t; });
            return HandTimes(run, taken, [](std::int64_t t) noexcept { return ApiDcTimeToFileTime(t); });
        }
        // Stamps read where the records hold them, in one pass with the
        // samples.
        if (!run.stampsInFileTime) {
            if (dcTime_)
                return HandStamped(run, taken, [](std::int64_t t) noexcept { return t; });
            return HandStamped(run, taken, [](std::int64_t t) noexcept { return ApiDcTimeToFileTime(t); });
        }
        if (dcTime_)
            return HandStamped(run, taken, [](std::int64_t t) noexcept { return AlyFileTimeToDcTime(t); });
        return HandStamped(run, taken, [](std::int64_t t) noexcept { return ApiStoredFileTime(t); });
    }

  private:
    // The run's samples to the callback, each at the time its record's
    // stamp stands for (timeOf(stamp)). The loop walks the records by
    // pointer with the run's fields in locals: the callback cannot change
    // them, and nothing is read again for every sample but the record.
    template <typename TimeOf>
    ResultOr<bool> HandStamped(const ImageRun& run, std::uint64_t& taken, TimeOf timeOf) {
        const auto size = static_cast<std::uint32_t>(buffer_.size());
        const std::uint8_t* const begin = run.data;
        const std::uint64_t stride = run.stride;
        const std::uint8_t* const end = begin + run.count * stride;
        // The stamp lies this far from the image in every record.
        const std::ptrdiff_t stampAt = run.stamps - run.data;
        const QvQuantix_SampleCallback callback = callback_;
        void* const context = context_;
        for (const std::uint8_t* data = begin; data != end; data += stride) {
            std::int64_t stamp = 0;
            std::memcpy(&stamp, data + stampAt, sizeof stamp);
            if (callback(data, size, timeOf(stamp), context) != 0) {
                taken = static_cast<std::uint64_t>(data - begin) / stride + 1;
                return false;
            }
        }
        taken = run.count;
        return true;
    }
    // The same for a run whose times are listed (DC time).
    template <typename TimeOf>
    ResultOr<bool> HandTimes(const ImageRun& run, std::uint64_t& taken, TimeOf timeOf) {
        const auto size = static_cast<std::uint32_t>(buffer_.size());
        const std::uint8_t* data = run.data;
        const std::uint64_t stride = run.stride;
        const std::int64_t* const times = run.times;
        const std::uint64_t count = run.count;
        const QvQuantix_SampleCallback callback = callback_;
        void* const context = context_;
        for (std::uint64_t k = 0; k < count; ++k, data += stride) {
            if (callback(data, size, timeOf(times[k]), context) != 0) {
                taken = k + 1;
                return false;
            }
        }
        taken = count;
        return true;
    }

    // A run of samples one cycle apart: the times step by the cycle, in
    // file time by a hundredth of it where the division by 100 keeps
    // every step whole (times from 0 on, a cycle of whole hundreds).
    ResultOr<bool> HandCycle(const ImageRun& run, std::uint64_t& taken) {
        const auto cycle = static_cast<std::uint64_t>(run.cycle);
        if (dcTime_)
            return HandSteps(run, taken, static_cast<std::uint64_t>(run.firstTime), cycle);
        std::int64_t span = 0;
        std::int64_t last = 0;
        if (run.firstTime >= 0 && run.cycle >= 0 && run.cycle % 100 == 0 &&
            !__builtin_mul_overflow(static_cast<std::int64_t>(run.count), run.cycle, &span) &&
            !__builtin_add_overflow(run.firstTime, span, &last))
            return HandSteps(run, taken, static_cast<std::uint64_t>(ApiDcTimeToFileTime(run.firstTime)), cycle / 100);
        return HandCycleInFileTime(run, taken);
    }
    // The same where a step in file time is not whole: each sample's DC
    // time converted as it is.
    ResultOr<bool> HandCycleInFileTime(const ImageRun& run, std::uint64_t& taken) {
        const auto size = static_cast<std::uint32_t>(buffer_.size());
        const std::uint8_t* data = run.data;
        const std::uint64_t stride = run.stride;
        const std::uint64_t count = run.count;
        const auto cycle = static_cast<std::uint64_t>(run.cycle);
        const QvQuantix_SampleCallback callback = callback_;
        void* const context = context_;
        std::uint64_t time = static_cast<std::uint64_t>(run.firstTime);
        for (std::uint64_t k = 0; k < count; ++k, data += stride, time += cycle) {
            if (callback(data, size, ApiDcTimeToFileTime(static_cast<std::int64_t>(time)), context) != 0) {
                taken = k + 1;
                return false;
            }
        }
        taken = count;
        return true;
    }
    // Sample k at the time first + k * step.
    ResultOr<bool> HandSteps(const ImageRun& run, std::uint64_t& taken, std::uint64_t first, std::uint64_t step) {
        const auto size = static_cast<std::uint32_t>(buffer_.size());
        const std::uint8_t* data = run.data;
        const std::uint64_t stride = run.stride;
        const std::uint64_t count = run.count;
        const QvQuantix_SampleCallback callback = callback_;
        void* const context = context_;
        std::uint64_t time = first;
        for (std::uint64_t k = 0; k < count; ++k, data += stride, time += step) {
            if (callback(data, size, static_cast<std::int64_t>(time), context) != 0) {
                taken = k + 1;
                return false;
            }
        }
        taken = count;
        return true;
    }

    bool dcTime_;
    std::vector<std::uint8_t>& buffer_;
    void* context_;
    QvQuantix_SampleCallback callback_;
};

}  // namespace

std::int32_t HandleHold::Refused() {
    return ReportError(ErrorCode::InvalidState, "A callback called a function on the handle it is called from.");
}

std::int32_t StoreSymbols(IStore& store, void* context, QvQuantix_DataCallback callback) {
    UploadView upload = store.GetSymbolUpload(0);
    const std::uint8_t* data = upload->Data();
    return callback(data, data != nullptr ? upload->TotalLength() : 0, context);
}

std::int32_t StoreRemoveProperty(IStore& store, const char* name) {
    const Result removed = store.RemoveProperty(NameOrEmpty(name));
    return removed.IsOk() ? ApiCode::Success : ReportResult(removed);
}

std::int32_t StoreHasProperty(IStore& store, const char* name, std::uint8_t* result) {
    auto has = store.HasProperty(NameOrEmpty(name));
    if (!has.IsOk())
        return ReportResult(has.GetResult());
    *result = has.Value() ? 1 : 0;
    return ApiCode::Success;
}

std::int32_t StoreGetProperty(IStore& store, const char* name, void* context, QvQuantix_PropertyCallback callback) {
    auto value = store.GetProperty(NameOrEmpty(name));
    if (!value.IsOk())
        return ReportResult(value.GetResult());
    return callback(NameOrEmpty(name), value.Value().c_str(), context);
}

std::int32_t StoreAddProperty(IStore& store, const char* name, const char* value) {
    const Result set = store.SetProperty(name, value != nullptr ? value : "");
    return set.IsOk() ? ApiCode::Success : ReportResult(set);
}

std::int32_t StoreForEachProperty(IStore& store, void* context, QvQuantix_PropertyCallback callback) {
    PropertiesView properties = store.GetProperties();
    for (const Cfg::Property& property : *properties) {
        const std::int32_t answer = callback(property.Name.c_str(), property.Value.c_str(), context);
        if (answer != 0)
            return answer;
    }
    return ApiCode::Success;
}

std::int32_t StoreClockInfo(IStore& store, const std::string& defaultZone, std::int64_t* offset, void* context,
                            QvQuantix_PropertyCallback callback) {
    std::int64_t clockOffset = 0;
    auto offsetText = store.GetProperty("ClockOffset");
    if (offsetText.IsOk() && !offsetText.Value().empty()) {
        clockOffset = static_cast<std::int64_t>(std::strtoll(offsetText.Value().c_str(), nullptr, 10));
    }
    std::string zone = defaultZone;
    auto zoneText = store.GetProperty("ClockTimezone");
    if (zoneText.IsOk() && !zoneText.Value().empty())
        zone = zoneText.Value();
    if (offset != nullptr)
        *offset = clockOffset;
    if (callback == nullptr)
        return ApiCode::Success;
    return callback("ClockTimezone", zone.c_str(), context);
}

// The reader stops quietly where the bytes end, as it must for a data file
// that a killed writer left behind; a caller's message cut short (or a size
// that says less than the message holds) would lose its last samples
// unnoticed.
Result MessageCutShort(std::uint32_t decoded, std::uint32_t declared) {
    return Result::FromCodeString(ErrorCode::InvalidFormat, "Message ends after " + std::to_string(decoded) +
                                                                " of its " + std::to_string(declared) + " samples.");
}

Result CheckMessageComplete(AlyStreamImageReader& reader) {
    const std::uint32_t declared = reader.GetSampleCount();
    std::uint32_t decoded = 0;
    while (decoded < declared) {
        QV_TRY_ASSIGN(const bool more, reader.Next());
        if (!more)
            return MessageCutShort(decoded, declared);
        ++decoded;
    }
    return reader.Reset();
}

std::int32_t StoreAddMessage(IStore& store, const void* data, std::uint32_t size) {
    QvCppUtils::MemStreamBuf bytes(const_cast<char*>(static_cast<const char*>(data)),
                                   static_cast<std::streamsize>(size), std::ios_base::in);
    AlyStreamOptions options;
    options.Init();
    AlyStreamImageReader reader(options);
    Result result = reader.Attach(&bytes, 0, &options);
    if (result.IsOk())
        result = CheckMessageComplete(reader);
    if (result.IsOk())
        result = store.AddSamples(0, static_cast<IDataImageReader&>(reader));
    return result.IsOk() ? ApiCode::Success : ReportResult(result);
}

std::int32_t StoreForEachSample(IStore& store, bool dcTime, std::int64_t from, std::int64_t to, std::int32_t step,
                                void* context, QvQuantix_SampleCallback callback, bool includePreceding) {
    const std::uint32_t dataSize = store.DataSize(0);
    if (dataSize == 0)
        return ReportError(ErrorCode::InvalidSize, "Stream data size is 0.");
    std::vector<std::uint8_t> buffer(dataSize, 0);
    ApiSampleSink sink(dcTime, buffer, context, callback);
    const Result read = store.ReadSamples(0, from, to, step, sink, includePreceding ? 1 : 0);
    return read.IsOk() ? ApiCode::Success : ReportResult(read);
}

}  // namespace QvMeasSrv::Detail
