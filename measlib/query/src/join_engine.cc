#include "measlib/query/join_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_resolvers.h"
#include "script_support.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint64_t kKeyHashBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kKeyHashPrime = 0x100000001b3ull;
constexpr std::uint32_t kWhole = 0xFFFFFFFFu;
constexpr std::uint32_t kRetainedFull = 0x800F;

Result JoinInvalid(const char* message) { return Result::FromCodeText(ErrorCode::InvalidParameter, message, QV_HERE); }

std::int64_t CellOf(double value, double tolerance) {
    const double scaled = std::round(value / tolerance);  // halves away from zero
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (scaled <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
}

double ReadAxis(const std::uint8_t* data, bool isReal) {
    if (isReal) {
        float value;
        std::memcpy(&value, data, 4);
        return value;
    }
    double value;
    std::memcpy(&value, data, 8);
    return value;
}

bool IsFloatType(TypeId type) { return type == TypeId::REAL || type == TypeId::LREAL; }

// The column inside an image of n bytes, or false.
bool Locate(std::uint32_t offset, std::uint32_t size, std::uint32_t n, std::uint32_t& length) {
    if (offset >= n)
        return false;
    length = size == kWhole ? n - offset : size;
    return static_cast<std::uint64_t>(offset) + length <= n;
}

}  // namespace

JoinEngine::JoinEngine() = default;
JoinEngine::~JoinEngine() = default;
JoinEngine::JoinEngine(JoinEngine&&) noexcept = default;
JoinEngine& JoinEngine::operator=(JoinEngine&&) noexcept = default;

// ---- Configure ---------------------------------------------------------------------

