// The join engine: matches keyed samples pushed one at a time from two to
// eight numbered sources and reports each match to a sink. The engine never
// reads samples itself; callers push a time stamp, a tag and one to four key
// buffers per sample (buffer 0 is the fixed key image the key columns and
// comparisons refer to). Samples are kept per source in a JoinSourceStore:
// a fixed ring with a fixed key arena (STREAMING) or a growing store up to a
// retention limit (RETAINED), optionally with a key-hash index.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/model/query_symbols.h"
#include "measlib/query/conditions.h"

namespace QvMeasSrv {

class ITypeResolver;
class Interpreter;
class JoinScriptRTE;
struct ByteCode;

inline constexpr std::uint32_t JOINENGINE_MAX_SOURCES = 8;
inline constexpr std::uint32_t JOINENGINE_MAX_KEYBUFFERS = 4;
inline constexpr std::uint32_t JOINENGINE_MAX_TOLERANCE_AXES = 3;

struct KeyBuffer {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

struct JoinSample {
    std::int64_t Timestamp = 0;
    std::uint64_t Tag = 0;
    KeyBuffer Key;  // equals Buffers[0]
    std::int32_t SourceId = 0;
    std::uint32_t Position = 0;
    std::array<KeyBuffer, JOINENGINE_MAX_KEYBUFFERS> Buffers{};
    std::uint32_t BufferCount = 0;
};

struct ToleranceAxis {
    std::uint32_t column = 0;
    double tolerance = 0.0;
    bool isReal = false;  // 4-byte float; otherwise LREAL
};

// Key hash to record chains; append mode keeps each chain oldest first.
class KeyIndex {
  public:
    static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

    void Init(std::uint32_t capacity, std::uint32_t mode);
    void Insert(std::uint32_t position, std::uint64_t hash);
    void Clear();
    void Reset();
    bool Exists() const noexcept { return mask_ != 0; }
    std::uint32_t Bucket(std::uint64_t hash) const noexcept { return static_cast<std::uint32_t>(hash) & mask_; }
    std::uint32_t Head(std::uint32_t bucket) const noexcept { return heads_[bucket]; }
    std::uint32_t NextOf(std::uint32_t position) const noexcept { return next_[position]; }

  private:
    std::vector<std::uint32_t> heads_;
    std::vector<std::uint32_t> tails_;
    std::vector<std::uint32_t> next_;
    std::uint32_t mask_ = 0;
    std::uint32_t mode_ = 1;
};

class JoinSourceStore {
  public:
    void InitStreaming(std::uint32_t capacity, std::uint32_t arenaBytes);
    void InitRetained(std::uint32_t retentionLimit, std::uint32_t initialCapacity, std::uint32_t chunkBytes);
    JoinSample& Store(std::int64_t timestamp, const KeyBuffer* buffers, std::uint32_t bufferCount, std::int32_t source,
                      std::uint64_t hash);
    // Empties the store, keeping its capacity.
    void Reset();
    void EnableIndex();

    bool IsRetained() const noexcept { return retained_; }
    bool IsMonotonic() const noexcept { return monotonic_; }
    std::uint32_t Capacity() const noexcept { return capacity_; }
    std::uint32_t Count() const noexcept { return count_; }
    std::uint32_t ArenaBytes() const noexcept { return arenaBytes_; }
    std::uint32_t RetentionLimit() const noexcept { return retentionLimit_; }
    // The position of the i-th held record in arrival order.
    std::uint32_t ArrivalPosition(std::uint32_t i) const noexcept;
    // The newest record; null when empty.
    JoinSample* Newest() noexcept;
    JoinSample& At(std::uint32_t position) noexcept { return records_[position]; }
    std::uint64_t HashAt(std::uint32_t position) const noexcept { return hashes_[position]; }
    bool IsMatched(std::uint32_t position) const noexcept { return matched_[position] != 0; }
    void SetMatched(std::uint32_t position) noexcept { matched_[position] = 1; }
    const KeyIndex& Index() const noexcept { return index_; }

  private:
    void Grow();

