#include "measlib/query/filter_iterator.h"

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace {
Result NullSource(std::uint32_t code) { return Result::FromCodeText(code, "Source reader is null.", QV_HERE); }
}  // namespace

FilterIterator::FilterIterator(DataImageReaderPtr source, DatasetLayout layout, const Cfg::FilterConfig& config)
    : source_(std::move(source)), layout_(std::move(layout)) {
    if (!source_) {
        status_ = NullSource(ErrorCode::InvalidParameter);
        return;
    }
    status_ = filter_.Init(config, layout_, LayoutSampleSize(layout_));
}

Result FilterIterator::Reset() { return source_ ? source_->Reset() : NullSource(ErrorCode::InvalidState); }

ResultOr<bool> FilterIterator::Next() {
    if (!status_.IsOk())
        return status_;
    if (!source_)
        return NullSource(ErrorCode::InvalidState);
    for (;;) {
        ResultOr<bool> next = source_->Next();
        if (!next.IsOk() || !*next)
            return next;
        DataImageReaderSample sample(*source_);
        if (filter_.Evaluate(sample))
            return true;
    }
}

Result FilterIterator::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                            std::uint32_t bufferIndex) {
    if (!source_)
        return NullSource(ErrorCode::InvalidState);
    return source_->Read(destination, destinationSize, timestamp, bufferIndex);
}

Result FilterIterator::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                    std::uint32_t bufferIndex) {
    if (!source_)
        return NullSource(ErrorCode::InvalidState);
    return source_->ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

}  // namespace QvMeasSrv