Result JoinEngine::Configure(const JoinEngineConfig& config, ITypeResolver* resolver) {
    try {
        if (config.SourceCount < 2 || config.SourceCount > JOINENGINE_MAX_SOURCES)
            return JoinInvalid("SourceCount must be between 2 and JOINENGINE_MAX_SOURCES.");
        sourceCount_ = config.SourceCount;
        joinType_ = config.JoinType;
        excludeEqualTimestamps_ = config.ExcludeEqualTimestamps;
        firstMatchOnly_ = config.FirstMatchOnly;
        maxTimeDelta_ = std::max<std::int64_t>(config.MaxTimeDelta, 0);
        leftSymbols_ = config.LeftSymbols;
        rightSymbols_ = config.RightSymbols;
        auto derive = [](const std::vector<Cfg::Symbol>& symbols, std::vector<Column>& columns, std::uint32_t& extent) {
            columns.clear();
            extent = 0;
            for (const Cfg::Symbol& symbol : symbols) {
                Column column{SymbolByteOffset(symbol), symbol.Size};
                columns.push_back(column);
                if (extent == kWhole)
                    continue;
                if (column.size == kWhole)
                    extent = kWhole;
                else
                    extent = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                        std::max<std::uint64_t>(extent, std::uint64_t{column.offset} + column.size), kWhole - 1));
            }
        };
        derive(leftSymbols_, leftColumns_, leftExtent_);
        derive(rightSymbols_, rightColumns_, rightExtent_);
        lhsOperands_.assign(leftColumns_.size(), nullptr);
        lhsSizes_.assign(leftColumns_.size(), 0);
        rhsOperands_.assign(rightColumns_.size(), nullptr);
        rhsSizes_.assign(rightColumns_.size(), 0);

        // Key arenas: at least two rings' worth of key bytes.
        auto arenaOf = [&config](std::uint32_t extent, std::uint32_t configured) {
            const std::uint64_t width = extent == kWhole ? 256 : std::max<std::uint64_t>(extent, 64);
            const std::uint64_t automatic = std::max<std::uint64_t>(width * 2 * config.StreamingWindow, 4096);
            return static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::max<std::uint64_t>(automatic, configured), 0xFFFFFFFFull));
        };
        const std::uint32_t leftArena = arenaOf(leftExtent_, config.LeftKeyStorageBytes);
        const std::uint32_t rightArena = arenaOf(rightExtent_, config.RightKeyStorageBytes);

        stores_.clear();
        stores_.resize(sourceCount_);
        for (std::uint32_t i = 0; i < sourceCount_; ++i) {
            if (config.SourceModes[i] == 1) {
                stores_[i].InitRetained(config.RetentionLimit[i], 16, 4096);
            } else {
                // A ring without slots could hold nothing.
                if (config.StreamingWindow == 0)
                    return JoinInvalid("StreamingWindow must be at least 1 for streaming sources.");
                stores_[i].InitStreaming(config.StreamingWindow, i == 0 ? leftArena : rightArena);
            }
        }

        condition_.reset();
        program_.reset();
        interpreter_.reset();
        scriptEnvironment_.reset();
        axes_.clear();
        keyTolerances_ = config.KeyTolerances;
        if (config.CrossJoin) {
            kind_ = JoinPredicateKind::Cross;
        } else if (config.Asof || config.Nearest) {
            if (config.AsofReferenceSource >= sourceCount_)
                return JoinInvalid("AsofReferenceSource out of range.");
            kind_ = config.Asof ? JoinPredicateKind::Asof : JoinPredicateKind::Nearest;
            referenceSource_ = config.AsofReferenceSource;
            asofTolerance_ = config.AsofTolerance;
        } else if (config.Sequential) {
            if (sourceCount_ != 2)
                return JoinInvalid("Sequential alignment requires exactly 2 sources.");
            kind_ = JoinPredicateKind::Sequential;
        } else if (!config.Script.empty()) {
            kind_ = JoinPredicateKind::ScriptPredicate;
            DefaultTypeResolver fallback;
            ITypeResolver* types = resolver != nullptr ? resolver : &fallback;
            scriptEnvironment_ = std::make_unique<JoinScriptRTE>();
            Result bound = scriptEnvironment_->BindInputs(
                leftSymbols_.data(), static_cast<std::uint32_t>(leftSymbols_.size()), rightSymbols_.data(),
                static_cast<std::uint32_t>(rightSymbols_.size()), types);
            if (!bound.IsOk())
                return Result::AddContext(std::move(bound), "Failed to init JoinScriptRTE.", QV_HERE);
            scriptResult_ = 0;
            Result output = scriptEnvironment_->AddOutputBinding("__result", 1, &scriptResult_, types, "BOOL");
            if (!output.IsOk())
                return Result::AddContext(std::move(output), "Failed to add output binding for join script.", QV_HERE);
            interpreter_ = std::make_unique<Interpreter>(256, 16);
            const std::string text = "$__result = " + config.Script + ";";
            Result compiled = interpreter_->Compile(text.data(), static_cast<std::uint32_t>(text.size()), program_,
                                                    scriptEnvironment_.get());
            if (!compiled.IsOk())
                return Result::AddContext(std::move(compiled), "Failed to compile join script.", QV_HERE);
        } else if (config.JoinOn.empty()) {
            if (config.EquiJoinOnKeys && !leftSymbols_.empty() && leftSymbols_.size() == rightSymbols_.size()) {
                kind_ = JoinPredicateKind::HashProbe;
                condition_ = std::make_unique<CompoundCondition>();
                condition_->SetLogic(Combinator::And);
                for (std::size_t i = 0; i < leftSymbols_.size(); ++i) {
                    Result added = condition_->Add(leftSymbols_[i], rightSymbols_[i], "==", resolver, 0.0);
                    if (!added.IsOk())
                        return Result::AddContext(std::move(added),
                                                  "Failed to add equi-join comparison to CompoundCondition.", QV_HERE);
                }
            } else {
                kind_ = JoinPredicateKind::Latest;
            }
        } else {
            const bool allEqual = std::all_of(config.JoinOn.begin(), config.JoinOn.end(), [](const Cfg::Comparison& c) {
                return c.Operator == "==" || c.Operator == "EQ";
            });
            kind_ = allEqual && config.Combinator == 0 ? JoinPredicateKind::HashProbe : JoinPredicateKind::NestedLoop;
            condition_ = std::make_unique<CompoundCondition>();
            condition_->SetLogic(config.Combinator == 1 ? Combinator::Or : Combinator::And);
            for (const Cfg::Comparison& comparison : config.JoinOn) {
                // The condition knows "==", which "EQ" stands for here.
                const std::string op = comparison.Operator == "EQ" ? std::string("==") : comparison.Operator;
                const double tolerance = kind_ == JoinPredicateKind::HashProbe ? 0.0 : comparison.Tolerance;
                Result added = condition_->Add(comparison.Lhs, comparison.Rhs, op, resolver, tolerance);
                if (!added.IsOk())
                    return Result::AddContext(std::move(added), "Failed to add comparison to CompoundCondition.",
                                              QV_HERE);
            }
            if (kind_ == JoinPredicateKind::HashProbe &&
                std::any_of(config.JoinOn.begin(), config.JoinOn.end(),
                            [](const Cfg::Comparison& c) { return c.Tolerance > 0.0; })) {
                keyTolerances_.clear();
                for (const Cfg::Comparison& comparison : config.JoinOn)
                    keyTolerances_.push_back(comparison.Tolerance);
            }
        }

        if (!keyTolerances_.empty()) {
            if (keyTolerances_.size() != leftSymbols_.size() || keyTolerances_.size() != rightSymbols_.size())
                return JoinInvalid("KeyTolerances size must match the key column count (LeftSymbols/RightSymbols).");
            for (std::size_t i = 0; i < keyTolerances_.size(); ++i) {
                const double tolerance = keyTolerances_[i];
                if (tolerance < 0.0)
                    return JoinInvalid("Key tolerance must be >= 0.");
                if (tolerance == 0.0)
                    continue;
                if (kind_ != JoinPredicateKind::HashProbe)
                    return JoinInvalid("Key tolerance requires an all-\"==\" equi-join (HashProbe) predicate.");
                const TypeId left = leftSymbols_[i].TypeId, right = rightSymbols_[i].TypeId;
                if (left != right || !IsFloatType(left))
                    return JoinInvalid("Key tolerance is only valid on matching REAL32/REAL64 key columns.");
                axes_.push_back(ToleranceAxis{static_cast<std::uint32_t>(i), tolerance, left == TypeId::REAL});
            }
        }
        if (axes_.size() > JOINENGINE_MAX_TOLERANCE_AXES)
            return JoinInvalid(
                "Too many tolerant float key columns (max JOINENGINE_MAX_TOLERANCE_AXES); use a JoinOn "
                "band predicate instead.");
        neighbours_.reserve(27);
        if (kind_ == JoinPredicateKind::HashProbe)
            for (std::uint32_t i = 0; i < 2; ++i)
                if (stores_[i].IsRetained())
                    stores_[i].EnableIndex();
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::OutOfMemory);
    }
}

