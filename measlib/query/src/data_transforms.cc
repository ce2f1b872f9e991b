#include "measlib/query/data_transforms.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"
#include "script_support.h"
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
        case TypeId::BOOL:
        case TypeId::SINT:
        case TypeId::INT:
        case TypeId::DINT:
        case TypeId::LINT:
        case TypeId::USINT:
        case TypeId::UINT:
        case TypeId::UDINT:
        case TypeId::ULINT: return true;
        default: return false;
    }
}

Result OutOfRange(const char* message) { return Result::FromCodeText(ErrorCode::OutOfRange, message, QV_HERE); }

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

// Outputs computed by a script; one output may be a plain expression.
class ScriptTransform final : public DataTransformBase {
  public:
    ~ScriptTransform() override {
        if (interpreter_ && program_ && environment_)
            (void)interpreter_->ReleaseByteCode(program_, environment_.get());
        program_.reset();
        interpreter_.reset();
        environment_.reset();
    }

    static ResultOr<DataTransformPtr> Create(const Cfg::TransformConfig& config, const DatasetLayout& layout,
                                             ITypeResolver* resolver) {
        auto transform = std::make_unique<ScriptTransform>();
        DefaultTypeResolver fallback;
        ITypeResolver* types = resolver != nullptr ? resolver : &fallback;
        std::vector<SampleScriptRTE::InputSymbol> inputs;
        for (const Cfg::Symbol& symbol : config.Inputs) {
            const DatasetSymbolInfo* found = FindByName(layout, symbol.Name);
            if (found == nullptr)
                return Result::FromCodeString(
                    ErrorCode::InvalidParameter,
                    "Transform input symbol '" + symbol.Name + "' not found in the input layout.", QV_HERE);
            inputs.push_back({found->symbol, found->bufferIndex, found->offset});
        }
        transform->mainSize_ = LayoutSampleSize(layout);
        transform->environment_ = std::make_unique<SampleScriptRTE>();
        Result bound = transform->environment_->BindInputs(inputs, transform->mainSize_, types);
        if (!bound.IsOk())
            return Result::AddContext(std::move(bound), "Script transform: RTE init failed.", QV_HERE);

        std::string text;
        if (config.Outputs.size() == 1) {
            Cfg::Symbol output(config.Outputs.front().Name, TypeId::LREAL, 0, 0xFFFFFFFFu);
            output.Size = 8;
            transform->outputs_ = {output};
            transform->outputSize_ = 8;
            transform->offsets_ = {0};
            transform->inPlace_.assign(1, InPlace{});
            transform->scratch_.assign(8, 0);
            Result added =
                transform->environment_->AddOutputBinding("__output", 8, transform->scratch_.data(), types, "LREAL");
            if (!added.IsOk())
                return Result::AddContext(std::move(added), "Script transform: failed to add output binding.", QV_HERE);
            text = (config.Flags & 0x2) ? config.Script : "$__output = " + config.Script + ";";
        } else {
            std::uint32_t at = 0;
            for (const Cfg::Symbol& configured : config.Outputs) {
                Cfg::Symbol output = configured;
                const DatasetSymbolInfo* same = FindByName(layout, output.Name);
                if (output.TypeId == TypeId::None && output.Size == 0 && same != nullptr)
                    output = same->symbol;
                const std::uint32_t size = DatasetSymbolSize(output);
                // No byte count follows from an untyped output without a namesake.
                if (size == 0 || size == 0xFFFFFFFFu)
                    return Result::FromCodeString(ErrorCode::InvalidParameter,
                                                  "Script transform: output '" + output.Name + "' has no fixed size.",
                                                  QV_HERE);
                output.Size = size;
                InPlace entry;
                if (same != nullptr && same->symbol.TypeId == output.TypeId &&
                    DatasetSymbolSize(same->symbol) == size) {
                    entry.present = true;
                    entry.input = *same;
                }
                transform->inPlace_.push_back(entry);
                transform->offsets_.push_back(at);
                at += size;
                transform->outputs_.push_back(std::move(output));
            }
            transform->outputSize_ = at;
            transform->scratch_.assign(at, 0);
            for (std::size_t i = 0; i < transform->outputs_.size(); ++i) {
                const Cfg::Symbol& output = transform->outputs_[i];
                const std::string typeName = output.TypeName.empty() ? TypeIdName(output.TypeId) : output.TypeName;
                Result added = transform->environment_->AddOutputBinding(
                    output.Name, DatasetSymbolSize(output), transform->scratch_.data() + transform->offsets_[i], types,
                    typeName.c_str());
                if (!added.IsOk())
                    return Result::AddContext(
                        std::move(added), "Script transform: failed to add output binding for '" + output.Name + "'.",
                        QV_HERE);
            }
            text = config.Script;
        }
        transform->interpreter_ = std::make_unique<Interpreter>(256, 16);
        Result compiled = transform->interpreter_->Compile(text.data(), static_cast<std::uint32_t>(text.size()),
                                                           transform->program_, transform->environment_.get());
        if (!compiled.IsOk())
            return Result::AddContext(std::move(compiled), "Script transform: compilation failed.", QV_HERE);
        return DataTransformPtr(std::move(transform));
    }

