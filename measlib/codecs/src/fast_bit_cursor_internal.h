// The decoders' fast way through a BitStreamReader's bits: the cursor takes
// over the reader's position and reads with unaligned 64-bit loads, a few
// shifts per field and no top-up, while kSlack bytes of data still lie
// ahead, so that no value's code can reach past the data (the loads of one
// value end within the 17 bytes from the one it starts in). The last bytes
// are read the same way from a zero-padded copy (FastBitTail), since the
// reader gives zeros past the end of the data too; a position past the end
// goes back to the reader as an overrun. Both read the same bits in the same
// order, so the stream format is the reader's.
#pragma once

#include <cstdint>
#include <cstring>

#include "measlib/stream/bit_stream.h"

// A decoder loop marked with this is compiled twice, for the baseline
// x86-64 and for processors with BMI2 (shifts by a variable count in one
// instruction, no flags), and the program picks the one the processor runs
// when it loads. GCC on x86-64 only; elsewhere one plain build.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__OPTIMIZE__)
#define QV_CODEC_DECODE_CLONES [[gnu::target_clones("bmi2", "default")]]
#else
#define QV_CODEC_DECODE_CLONES
#endif

// The same for the integer decoders' loop, with a third build for the
// x86-64-v3 processors, whose leading-zero count takes a cycle (the Rice
// parameter's chain from one value to the next goes through one). Only
// loops without floating-point arithmetic: that build could fuse a multiply
// and an add.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__OPTIMIZE__)
#define QV_CODEC_INT_DECODE_CLONES [[gnu::target_clones("arch=x86-64-v3", "bmi2", "default")]]
#else
#define QV_CODEC_INT_DECODE_CLONES
#endif

namespace QvMeasSrv::CodecDetail {

// Room for the last bytes of the data (fewer than FastBitCursor::kSlack + 1)
// and the zeros after them.
struct FastBitTail {
    static constexpr std::uint32_t kBytes = 96;
    std::uint8_t bytes[kBytes];
};

class FastBitCursor {
  public:
    static constexpr std::uint32_t kSlack = 16;

    // At the reader's position; no room at all for a reader that ran out.
    explicit FastBitCursor(const BitStreamReader& reader) noexcept
        : data_(reader.data),
          position_(static_cast<std::uint64_t>(reader.position) * 8 - reader.bitCount),
          limit_(!reader.overrun && reader.size > kSlack ? static_cast<std::uint64_t>(reader.size - kSlack) * 8 : 0),
          size_(reader.size) {}
    // Over the last bytes of the reader's data from `position` (in bits, at
    // most kSlack + 1 bytes before the end), copied into `tail`.
    FastBitCursor(const BitStreamReader& reader, std::uint64_t position, FastBitTail& tail) noexcept
        : data_(tail.bytes),
          position_(position & 7),
          limit_((FastBitTail::kBytes - kSlack) * 8),
          size_(reader.size),
          base_(static_cast<std::uint32_t>(position >> 3)) {
        const std::uint32_t left = base_ < size_ ? size_ - base_ : 0;
        std::memset(tail.bytes, 0, sizeof tail.bytes);
        std::memcpy(tail.bytes, reader.data + base_, left < kSlack + 1 ? left : kSlack + 1);
    }

    // Whether the next value may be read here.
    bool Room() const noexcept { return position_ < limit_; }
    // The byte of data() from which on no value starts that may be read
    // here (the limit is a whole byte).
    std::uint64_t LimitByte() const noexcept { return limit_ >> 3; }
    // How many values may be read here one after another without asking
    // Room() again: each of them starts before the limit as long as no code
    // is longer than kMaxCodeBits.
    static constexpr std::uint32_t kMaxCodeBits = 128;
    std::uint64_t ValuesWithRoom() const noexcept {
        return position_ < limit_ ? ((limit_ - position_ - 1) / kMaxCodeBits) + 1 : 0;
    }
    // The next bits, at least 57 of them valid.
    [[gnu::always_inline]] std::uint64_t Peek() const noexcept {
        std::uint64_t word;
        std::memcpy(&word, data_ + (position_ >> 3), 8);
        return word >> (position_ & 7);  // little-endian host (see bit_stream.h)
    }
    void Skip(std::uint32_t bits) noexcept { position_ += bits; }
    // Takes a field of up to 64 bits.
    [[gnu::always_inline]] std::uint64_t Take(std::uint32_t width) noexcept {
        if (width <= 56) {
            const std::uint64_t value = Peek() & LowMask(width);
            position_ += width;
            return value;
        }
        const std::uint64_t low = Peek() & 0xFFFFFFFFull;
        position_ += 32;
        const std::uint64_t high = Peek() & LowMask(width - 32);
        position_ += width - 32;
        return low | (high << 32);
    }
    // The position in bits from the start of the reader's data.
    std::uint64_t Position() const noexcept { return static_cast<std::uint64_t>(base_) * 8 + position_; }
    // Hands the position back: the reader goes on from there. Past the end
    // of the data it stands at the end, marked as overrun, as it would after
    // reading those bits itself.
    void Sync(BitStreamReader& reader) const noexcept {
        const std::uint64_t at = Position();
        reader.accumulator = 0;
        reader.bitCount = 0;
        if (at > static_cast<std::uint64_t>(size_) * 8) {
            reader.position = size_;
            reader.overrun = true;
            return;
        }
        reader.position = static_cast<std::uint32_t>(at >> 3);
        if (const std::uint32_t used = static_cast<std::uint32_t>(at & 7); used != 0) {
            reader.accumulator = static_cast<std::uint64_t>(data_[position_ >> 3]) >> used;
            reader.bitCount = 8 - used;
            ++reader.position;
        }
    }