// ---- hashing -----------------------------------------------------------------------

std::uint64_t JoinEngine::HashWithCells(const std::uint8_t* image, std::uint32_t size, std::uint32_t side,
                                        const std::int64_t* cellOffsets) const {
    const std::vector<Column>& columns = side == 0 ? leftColumns_ : rightColumns_;
    std::uint64_t h = kKeyHashBasis;
    std::size_t axis = 0;
    for (std::uint32_t i = 0; i < columns.size(); ++i) {
        const bool isAxis = axis < axes_.size() && axes_[axis].column == i;
        std::uint32_t length = 0;
        const bool inside = image != nullptr && Locate(columns[i].offset, columns[i].size, size, length);
        if (!inside) {
            if (isAxis)
                ++axis;
            continue;
        }
        const std::uint8_t* data = image + columns[i].offset;
        if (isAxis && length >= (axes_[axis].isReal ? 4u : 8u)) {
            std::int64_t cell = CellOf(ReadAxis(data, axes_[axis].isReal), axes_[axis].tolerance);
            if (cellOffsets != nullptr)
                cell += cellOffsets[axis];
            h = (h ^ static_cast<std::uint64_t>(cell)) * kKeyHashPrime;
            ++axis;
            continue;
        }
        if (isAxis)
            ++axis;
        std::uint32_t k = 0;
        for (; k + 8 <= length; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + k, 8);
            h = (h ^ word) * kKeyHashPrime;
        }
        for (; k < length; ++k)
            h = (h ^ data[k]) * kKeyHashPrime;
    }
    return h;
}