    std::vector<std::uint8_t> arena_;
    std::vector<JoinSample> records_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint8_t> matched_;
    std::uint32_t capacity_ = 0;
    std::uint32_t writePosition_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t arenaBytes_ = 0;
    std::uint32_t arenaUsed_ = 0;
    bool retained_ = false;
    bool monotonic_ = true;
    std::int64_t lastTimestamp_ = 0;
    std::uint32_t retentionLimit_ = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::vector<std::uint32_t> chunkSizes_;
    std::uint32_t chunkBytes_ = 0;
    std::uint32_t chunkUsed_ = 0;
    KeyIndex index_;
};

// The record of the store at or before t (the earliest of equal time
// stamps), or nearest to t; null when none or farther than a positive
// tolerance.
const JoinSample* FindAsof(JoinSourceStore& store, std::int64_t t, std::int64_t tolerance);
const JoinSample* FindNearest(JoinSourceStore& store, std::int64_t t, std::int64_t tolerance);

struct JoinMatch {
    std::array<const JoinSample*, JOINENGINE_MAX_SOURCES> Samples{};
    std::uint32_t SourceCount = 0;
};

class IJoinMatchSink {
  public:
    virtual Result OnMatch(const JoinMatch& match) = 0;
    virtual ~IJoinMatchSink() = default;
};

struct JoinEngineConfig {
    std::uint32_t SourceCount = 0;
    std::uint32_t StreamingWindow = 0;
    std::uint32_t LeftKeyStorageBytes = 0;
    std::uint32_t RightKeyStorageBytes = 0;
    std::uint8_t JoinType = 0;    // 0 Inner, 1 Left, 2 Right, 3 Full
    std::uint8_t Combinator = 0;  // 0 And, 1 Or
    std::vector<Cfg::Comparison> JoinOn;
    std::string Script;
    std::vector<Cfg::Symbol> LeftSymbols;
    std::vector<Cfg::Symbol> RightSymbols;
    std::vector<double> KeyTolerances;
    bool Asof = false;
    std::uint32_t AsofReferenceSource = 0;
    std::int64_t AsofTolerance = 0;
    bool EquiJoinOnKeys = false;
    bool CrossJoin = false;
    bool ExcludeEqualTimestamps = false;
    bool FirstMatchOnly = false;
    bool Nearest = false;
    bool Sequential = false;
    std::array<std::uint8_t, JOINENGINE_MAX_SOURCES> SourceModes{};  // 0 STREAMING, 1 RETAINED
    std::array<std::uint32_t, JOINENGINE_MAX_SOURCES> RetentionLimit{};
    std::int64_t MaxTimeDelta = 0;
};

enum class JoinPredicateKind : std::uint8_t {
    Latest = 0,
    NestedLoop,
    HashProbe,
    ScriptPredicate,
    Asof,
    Nearest,
    Sequential,
    Cross
};

class JoinEngine {
  public:
    JoinEngine();
    ~JoinEngine();
    JoinEngine(JoinEngine&&) noexcept;
    JoinEngine& operator=(JoinEngine&&) noexcept;

    Result Configure(const JoinEngineConfig& config, ITypeResolver* resolver = nullptr);
    Result Push(std::uint32_t source, std::int64_t timestamp, std::uint64_t tag, const KeyBuffer* buffers,
                std::uint32_t bufferCount, IJoinMatchSink& sink);
    Result PushKey(std::uint32_t source, std::uint64_t sequence, const void* key, std::uint32_t keySize,
                   IJoinMatchSink& sink);
    Result PushBuffers(std::uint32_t source, std::uint64_t sequence, const KeyBuffer* buffers,
                       std::uint32_t bufferCount, IJoinMatchSink& sink);
    Result Flush(std::uint32_t source, IJoinMatchSink& sink);

    std::uint32_t SourceCount() const noexcept { return sourceCount_; }
    std::uint32_t SampleCount(std::uint32_t source) const noexcept;
    bool IsHashProbe() const noexcept { return kind_ == JoinPredicateKind::HashProbe; }
    JoinPredicateKind Kind() const noexcept { return kind_; }
    // The key hash of an image on a side (0 left, any other right).
    std::uint64_t KeyHash(const std::uint8_t* image, std::uint32_t size, std::uint32_t side) const;

  private:
    struct Column {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    std::uint64_t HashWithCells(const std::uint8_t* image, std::uint32_t size, std::uint32_t side,
                                const std::int64_t* cellOffsets) const;
    void NeighbourHashes(const std::uint8_t* image, std::uint32_t size, std::uint32_t side);
    bool KeepsUnmatched(std::uint32_t source) const noexcept;
    bool Matches(const JoinSample& left, const JoinSample& right);
    bool TolerantKeyEquals(const JoinSample& left, const JoinSample& right) const;
    bool TimeDeltaAccepted(const JoinSample& left, const JoinSample& right) const noexcept;
    Result PairPath(std::uint32_t source, JoinSample& sample, IJoinMatchSink& sink);
    Result EmitLookup(std::uint32_t source, JoinSample& sample, IJoinMatchSink& sink);

    JoinPredicateKind kind_ = JoinPredicateKind::Latest;
    std::uint8_t joinType_ = 0;
    std::uint32_t sourceCount_ = 2;
    std::uint32_t referenceSource_ = 0;
    std::int64_t asofTolerance_ = 0;
    bool excludeEqualTimestamps_ = false;
    std::int64_t maxTimeDelta_ = 0;
    bool firstMatchOnly_ = false;
    std::vector<JoinSourceStore> stores_;
    std::vector<Cfg::Symbol> leftSymbols_;
    std::vector<Cfg::Symbol> rightSymbols_;
    std::vector<Column> leftColumns_;
    std::vector<Column> rightColumns_;
    std::uint32_t leftExtent_ = 0;
    std::uint32_t rightExtent_ = 0;
    std::unique_ptr<CompoundCondition> condition_;
    std::unique_ptr<JoinScriptRTE> scriptEnvironment_;
    std::unique_ptr<Interpreter> interpreter_;
    std::shared_ptr<ByteCode> program_;
    std::uint8_t scriptResult_ = 0;
    std::vector<double> keyTolerances_;
    std::vector<ToleranceAxis> axes_;
    std::vector<const void*> lhsOperands_;
    std::vector<std::uint32_t> lhsSizes_;
    std::vector<const void*> rhsOperands_;
    std::vector<std::uint32_t> rhsSizes_;
    std::vector<std::uint64_t> neighbours_;
    std::vector<std::uint32_t> buckets_;
    std::vector<std::uint32_t> candidates_;
};

}  // namespace QvMeasSrv
