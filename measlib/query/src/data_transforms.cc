#include "measlib/query/data_transforms.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_properties.h"
#include "numeric_values.h"

namespace QvMeasSrv {

namespace {

const DatasetSymbolInfo* FindByName(const DatasetLayout& layout, const std::string& name) {
    for (const DatasetSymbolInfo& entry : layout)
        if (entry.symbol.Name == name)
            return &entry;
    return nullptr;
}

bool IsIntegerOrBool(TypeId type) {
    switch (type) {
    case TypeId::BOOL: case TypeId::SINT: case TypeId::INT: case TypeId::DINT: case TypeId::LINT:
    case TypeId::USINT: case TypeId::UINT: case TypeId::UDINT: case TypeId::ULINT:
        return true;
    default:
        return false;
    }
}

Result OutOfRange(const char* message) {
    return Result::FromCodeText(ErrorCode::OutOfRange, message, QV_HERE);
}

class DataTransformBase : public IDataTransform {
  public:
    const std::vector<Cfg::Symbol>& OutputSymbols() const override { return outputs_; }
    std::uint32_t OutputSize() const override { return outputSize_; }
    bool Supports(std::uint32_t) const override { return false; }
    Result Reset() override { return Result(); }

  protected:
    void SetOutput(Cfg::Symbol symbol) {
        outputSize_ = DatasetSymbolSize(symbol);
        outputs_ = {std::move(symbol)};
    }
    // The input's bytes in the sample, or null when they are not all there.
    const std::uint8_t* InputBytes(const IDataImageSample& sample) const {
        const std::uint8_t* data = sample.ImageData(input_.bufferIndex);
        const std::uint64_t end = static_cast<std::uint64_t>(input_.offset) + DatasetSymbolSize(input_.symbol);
        if (data == nullptr || sample.ImageSize(input_.bufferIndex) < end)
            return nullptr;
        return data + input_.offset;
    }

    DatasetSymbolInfo input_;
    std::vector<Cfg::Symbol> outputs_;
    std::uint32_t outputSize_ = 0;
};

class BitmaskTransform final : public DataTransformBase {
  public:
    BitmaskTransform(const DatasetSymbolInfo& input, const std::string& outputName, std::uint64_t mask) : mask_(mask) {
        input_ = input;
        SetOutput(Cfg::Symbol(outputName, input.symbol.TypeId, 0, 0xFFFFFFFFu));
    }
    Result Apply(const IDataImageSample& sample, std::uint8_t* destination, std::uint32_t size) override {
        const std::uint32_t width = DatasetSymbolSize(input_.symbol);
        if (size < width)
            return OutOfRange("Bitmask transform: destination too small.");
        const std::uint8_t* bytes = InputBytes(sample);
        if (bytes == nullptr)
            return OutOfRange("Bitmask transform: input out of range.");
        if (width == 1 || width == 2 || width == 4 || width == 8) {
            std::uint64_t value = 0;
            std::memcpy(&value, bytes, width);
            value &= mask_;
            std::memcpy(destination, &value, width);
        }
        return Result();
    }

  private:
    std::uint64_t mask_;
};

class ScaleOffsetTransform final : public DataTransformBase {
  public:
    ScaleOffsetTransform(const DatasetSymbolInfo& input, const std::string& outputName, double scale, double offset)
        : scale_(scale), offset_(offset) {
        input_ = input;
        Cfg::Symbol output(outputName, TypeId::LREAL, 0, 0xFFFFFFFFu);
        output.Size = 8;
        SetOutput(std::move(output));
    }
    Result Apply(const IDataImageSample& sample, std::uint8_t* destination, std::uint32_t size) override {
        if (size < 8)
            return OutOfRange("ScaleOffset transform: destination too small.");
        const std::uint8_t* bytes = InputBytes(sample);
        if (bytes == nullptr)
            return OutOfRange("ScaleOffset transform: input out of range.");
        double value = 0;
        if (!Detail::ReadAsDouble(input_.symbol.TypeId, bytes, value))
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Unsupported input type for scalar transform.",
                                        QV_HERE);
        const double product = scale_ * value;
        const double result = product + offset_;
        std::memcpy(destination, &result, 8);
        return Result();
    }
    bool Supports(std::uint32_t code) const override {
        if (code == 0 || code == 5 || code == 6)
            return true;
        if (code == 1 || code == 2)
            return scale_ >= 0.0;
        return false;
    }