std::uint64_t JoinEngine::KeyHash(const std::uint8_t* image, std::uint32_t size, std::uint32_t side) const {
    return HashWithCells(image, size, side, nullptr);
}

void JoinEngine::NeighbourHashes(const std::uint8_t* image, std::uint32_t size, std::uint32_t side) {
    neighbours_.clear();
    std::uint32_t total = 1;
    for (std::size_t a = 0; a < axes_.size(); ++a)
        total *= 3;
    for (std::uint32_t i = 0; i < total; ++i) {
        std::int64_t offsets[JOINENGINE_MAX_TOLERANCE_AXES] = {};
        std::uint32_t rest = i;
        for (std::size_t a = 0; a < axes_.size(); ++a) {
            offsets[a] = static_cast<std::int64_t>(rest % 3) - 1;
            rest /= 3;
        }
        neighbours_.push_back(HashWithCells(image, size, side, offsets));
    }
}

// ---- matching ----------------------------------------------------------------------

bool JoinEngine::KeepsUnmatched(std::uint32_t source) const noexcept {
    return joinType_ == 3 || (joinType_ == 1 && source == 0) || (joinType_ == 2 && source == 1);
}

bool JoinEngine::TimeDeltaAccepted(const JoinSample& left, const JoinSample& right) const noexcept {
    if (maxTimeDelta_ <= 0)
        return true;
    const std::uint64_t d =
        left.Timestamp >= right.Timestamp
            ? static_cast<std::uint64_t>(left.Timestamp) - static_cast<std::uint64_t>(right.Timestamp)
            : static_cast<std::uint64_t>(right.Timestamp) - static_cast<std::uint64_t>(left.Timestamp);
    return d <= static_cast<std::uint64_t>(maxTimeDelta_);
}

bool JoinEngine::TolerantKeyEquals(const JoinSample& left, const JoinSample& right) const {
    std::size_t axis = 0;
    const std::size_t columns = std::min(leftColumns_.size(), rightColumns_.size());
    for (std::uint32_t i = 0; i < columns; ++i) {
        std::uint32_t leftLength = 0, rightLength = 0;
        if (left.Key.data == nullptr || right.Key.data == nullptr ||
            !Locate(leftColumns_[i].offset, leftColumns_[i].size, left.Key.size, leftLength) ||
            !Locate(rightColumns_[i].offset, rightColumns_[i].size, right.Key.size, rightLength))
            return false;
        const std::uint8_t* a = left.Key.data + leftColumns_[i].offset;
        const std::uint8_t* b = right.Key.data + rightColumns_[i].offset;
        if (axis < axes_.size() && axes_[axis].column == i) {
            const ToleranceAxis& spec = axes_[axis++];
            const std::uint32_t need = spec.isReal ? 4 : 8;
            if (leftLength < need || rightLength < need)
                return false;
            const double x = ReadAxis(a, spec.isReal), y = ReadAxis(b, spec.isReal);
            if (!(x == y || std::fabs(x - y) <= spec.tolerance))
                return false;
            continue;
        }
        if (leftLength != rightLength || std::memcmp(a, b, leftLength) != 0)
            return false;
    }
    return true;
}

