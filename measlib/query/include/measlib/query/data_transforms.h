// Data transforms: each image sample of a stream becomes one output sample
// whose layout is computed once, when the set is built. A set holds
// transforms built from transform configurations (bitmask, scale and
// offset, condition, script); each reads input symbols of the current sample
// and writes its own outputs. With pass-through, every input symbol no
// transform replaces is copied through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "measlib/model/query_symbols.h"
#include "measlib/query/dataset_symbols.h"
#include "measlib/query/query_filter.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

class ITypeResolver;

class IDataTransform {
  public:
    virtual Result Apply(const IDataImageSample& sample, std::uint8_t* destination, std::uint32_t destinationSize) = 0;
    virtual const std::vector<Cfg::Symbol>& OutputSymbols() const = 0;
    virtual std::uint32_t OutputSize() const = 0;
    virtual bool Supports(std::uint32_t code) const = 0;
    virtual Result Reset() = 0;
    virtual ~IDataTransform() = default;
};

using DataTransformPtr = std::unique_ptr<IDataTransform>;

// Checks the configuration and builds one transform against the layout.
ResultOr<DataTransformPtr> CreateDataTransform(const Cfg::TransformConfig& config, const DatasetLayout& inputLayout,
                                               ITypeResolver* resolver);

class DataTransformSet {
  public:
    using ApplyFn = std::function<Result(const IDataImageSample&, BufSample&)>;

    Result Build(const DatasetLayout& inputLayout, const std::vector<Cfg::TransformConfig>& configs, bool passThrough,
                 ITypeResolver* resolver);
    Result Apply(const IDataImageSample& sample, BufSample& output);
    // Calls Apply on this set, which must outlive the callable.
    ApplyFn MakeFn();

    const DatasetLayout& OutputLayout() const noexcept { return outputLayout_; }
    std::uint32_t OutputSize() const noexcept { return outputSize_; }
    bool HasTransforms() const noexcept { return !transforms_.empty(); }
    bool SupportsAll(std::uint32_t code) const;
    Result Reset();

  private:
    struct PlanEntry {
        std::uint8_t kind = 0;  // 0 copy, 1 transform
        std::uint32_t transform = 0;
        std::uint32_t sourceBuffer = 0;
        std::uint32_t sourceOffset = 0;
        std::uint32_t destinationOffset = 0;
        std::uint32_t size = 0;
    };

    std::vector<DataTransformPtr> transforms_;
    std::vector<PlanEntry> plan_;
    DatasetLayout outputLayout_;
    std::vector<std::uint8_t> outputBuffer_;
    std::uint32_t outputSize_ = 0;
};

}  // namespace QvMeasSrv