    Result Apply(const IDataImageSample& sample, std::uint8_t* destination, std::uint32_t size) override {
        if (size < outputSize_)
            return OutOfRange("Script transform: destination too small.");
        environment_->SetBuffer(0, sample.ImageData(0), std::min(mainSize_, sample.ImageSize(0)));
        for (std::uint32_t j = 1; j < sample.SourceCount(); ++j)
            environment_->SetBuffer(j, sample.ImageData(j), sample.ImageSize(j));
        std::fill(scratch_.begin(), scratch_.end(), 0);
        for (std::size_t i = 0; i < inPlace_.size(); ++i) {
            if (!inPlace_[i].present)
                continue;
            const DatasetSymbolInfo& input = inPlace_[i].input;
            const std::uint32_t bytes = DatasetSymbolSize(outputs_[i]);
            const std::uint8_t* data = sample.ImageData(input.bufferIndex);
            if (data == nullptr ||
                sample.ImageSize(input.bufferIndex) < static_cast<std::uint64_t>(input.offset) + bytes)
                return Result::FromCodeText(ErrorCode::InvalidParameter,
                                            "Script transform: in-place input exceeds sample size.", QV_HERE);
            std::memcpy(scratch_.data() + offsets_[i], data + input.offset, bytes);
        }
        QV_TRY(interpreter_->ExecuteWithRte(program_, environment_.get()));
        std::memcpy(destination, scratch_.data(), outputSize_);
        return Result();
    }

    Result Reset() override { return environment_ ? environment_->Reset() : Result(); }

  private:
    struct InPlace {
        bool present = false;
        DatasetSymbolInfo input;
    };

    std::uint32_t mainSize_ = 0;
    std::vector<std::uint32_t> offsets_;
    std::vector<InPlace> inPlace_;
    std::vector<std::uint8_t> scratch_;
    std::unique_ptr<SampleScriptRTE> environment_;
    std::unique_ptr<Interpreter> interpreter_;
    std::shared_ptr<ByteCode> program_;
};

}  // namespace

ResultOr<DataTransformPtr> CreateDataTransform(const Cfg::TransformConfig& config, const DatasetLayout& inputLayout,
                                               ITypeResolver* resolver) {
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
            default: return ScriptTransform::Create(config, inputLayout, resolver);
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
                    const bool names = std::any_of(outputs.begin(), outputs.end(),
                                                   [&](const Cfg::Symbol& s) { return s.Name == entry.symbol.Name; });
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
                        "Data transform pass-through does not support dynamic-size buffer '" + entry.symbol.Name + "'.",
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