  private:
    double scale_;
    double offset_;
};

class ConditionTransform final : public DataTransformBase {
  public:
    explicit ConditionTransform(const std::string& outputName) {
        Cfg::Symbol output(outputName, TypeId::BOOL, 0, 0xFFFFFFFFu);
        output.Size = 1;
        SetOutput(std::move(output));
    }
    QueryFilter& Filter() { return filter_; }
    Result Apply(const IDataImageSample& sample, std::uint8_t* destination, std::uint32_t size) override {
        if (size < 1)
            return OutOfRange("Condition transform: destination too small.");
        destination[0] = filter_.Evaluate(sample) ? 1 : 0;
        return Result();
    }
    Result Reset() override { return filter_.Reset(); }

  private:
    QueryFilter filter_;
};

}  // namespace

ResultOr<DataTransformPtr> CreateDataTransform(const Cfg::TransformConfig& config, const DatasetLayout& inputLayout,
                                               ITypeResolver*) {
    try {
        QV_TRY(ValidateTransformConfig(config));
        switch (config.Kind) {
        case Cfg::TransformKind::Bitmask:
        case Cfg::TransformKind::ScaleOffset: {
            const bool bitmask = config.Kind == Cfg::TransformKind::Bitmask;
            const std::string& inputName = config.Inputs.front().Name;
            const std::string outputName = config.Outputs.empty() ? inputName : config.Outputs.front().Name;
            const DatasetSymbolInfo* input = FindByName(inputLayout, inputName);
            if (input == nullptr)
                return Result::FromCodeString(ErrorCode::InvalidParameter,
                                              std::string(bitmask ? "Bitmask" : "ScaleOffset") +
                                                  " transform: input symbol '" + inputName + "' not found.",
                                              QV_HERE);
            if (bitmask) {
                if (!IsIntegerOrBool(input->symbol.TypeId))
                    return Result::FromCodeString(
                        ErrorCode::InvalidParameter,
                        "Bitmask transform: input symbol '" + inputName + "' is not an integer type.", QV_HERE);
                return DataTransformPtr(std::make_unique<BitmaskTransform>(*input, outputName, config.Mask));
            }
            return DataTransformPtr(
                std::make_unique<ScaleOffsetTransform>(*input, outputName, config.Scale, config.Offset));
        }
        case Cfg::TransformKind::Condition: {
            auto transform = std::make_unique<ConditionTransform>(config.Outputs.front().Name);
            DatasetLayout inputs;
            for (const Cfg::Symbol& symbol : config.Inputs) {
                const DatasetSymbolInfo* found = FindByName(inputLayout, symbol.Name);
                if (found == nullptr)
                    return Result::FromCodeString(
                        ErrorCode::InvalidParameter,
                        "Transform input symbol '" + symbol.Name + "' not found in the input layout.", QV_HERE);
                inputs.push_back(*found);
            }
            Cfg::FilterConfig filter;
            filter.Flags = config.Flags & DataFilterFlags::FilterFlagOr;
            filter.Script = config.Script;
            filter.Comparisons = config.Comparisons;
            QV_TRY(transform->Filter().Init(filter, inputs, LayoutSampleSize(inputLayout)));
            return DataTransformPtr(std::move(transform));
        }
        default:
            // Script transforms run on the script compiler and machine, which
            // this build does not have.
            return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Script transforms are not available.",
                                        QV_HERE);
        }
    } catch (...) {
        return Result::FromCode(ErrorCode::OutOfMemory);
    }
}