bool JoinEngine::Matches(const JoinSample& left, const JoinSample& right) {
    if (excludeEqualTimestamps_ && left.Timestamp == right.Timestamp)
        return false;
    if (kind_ == JoinPredicateKind::Cross)
        return true;
    if (!axes_.empty())
        return TolerantKeyEquals(left, right);
    if (kind_ == JoinPredicateKind::ScriptPredicate) {
        if (!scriptEnvironment_ || !interpreter_ || !program_)
            return false;
        for (std::uint32_t i = 0; i < JOINENGINE_MAX_KEYBUFFERS; ++i) {
            const bool hasLeft = i < left.BufferCount, hasRight = i < right.BufferCount;
            scriptEnvironment_->SetPrimaryBuffer(i, hasLeft ? left.Buffers[i].data : nullptr,
                                                 hasLeft ? left.Buffers[i].size : 0);
            scriptEnvironment_->SetSecondaryBuffer(i, hasRight ? right.Buffers[i].data : nullptr,
                                                   hasRight ? right.Buffers[i].size : 0);
        }
        scriptResult_ = 0;
        if (!interpreter_->ExecuteWithRte(program_, scriptEnvironment_.get()).IsOk())
            return false;
        return scriptResult_ != 0;
    }
    if (!condition_)
        return false;
    auto bind = [](const KeyBuffer& image, std::uint32_t extent, const std::vector<Column>& columns,
                   std::vector<const void*>& operands, std::vector<std::uint32_t>& sizes) {
        operands.clear();
        sizes.clear();
        if (image.data == nullptr)
            return;
        const bool whole = extent != kWhole && image.size >= extent;
        for (const Column& column : columns) {
            std::uint32_t length = column.size;
            if (!whole && !Locate(column.offset, column.size, image.size, length))
                continue;
            operands.push_back(image.data + column.offset);
            sizes.push_back(length);
        }
    };
    bind(left.Key, leftExtent_, leftColumns_, lhsOperands_, lhsSizes_);
    bind(right.Key, rightExtent_, rightColumns_, rhsOperands_, rhsSizes_);
    if (!condition_
             ->SetSourceData(lhsOperands_.data(), lhsOperands_.size(), lhsSizes_.data(), lhsSizes_.size(),
                             rhsOperands_.data(), rhsOperands_.size(), rhsSizes_.data(), rhsSizes_.size())
             .IsOk())
        return false;
    if (!condition_->Evaluate().IsOk())
        return false;
    return condition_->Verdict();
}

// ---- pushing -----------------------------------------------------------------------

Result JoinEngine::PushKey(std::uint32_t source, std::uint64_t sequence, const void* key, std::uint32_t keySize,
                           IJoinMatchSink& sink) {
    const KeyBuffer buffer{static_cast<const std::uint8_t*>(key), keySize};
    return Push(source, static_cast<std::int64_t>(sequence), sequence, &buffer, 1, sink);
}

Result JoinEngine::PushBuffers(std::uint32_t source, std::uint64_t sequence, const KeyBuffer* buffers,
                               std::uint32_t bufferCount, IJoinMatchSink& sink) {
    return Push(source, static_cast<std::int64_t>(sequence), sequence, buffers, bufferCount, sink);
}

