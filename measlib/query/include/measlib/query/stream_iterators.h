// Iterators that compute one output sample per input sample or per time
// grid point: the transform iterator (a callback builds each output), the
// difference iterator (left - right of symbol pairs, as LREAL) and the
// resample iterator (an equidistant time grid, linear or holding).
//
// Each owns its source. Setup failures are kept and returned by every Next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "measlib/model/config_records.h"
#include "measlib/query/dataset_symbols.h"
#include "measlib/query/iterator_base.h"

namespace QvMeasSrv {

using TransformCallback = std::function<Result(const IDataImageSample&, BufSample&)>;

class TransformIterator final : public OutputSampleReader {
  public:
    TransformIterator(DataImageReaderPtr source, DatasetLayout outputLayout, TransformCallback transform);

    const DatasetLayout& OutputLayout() const noexcept { return layout_; }

    std::uint32_t SourceCount() override { return bufferCount_; }
    Result Reset() override;
    ResultOr<bool> Next() override;

  private:
    DataImageReaderPtr source_;
    DatasetLayout layout_;
    TransformCallback transform_;
    std::uint32_t bufferCount_ = 0;
};

struct DiffPair {
    std::string LeftSymbol;
    std::string RightSymbol;
    std::string OutputSymbol;  // empty: LeftSymbol + "_minus_" + RightSymbol
};

struct DiffConfig {
    std::uint32_t Flags = 0;
    std::vector<DiffPair> Pairs;
    Cfg::PropertyList Properties;
};

class DiffIterator final : public OutputSampleReader {
  public:
    DiffIterator(DataImageReaderPtr source, DatasetLayout inputLayout, const DiffConfig& config);

    const DatasetLayout& OutputLayout() const noexcept { return outputLayout_; }
    const Result& InitResult() const noexcept { return init_; }

    std::uint32_t SourceCount() override { return 1; }
    Result Reset() override;
    ResultOr<bool> Next() override;

  private:
    struct PlannedPair {
        DatasetSymbolInfo left;
        DatasetSymbolInfo right;
    };

    Result Init(const DiffConfig& config);
    ResultOr<double> ReadValue(const DatasetSymbolInfo& entry);

    DataImageReaderPtr source_;
    DatasetLayout inputLayout_;
    DatasetLayout outputLayout_;
    std::vector<PlannedPair> plan_;
    Result init_;
};

struct ResampleConfig {
    std::uint32_t Flags = 0;
    std::uint32_t Method = 0;  // 0 linear interpolation, any other value holds
    std::int64_t NewStepSize = 0;
    Cfg::PropertyList Properties;
};

// Reads its whole input at construction and serves grid samples from the
// first to the last input time stamp.
class ResampleIterator final : public OutputSampleReader {
  public:
    ResampleIterator(DataImageReaderPtr source, DatasetLayout layout, const ResampleConfig& config);

    const DatasetLayout& OutputLayout() const noexcept { return layout_; }
    const Result& InitResult() const noexcept { return init_; }

    std::uint32_t SourceCount() override { return bufferCount_; }
    Result Reset() override;
    ResultOr<bool> Next() override;

  private:
    Result Init();
    void Rewind();
    Result Produce(std::int64_t t);

    DataImageReaderPtr source_;
    DatasetLayout layout_;
    ResampleConfig config_;
    std::vector<std::unique_ptr<BufSample>> samples_;
    std::int64_t firstTime_ = 0;
    std::int64_t lastTime_ = 0;
    std::int64_t gridTime_ = 0;
    std::size_t lower_ = 0;
    std::uint32_t bufferCount_ = 0;
    bool hasSample_ = false;
    bool finished_ = true;
    std::vector<std::uint8_t> scratch_;
    Result init_;
};

}  // namespace QvMeasSrv
