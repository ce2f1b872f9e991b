// The type-erased codec stage and the per-value slots of a codec stage set.
//
// A stage is one implementation of a codec family for one element type and
// variant, reached only through two static operation tables. Every value of a
// sample image that the stage compresses (a slot) gets its own state inside
// the stage's state area and its own block inside the stage's value area.
// The codec families (measlib/codecs) fill the tables; the stage sets
// (codec_sets.h) own the memory and drive the stages batch by batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "measlib/stream/bit_stream.h"

namespace QvMeasSrv {

class CodecParamHolder;

// Operations of a stage. Encoder stages fill Encode, Flush and Reset;
// decoder stages Decode, Reset and CopyOut.
struct CodecStageOps {
    // Encodes `count` consecutive values of one slot (each `width` =
    // channels x element size bytes, sample after sample).
    void (*Encode)(void* state, const void* values, std::uint32_t width, std::uint64_t count,
                   BitStreamWriter& writer) = nullptr;
    // Writes what the state still holds back (a pending run, for example).
    void (*Flush)(void* state, BitStreamWriter& writer) = nullptr;
    // Returns the state to its start values.
    void (*Reset)(void* state) = nullptr;
    // Decodes `count` values of one slot; the last two arguments are the
    // slot's byte-string block and byte width for single-item stages, null
    // and 0 otherwise.
    void (*Decode)(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t* byteStrings,
                   std::uint32_t byteWidth) = nullptr;
    // Copies `byteCount` bytes of the decoded value of sample `index` to the
    // destination.
    void (*CopyOut)(const void* values, std::uint64_t index, void* destination, std::uint32_t byteCount) = nullptr;
};

// Operations on one slot state, in this order.
struct CodecStateOps {
    // Builds the state in place: n is the slot's channel count (for a
    // single-item decoder stage its byte width); byteWidth is the slot's
    // byte width on the decoding side, 0 on the encoding side.
    void (*Construct)(void* state, std::uint32_t n, std::uint32_t byteWidth) = nullptr;
    void (*Destroy)(void* state) = nullptr;
    // Hands the state its extra buffer (scratch memory), or null.
    void (*AttachBuffer)(void* state, void* buffer, std::uint32_t bytes) = nullptr;
    // Extra buffer bytes the state needs; 0 for none.
    std::uint32_t (*ExtraBufferBytes)(const void* state) = nullptr;
    // Rule parameters; an entry may be null.
    void (*ApplyParameter1)(void* state, const CodecParamHolder& holder) = nullptr;
    void (*ApplyParameter2)(void* state, const CodecParamHolder& holder) = nullptr;
    void (*ApplyParameter3)(void* state, const CodecParamHolder& holder) = nullptr;
    void (*ApplyParameter4)(void* state, const CodecParamHolder& holder) = nullptr;
    // Encoder stages only: upper bound of the bytes Encode and Flush write
    // for `count` values of a slot of that many channels of `elementSize`
    // bytes each.
    std::uint64_t (*MaxEncodedBytes)(std::uint32_t channels, std::uint32_t elementSize, std::uint64_t count) = nullptr;
};

inline constexpr std::uint8_t kNoCodecStage = 0xFF;
// A set holds at most 255 stages (indices 0 to 254).
inline constexpr std::uint32_t kMaxCodecStages = 255;

struct CodecStage {
    const CodecStageOps* ops = nullptr;
    const CodecStateOps* stateOps = nullptr;
    std::uint8_t* stateArea = nullptr;  // set by Prepare
    std::uint8_t* valueArea = nullptr;  // set by Prepare
    std::vector<std::uint32_t> slots;   // slot indices served, in order of adding
    std::uint8_t stateSize = 0;
    // Bytes of one decoded value, and whether the whole slot is one item: the
    // decoder stage's layout, which its encoder stage states too, so that a
    // writer knows what its batches take to decode.
    std::uint8_t valueWidth = 0;
    std::uint8_t singleItem = 0;
};

// A type-erased rule parameter: 24 bytes of inline storage and a manager
// that copies, moves and destroys the value. The Period of the periodic
// families is held as a 32-bit integer.
class CodecParamHolder {
  public:
    enum Operation : int { kCopy = 1, kMove = 2, kDestroy = 3 };
    using Manager = void (*)(int operation, CodecParamHolder* self, CodecParamHolder* other);
    static constexpr std::size_t kCapacity = 24;

    CodecParamHolder() noexcept = default;
    template <class T, class D = std::decay_t<T>, class = std::enable_if_t<!std::is_same_v<D, CodecParamHolder>>>
    explicit CodecParamHolder(T&& value) {
        static_assert(sizeof(D) <= kCapacity && alignof(D) <= alignof(std::max_align_t));
        ::new (static_cast<void*>(storage_)) D(std::forward<T>(value));
        manager_ = &Manage<D>;
    }
    CodecParamHolder(const CodecParamHolder& other) {
        other.manager_(kCopy, const_cast<CodecParamHolder*>(&other), this);
    }
    CodecParamHolder(CodecParamHolder&& other) noexcept { other.manager_(kMove, &other, this); }
    CodecParamHolder& operator=(const CodecParamHolder&) = delete;
    CodecParamHolder& operator=(CodecParamHolder&&) = delete;
    ~CodecParamHolder() { manager_(kDestroy, this, nullptr); }

    bool IsEmpty() const noexcept { return manager_ == &EmptyManager; }
    template <class T>
    const T* Get() const noexcept {
        return manager_ == &Manage<T> ? std::launder(reinterpret_cast<const T*>(storage_)) : nullptr;
    }

  private:
    static void EmptyManager(int, CodecParamHolder*, CodecParamHolder*) noexcept {}
    template <class T>
    static void Manage(int operation, CodecParamHolder* self, CodecParamHolder* other) {
        T* value = std::launder(reinterpret_cast<T*>(self->storage_));
        switch (operation) {
            case kCopy:
                ::new (static_cast<void*>(other->storage_)) T(*value);
                other->manager_ = self->manager_;
                break;
            case kMove:
                ::new (static_cast<void*>(other->storage_)) T(std::move(*value));
                other->manager_ = self->manager_;
                break;
            case kDestroy:
                value->~T();
                self->manager_ = &EmptyManager;
                break;
            default: break;
        }
    }

    alignas(std::max_align_t) unsigned char storage_[kCapacity] = {};
    Manager manager_ = &EmptyManager;
};

// One value of the sample image.
struct CodecSlot {
    std::uint32_t offset = 0;      // byte offset in the sample image
    std::uint16_t channels = 1;    // elements stored one after the other
    std::uint8_t elementSize = 0;  // bytes per element
    std::uint8_t stage = kNoCodecStage;
    std::uint32_t byteWidth = 0;  // decoder slots: channels x element size in the image
    const CodecParamHolder* parameters[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace QvMeasSrv