Result JoinEngine::Push(std::uint32_t source, std::int64_t timestamp, std::uint64_t tag, const KeyBuffer* buffers,
                        std::uint32_t bufferCount, IJoinMatchSink& sink) {
    if (source >= sourceCount_ || source >= stores_.size())
        return JoinInvalid("sourceId exceeds configured SourceCount.");
    if (buffers == nullptr || bufferCount < 1 || bufferCount > JOINENGINE_MAX_KEYBUFFERS)
        return JoinInvalid("buffers must be non-null with 1..JOINENGINE_MAX_KEYBUFFERS entries.");
    if (buffers[0].data == nullptr || buffers[0].size == 0)
        return JoinInvalid("buffer 0 (fixed key image) must be non-null with size > 0.");
    JoinSourceStore& store = stores_[source];
    if (!store.IsRetained()) {
        const std::uint64_t budget =
            std::max<std::uint64_t>(store.ArenaBytes() / (2ull * std::max(store.Capacity(), 1u)), 1);
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < bufferCount; ++i)
            total += buffers[i].size;
        if (total > budget)
            return JoinInvalid(
                "key image exceeds the per-sample arena budget (raise LeftKeyStorageBytes/RightKeyStorageBytes).");
    } else if (store.Count() >= store.RetentionLimit()) {
        return Result::FromCodeText(
            kRetainedFull,
            "retained join source exceeded its in-memory sample limit (raise RetentionLimit or use a STREAMING "
            "source).",
            QV_HERE);
    }

    std::uint64_t hash = 0;
    const bool hashed = kind_ == JoinPredicateKind::HashProbe && source < 2;
    if (hashed)
        hash = KeyHash(buffers[0].data, buffers[0].size, source);
    JoinSample& sample = store.Store(timestamp, buffers, bufferCount, static_cast<std::int32_t>(source), hash);
    sample.Tag = tag;

    switch (kind_) {
        case JoinPredicateKind::Asof:
        case JoinPredicateKind::Nearest:
            if (source != referenceSource_)
                return Result();
            return EmitLookup(source, sample, sink);
        case JoinPredicateKind::Latest: {
            JoinMatch match;
            match.SourceCount = sourceCount_;
            match.Samples[source] = &sample;
            bool all = true;
            for (std::uint32_t i = 0; i < sourceCount_; ++i) {
                if (i == source)
                    continue;
                match.Samples[i] = stores_[i].Newest();
                all = all && match.Samples[i] != nullptr;
            }
            if (all)
                return sink.OnMatch(match);
            if (!KeepsUnmatched(source))
                return Result();
            JoinMatch alone;
            alone.SourceCount = sourceCount_;
            alone.Samples[source] = &sample;
            return sink.OnMatch(alone);
        }
        case JoinPredicateKind::Sequential: {
            const std::uint32_t other = 1 - source;
            const std::uint32_t k = sample.Position;
            if (stores_[other].Count() <= k)
                return Result();
            JoinMatch match;
            match.SourceCount = sourceCount_;
            match.Samples[source] = &sample;
            match.Samples[other] = &stores_[other].At(stores_[other].ArrivalPosition(k));
            return sink.OnMatch(match);
        }
        default: break;
    }

    if (source >= 2) {
        JoinMatch match;
        match.SourceCount = sourceCount_;
        for (std::uint32_t i = 0; i < sourceCount_; ++i) {
            match.Samples[i] = i == source ? &sample : stores_[i].Newest();
            if (match.Samples[i] == nullptr)
                return Result();
        }
        if (!Matches(*match.Samples[0], *match.Samples[1]) || !TimeDeltaAccepted(*match.Samples[0], *match.Samples[1]))
            return Result();
        return sink.OnMatch(match);
    }
    return PairPath(source, sample, sink);
}