Result DataTransformSet::Build(const DatasetLayout& inputLayout, const std::vector<Cfg::TransformConfig>& configs,
                               bool passThrough, ITypeResolver* resolver) {
    try {
        transforms_.clear();
        plan_.clear();
        outputLayout_.clear();
        outputBuffer_.clear();
        outputSize_ = 0;
        for (const Cfg::TransformConfig& config : configs) {
            QV_TRY_ASSIGN(DataTransformPtr transform, CreateDataTransform(config, inputLayout, resolver));
            transforms_.push_back(std::move(transform));
        }
        std::vector<bool> placed(transforms_.size(), false);
        std::uint32_t running = 0;
        auto place = [&](std::uint32_t i) {
            const IDataTransform& transform = *transforms_[i];
            plan_.push_back(PlanEntry{1, i, 0, 0, running, transform.OutputSize()});
            std::uint32_t at = running;
            for (const Cfg::Symbol& symbol : transform.OutputSymbols()) {
                outputLayout_.push_back(DatasetSymbolInfo{symbol, 0, at});
                at += DatasetSymbolSize(symbol);
            }
            running += transform.OutputSize();
            placed[i] = true;
        };
        if (passThrough) {
            std::vector<std::string> replaced;
            for (const DatasetSymbolInfo& entry : inputLayout) {
                if (std::find(replaced.begin(), replaced.end(), entry.symbol.Name) != replaced.end())
                    continue;
                bool taken = false;
                for (std::uint32_t i = 0; i < transforms_.size() && !taken; ++i) {
                    if (placed[i])
                        continue;
                    const auto& outputs = transforms_[i]->OutputSymbols();
                    const bool names = std::any_of(outputs.begin(), outputs.end(), [&](const Cfg::Symbol& s) {
                        return s.Name == entry.symbol.Name;
                    });
                    const bool allKnown = std::all_of(outputs.begin(), outputs.end(), [&](const Cfg::Symbol& s) {
                        return FindByName(inputLayout, s.Name) != nullptr;
                    });
                    if (!names || !allKnown)
                        continue;
                    place(i);
                    for (const Cfg::Symbol& s : outputs)
                        replaced.push_back(s.Name);
                    taken = true;
                }
                if (taken)
                    continue;
                if (IsBufferSymbol(entry.symbol))
                    return Result::FromCodeString(
                        ErrorCode::ServiceNotSupported,
                        "Data transform pass-through does not support dynamic-size buffer '" + entry.symbol.Name +
                            "'.",
                        QV_HERE);
                const std::uint32_t size = DatasetSymbolSize(entry.symbol);
                plan_.push_back(PlanEntry{0, 0, entry.bufferIndex, entry.offset, running, size});
                outputLayout_.push_back(DatasetSymbolInfo{entry.symbol, 0, running});
                running += size;
            }
        }
        for (std::uint32_t i = 0; i < transforms_.size(); ++i)
            if (!placed[i])
                place(i);
        outputSize_ = running;
        outputBuffer_.assign(outputSize_, 0);
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::OutOfMemory);
    }
}

Result DataTransformSet::Apply(const IDataImageSample& sample, BufSample& output) {
    for (const PlanEntry& entry : plan_) {
        std::uint8_t* destination = outputBuffer_.data() + entry.destinationOffset;
        if (entry.kind == 1) {
            QV_TRY(transforms_[entry.transform]->Apply(sample, destination, entry.size));
            continue;
        }
        const std::uint8_t* data = sample.ImageData(entry.sourceBuffer);
        if (data == nullptr ||
            sample.ImageSize(entry.sourceBuffer) < static_cast<std::uint64_t>(entry.sourceOffset) + entry.size)
            return OutOfRange("Data transform: pass-through source out of range.");
        if (entry.size != 0)
            std::memcpy(destination, data + entry.sourceOffset, entry.size);
    }
    return output.Assign(outputBuffer_.data(), outputSize_, sample.ImageTimestamp());
}

DataTransformSet::ApplyFn DataTransformSet::MakeFn() {
    return [this](const IDataImageSample& sample, BufSample& output) { return Apply(sample, output); };
}

bool DataTransformSet::SupportsAll(std::uint32_t code) const {
    for (const DataTransformPtr& transform : transforms_)
        if (!transform->Supports(code))
            return false;
    return true;
}

Result DataTransformSet::Reset() {
    for (const DataTransformPtr& transform : transforms_)
        QV_TRY(transform->Reset());
    return Result();
}

}  // namespace QvMeasSrv