    static constexpr std::uint64_t LowMask(std::uint32_t width) noexcept {
        return width >= 64 ? ~0ull : (1ull << width) - 1;
    }

    // The bytes the position counts from, and the position in them (for
    // FastBitBuffer, which reads them itself and hands the position back).
    const std::uint8_t* Data() const noexcept { return data_; }
    std::uint64_t LocalPosition() const noexcept { return position_; }
    void SetLocalPosition(std::uint64_t position) noexcept { position_ = position; }

  private:
    const std::uint8_t* data_;
    std::uint64_t position_;  // bits from the start of data_
    std::uint64_t limit_;
    std::uint32_t size_;      // bytes of the reader's data
    std::uint32_t base_ = 0;  // byte of the reader's data at data_
};

// The cursor's next bits kept in a register between loads, for loops whose
// codes follow one another closely: each Fill() loads the 8 bytes after the
// bits already held, at an address known before the last code was taken,
// so the load is not waited for between two codes. After a Fill() at least
// 56 bits are held (Held()); the bits of a word above those held are
// either zero or the stream's own, so the next load may be or-ed onto them.
// It reads no further ahead than the cursor's own loads (the next 16 bytes
// from the position while the cursor has room), and hands the position back
// with Store().
class FastBitBuffer {
  public:
    [[gnu::always_inline]] explicit FastBitBuffer(const FastBitCursor& cursor) noexcept { Load(cursor); }

    [[gnu::always_inline]] void Load(const FastBitCursor& cursor) noexcept {
        const std::uint64_t position = cursor.LocalPosition();
        next_ = cursor.Data() + (position >> 3);
        bits_ = 0;
        held_ = 0;
        Fill();
        bits_ >>= position & 7;
        held_ -= position & 7;
    }
    [[gnu::always_inline]] void Fill() noexcept {
        std::uint64_t word;
        std::memcpy(&word, next_, 8);
        bits_ |= word << held_;      // little-endian host (see bit_stream.h)
        next_ += (held_ ^ 63) >> 3;  // the whole bytes above those held (held_ < 64)
        held_ |= 56;
    }
    // Fill() with its load made one Fill() ahead (Ahead() after Load(),
    // then FillAhead() in its place): the load is then not waited for even
    // where the code before it is taken at once. It reads the bytes the next
    // Fill() would read, 16 bytes at most from the position of the code it
    // is made for, so only while the cursor has room for that code.
    [[gnu::always_inline]] void Ahead() noexcept { std::memcpy(&ahead_, next_, 8); }
    [[gnu::always_inline]] void FillAhead() noexcept {
        bits_ |= ahead_ << held_;  // little-endian host (see bit_stream.h)
        next_ += (held_ ^ 63) >> 3;
        held_ |= 56;
        Ahead();
    }
    // Right after FillAhead(): takes 33 bits and the 64 after them (the
    // last of them from the load made ahead), and gives those 64. With
    // `more` the load for the next Fill is made: only where the cursor has
    // room for a code after these.
    [[gnu::always_inline]] std::uint64_t TakeAfter33(bool more) noexcept {
        const std::uint64_t held = held_;  // 56 to 63
        const std::uint64_t value = (bits_ >> 33) | (ahead_ << (held - 33));
        bits_ = ahead_ >> (97 - held);
        held_ = held - 33;
        next_ += 8;
        if (more)
            Ahead();
        return value;
    }
    [[gnu::always_inline]] std::uint64_t Bits() const noexcept { return bits_; }
    [[gnu::always_inline]] std::uint64_t Held() const noexcept { return held_; }
    // Takes `bits` (at most Held()) of the held bits.
    [[gnu::always_inline]] void Skip(std::uint64_t bits) noexcept {
        bits_ >>= bits;
        held_ -= bits;
    }
    [[gnu::always_inline]] void Store(FastBitCursor& cursor) const noexcept {
        cursor.SetLocalPosition(static_cast<std::uint64_t>(next_ - cursor.Data()) * 8 - held_);
    }

  private:
    const std::uint8_t* next_;
    std::uint64_t bits_;
    std::uint64_t held_;
    std::uint64_t ahead_ = 0;
};

}  // namespace QvMeasSrv::CodecDetail