Result JoinEngine::PairPath(std::uint32_t source, JoinSample& sample, IJoinMatchSink& sink) {
    const std::uint32_t other = 1 - source;
    JoinMatch base;
    base.SourceCount = sourceCount_;
    bool emit = true;
    for (std::uint32_t i = 2; i < sourceCount_; ++i) {
        base.Samples[i] = stores_[i].Newest();
        emit = emit && base.Samples[i] != nullptr;
    }
    JoinSourceStore& store = stores_[other];
    JoinSourceStore& own = stores_[source];

    auto consider = [&](std::uint32_t position, bool& stop) -> Result {
        JoinSample& stored = store.At(position);
        const JoinSample& left = source == 0 ? sample : stored;
        const JoinSample& right = source == 0 ? stored : sample;
        if (!Matches(left, right) || !TimeDeltaAccepted(left, right))
            return Result();
        if (!emit)
            return Result();
        JoinMatch match = base;
        match.Samples[source] = &sample;
        match.Samples[other] = &stored;
        QV_TRY(sink.OnMatch(match));
        own.SetMatched(sample.Position);
        store.SetMatched(position);
        stop = kind_ == JoinPredicateKind::HashProbe && firstMatchOnly_;
        return Result();
    };

    if (kind_ != JoinPredicateKind::HashProbe) {
        bool stop = false;
        for (std::uint32_t i = 0; i < store.Count() && !stop; ++i)
            QV_TRY(consider(store.ArrivalPosition(i), stop));
        return Result();
    }

    const std::uint64_t hash = own.HashAt(sample.Position);
    if (!axes_.empty())
        NeighbourHashes(sample.Key.data, sample.Key.size, source);
    auto hashAccepted = [&](std::uint64_t stored) {
        if (axes_.empty())
            return stored == hash;
        return std::find(neighbours_.begin(), neighbours_.end(), stored) != neighbours_.end();
    };

    candidates_.clear();
    if (!store.Index().Exists()) {
        for (std::uint32_t i = 0; i < store.Count(); ++i)
            candidates_.push_back(store.ArrivalPosition(i));
    } else {
        const KeyIndex& index = store.Index();
        buckets_.clear();
        if (axes_.empty()) {
            buckets_.push_back(index.Bucket(hash));
        } else {
            for (std::uint64_t h : neighbours_) {
                const std::uint32_t bucket = index.Bucket(h);
                if (std::find(buckets_.begin(), buckets_.end(), bucket) == buckets_.end())
                    buckets_.push_back(bucket);
            }
        }
        for (std::uint32_t bucket : buckets_)
            for (std::uint32_t p = index.Head(bucket); p != KeyIndex::kEnd && candidates_.size() < store.Count();
                 p = index.NextOf(p))
                candidates_.push_back(p);
        if (!axes_.empty())
            std::sort(candidates_.begin(), candidates_.end());
    }
    bool stop = false;
    for (std::uint32_t position : candidates_) {
        if (stop)
            break;
        if (firstMatchOnly_ && store.IsMatched(position))
            continue;
        if (!hashAccepted(store.HashAt(position)))
            continue;
        QV_TRY(consider(position, stop));
    }
    return Result();
}

Result JoinEngine::EmitLookup(std::uint32_t source, JoinSample& sample, IJoinMatchSink& sink) {
    JoinMatch match;
    match.SourceCount = sourceCount_;
    match.Samples[source] = &sample;
    bool complete = true;
    for (std::uint32_t i = 0; i < sourceCount_; ++i) {
        if (i == source)
            continue;
        match.Samples[i] = kind_ == JoinPredicateKind::Asof ? FindAsof(stores_[i], sample.Timestamp, asofTolerance_)
                                                            : FindNearest(stores_[i], sample.Timestamp, asofTolerance_);
        complete = complete && match.Samples[i] != nullptr;
    }
    if (!complete && !KeepsUnmatched(source))
        return Result();
    return sink.OnMatch(match);
}

Result JoinEngine::Flush(std::uint32_t source, IJoinMatchSink& sink) {
    if (source >= sourceCount_ || source >= stores_.size())
        return JoinInvalid("Invalid sourceId in Flush.");
    JoinSourceStore& store = stores_[source];
    if (KeepsUnmatched(source)) {
        for (std::uint32_t i = 0; i < store.Count(); ++i) {
            const std::uint32_t position = store.ArrivalPosition(i);
            if (store.IsMatched(position))
                continue;
            JoinMatch alone;
            alone.SourceCount = sourceCount_;
            alone.Samples[source] = &store.At(position);
            QV_TRY(sink.OnMatch(alone));
        }
    }
    store.Reset();
    return Result();
}

std::uint32_t JoinEngine::SampleCount(std::uint32_t source) const noexcept {
    return source < stores_.size() ? stores_[source].Count() : 0;
}

}  // namespace QvMeasSrv
