/*
 * Turns a level-5 MAT file behind a stream buffer into a sequence of samples, each a flat image
 * that starts with 8 bytes for the time stamp and goes on with the channels' values. Open reads
 * the header, lists the variables, inflates the compressed ones, expands sparse ones and settles
 * which arrays are channels. Next then decodes samples in runs of about 1 MiB, in bulk where the
 * layout allows it and one by one where it does not. A variable's positions count from the file or
 * from its inflated image, as its Root tells. The sources share one stream buffer, so they seek
 * again before they read.
 */
#include <emmintrin.h>
#include <zlib.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/column_spread.h"
#include "measlib/formats/mat.h"
#include "measlib/foundation/utf.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_ids.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

// Where the parser reads from: the file's stream buffer or an inflated
// image. Every read and position is bounded by the source's end.
class MatSource {
  public:
    virtual ~MatSource() = default;
    // A position equal to End() is accepted, one byte further is not. After a false answer Tell()
    // still gives the earlier position.
    virtual bool Seek(std::int64_t position) = 0;
    virtual std::int64_t Tell() const = 0;
    // Answers how many bytes arrived, which may be fewer than n at the end or when the source
    // fails. No error is raised here, so a caller that needs all n has to compare.
    virtual std::uint64_t Read(void* destination, std::uint64_t n) = 0;
    virtual std::int64_t End() const = 0;
};

namespace {

// Bound on one sample's image, 16 MiB, tested while channels are added so that offsets and image
// sizes fit 32 bits. With 8-byte values the channel limit is met first (1048576 channels take
// 8388616 bytes); with 16-byte complex values this one is, since 8 + 16 * 1048576 is 8 bytes over.
constexpr std::uint64_t kMaxMatImageSize = 0x1000000;
// Bytes the read windows of the sample reads hold together.
constexpr std::uint64_t kMatReadWindowTotal = 0x400000;
// Sample images decoded at once, and the most one channel's values of them
// may span in the file (a matrix read along its rows).
constexpr std::uint64_t kMatRunBytes = 0x100000;
// A bulk read that would span more gives up, and its run is then read one sample at a time instead
// of failing.
constexpr std::uint64_t kMatSpanLimit = 0x2000000;
// Reads of a file's bytes from this many on go to the file as positioned
// reads where its stream buffer has them (smaller ones may lie in the
// buffer's block).
constexpr std::uint64_t kMatPositionedRead = 0x4000;

// The span buffer only grows: its bytes are written before they are read.
// Where the bytes of a buffer start at a multiple of 64 (the system's copy
// of file bytes into a destination at another place in a cache line runs
// at half the speed or less).
std::uint8_t* LineAligned(std::vector<std::uint8_t>& span) {
    // Steps forward to the next multiple of 64, by at most 63 bytes: an address that ends 40 bytes
    // into a line moves on by 24. The outer mask turns the full step of 64, for an address already
    // in place, into 0. The buffer must therefore be 63 bytes larger than what it is to hold.
    const auto address = reinterpret_cast<std::uintptr_t>(span.data());
    return span.data() + ((64 - (address & 63)) & 63);
}

// Room for `size` bytes from a multiple of 64 on; from 64 KiB on in whole
// pages, so that large buffers of about one size (a run's stamps and their
// seconds) are asked of the allocator at one size.
std::uint64_t AlignedRoom(std::uint64_t size) {
    // The 63 bytes pay for the alignment step. A size of 65473 gives exactly 65536 and stays
    // there; 65474 gives 65537 and is rounded up to 69632.
    return size + 63 < 0x10000 ? size + 63 : (size + 63 + 4095) & ~std::uint64_t{4095};
}

// The buffer grown to hold `size` bytes from a multiple of 64 on; where
// they start.
std::uint8_t* GrowSpan(std::vector<std::uint8_t>& span, std::uint64_t size) {
    // Growing may move the vector, and the aligned start can then lie at another offset in it.
    // Pointers handed out earlier and the bytes behind them are lost by that, so whoever caches a
    // span has to mark it invalid before it calls this.
    if (span.size() < size + 63)
        span.resize(static_cast<std::size_t>(AlignedRoom(size)));
    return LineAligned(span);
}

// Holds however large the file is; ChannelLimit lowers it for files that store little.
constexpr std::uint32_t kMaxChannels = 0x100000;
// Dense expansions of sparse arrays beyond this many elements are refused.
constexpr std::uint64_t kMaxDenseElements = 0x4000000;
// Below the ceiling, an expansion must also be in proportion to the bytes
// the sparse array stores (row indices, column pointers, values): any
// expansion up to the floor, beyond it up to this many elements per stored
// byte. Well-formed arrays store a column pointer per column, so a square
// array with one value per column expands up to the ceiling; a few dozen
// bytes of file cannot claim a dense array of hundreds of megabytes.
constexpr std::uint64_t kDenseFloorElements = 0x100000;
// A 3000 x 3000 array has 9000000 elements, beyond the floor, and needs at least 8790 stored
// bytes. Its 3001 column pointers alone take 12004, so it passes.
constexpr std::uint64_t kDenseElementsPerStoredByte = 1024;
// Channels a file may declare beyond one per byte it stores: dimensions of
// empty variables cost nothing, so a file with few samples could otherwise
// claim a channel list of any length.
constexpr std::uint64_t kMatChannelFloor = 0x10000;

// Keeps its own position beside that of the borrowed stream buffer. A new object counts from 0
// without having moved the buffer, and other users of the same buffer move it in between. So each
// use begins with a Seek; a Read without one would take bytes from wherever the buffer happens to
// stand.
class StreamSource final : public MatSource {
  public:
    StreamSource(std::streambuf* stream, std::int64_t end) : stream_(stream), end_(end) {}
    bool Seek(std::int64_t position) override {
        if (position < 0 || position > end_)
            return false;
        // position_ is changed after the buffer has confirmed the move, so a refused seek does not
        // leave Tell() pointing at a place that was not reached.
        if (stream_->pubseekpos(position, std::ios_base::in) != std::streampos(position))
            return false;
        position_ = position;
        return true;
    }
    std::int64_t Tell() const override { return position_; }
    std::uint64_t Read(void* destination, std::uint64_t n) override {
        // Cut to what is left before end_, so a length taken from the file cannot carry the read
        // past it. The position then advances by the bytes that came, not by those asked for.
        const std::uint64_t room = position_ < end_ ? static_cast<std::uint64_t>(end_ - position_) : 0;
        const std::uint64_t want = std::min(n, room);
        const std::streamsize got =
            want == 0 ? 0 : stream_->sgetn(static_cast<char*>(destination), static_cast<std::streamsize>(want));
        position_ += got;
        return static_cast<std::uint64_t>(got);
    }
    std::int64_t End() const override { return end_; }

  private:
    std::streambuf* stream_;
    std::int64_t end_;
    std::int64_t position_ = 0;
};

// Reads from a borrowed vector, which must outlive the object. A position that passed Seek stays
// valid only while the vector is not made shorter, because Read subtracts it from the size without
// testing it again.
class MemSource final : public MatSource {
  public:
    explicit MemSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool Seek(std::int64_t position) override {
        if (position < 0 || static_cast<std::uint64_t>(position) > bytes_.size())
            return false;
        position_ = position;
        return true;
    }
    std::int64_t Tell() const override { return position_; }
    std::uint64_t Read(void* destination, std::uint64_t n) override {
        const std::uint64_t room = bytes_.size() - static_cast<std::uint64_t>(position_);
        const std::uint64_t got = std::min(n, room);
        if (got != 0)
            std::memcpy(destination, bytes_.data() + position_, got);
        position_ += static_cast<std::int64_t>(got);
        return got;
    }
    std::int64_t End() const override { return static_cast<std::int64_t>(bytes_.size()); }

  private:
    const std::vector<std::uint8_t>& bytes_;
    std::int64_t position_ = 0;
};

// Turns each element around on its own and keeps the elements in their order: with size 2, the
// bytes 01 02 03 04 become 02 01 04 03. Elements of one byte, or of size 0 from an unknown type,
// are left as they are.
void ReverseElementBytes(std::uint8_t* data, std::uint64_t count, std::uint32_t size) {
    if (size < 2)
        return;
    for (std::uint64_t i = 0; i < count; ++i)
        std::reverse(data + i * size, data + (i + 1) * size);
}

// Bytes that could not be read stay 0 and no failure is reported, so callers have to test
// beforehand that four bytes lie in reach, or check the value they get.
std::uint32_t Read32(MatSource& s, bool swap) {
    std::uint8_t b[4] = {};
    s.Read(b, 4);
    if (swap)
        std::reverse(b, b + 4);
    std::uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

// The positions are absolute in the source the tag was read from. They mean something only when ok
// is set. A parser reads at data and then seeks to next, whatever amount it took, and so stays in
// step with the file.
struct Tag {
    std::uint32_t type = 0;
    std::uint32_t bytes = 0;
    bool small = false;
    std::int64_t data = 0;  // position of the first data byte
    std::int64_t next = 0;  // position after the element and its padding
    bool ok = false;
};

// One subelement tag in either form; its data must lie before end.
Tag ReadTag(MatSource& s, bool swap, std::int64_t end) {
    Tag tag;
    const std::int64_t start = s.Tell();
    if (start + 8 > end)
        return tag;
    // The first word tells the two forms apart. A nonzero upper half is the byte count of a small
    // element whose data sits in the same 8 bytes: 0x00040005 is type 5 with 4 bytes of data right
    // behind the word. More than 4 bytes would not fit there, so the tag stays not ok.
    const std::uint32_t word = Read32(s, swap);
    if ((word >> 16) != 0) {
        tag.small = true;
        tag.type = word & 0xFFFF;
        tag.bytes = word >> 16;
        if (tag.bytes > 4)
            return tag;
        tag.data = start + 4;
        tag.next = start + 8;
    } else {
        // The long form has a second word with the byte count, and its data is padded to a
        // multiple of 8. With 10 bytes at start 100 the data lies at 108 and the next element at
        // 124; if the enclosing element ends at 120, next becomes 120.
        tag.type = word;
        tag.bytes = Read32(s, swap);
        tag.data = start + 8;
        if (tag.data + static_cast<std::int64_t>(tag.bytes) > end)
            return tag;
        // Padding a writer left out at the end of its element is tolerated.
        tag.next =
            std::min<std::int64_t>(tag.data + ((static_cast<std::int64_t>(tag.bytes) + 7) & ~std::int64_t{7}), end);
    }
    tag.ok = true;
    return tag;
}

// Made for size checks: a product that would wrap comes out as the largest value and so fails a
// test against the stored bytes instead of passing as a small number. Testing a for 0 first avoids
// the division by zero.
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

// Expects the bytes in the host's order and as many of them as the type is wide. They are copied
// out because p may have no alignment. 64-bit integers beyond 2^53 are rounded to the nearest
// double, and a type not listed here reads as 0.
double ElementToDouble(const std::uint8_t* p, std::uint32_t type) {
    switch (type) {
        case miINT8: return static_cast<std::int8_t>(*p);
        case miUINT8: return *p;
        case miINT16: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case miUINT16: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case miINT32: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case miUINT32: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case miSINGLE: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case miDOUBLE: {
            double v;
            std::memcpy(&v, p, 8);
            return v;
        }
        case miINT64: {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<double>(v);
        }
        case miUINT64: {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<double>(v);
        }
        default: return 0.0;
    }
}

template <typename T>
void StoreClamped(std::uint8_t* slot, double v) {
    // The order of the tests matters, since converting a NaN or a value outside the range of T is
    // undefined. NaN is caught first because it fails both comparisons after it. Comparing with >=
    // is needed for 64-bit types, whose maximum rounds up to a power of two as a double. For int8,
    // 200.0 gives 127 and -3.7 gives -3.
    T out;
    if (std::isnan(v))
        out = 0;
    else if (v <= static_cast<double>(std::numeric_limits<T>::min()))
        out = std::numeric_limits<T>::min();
    else if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        out = std::numeric_limits<T>::max();
    else
        out = static_cast<T>(v);
    std::memcpy(slot, &out, sizeof(T));
}

// A value converted to the class of its slot; never more than slotSize bytes.
void StoreAsClass(std::uint8_t* slot, std::uint32_t slotSize, std::uint8_t cls, double v) {
    // Goes through a zeroed 8-byte buffer, so an unknown class stores zeros and the final copy
    // cannot read past the converted value. Character slots are one byte wide and take the same
    // path as uint8.
    std::uint8_t tmp[8] = {};
    switch (cls) {
        case mxDOUBLE_CLASS: std::memcpy(tmp, &v, 8); break;
        case mxSINGLE_CLASS: {
            const float f = static_cast<float>(v);
            std::memcpy(tmp, &f, 4);
            break;
        }
        case mxINT8_CLASS: StoreClamped<std::int8_t>(tmp, v); break;
        case mxUINT8_CLASS:
        case mxCHAR_CLASS: StoreClamped<std::uint8_t>(tmp, v); break;
        case mxINT16_CLASS: StoreClamped<std::int16_t>(tmp, v); break;
        case mxUINT16_CLASS: StoreClamped<std::uint16_t>(tmp, v); break;
        case mxINT32_CLASS: StoreClamped<std::int32_t>(tmp, v); break;
        case mxUINT32_CLASS: StoreClamped<std::uint32_t>(tmp, v); break;
        case mxINT64_CLASS: StoreClamped<std::int64_t>(tmp, v); break;
        case mxUINT64_CLASS: StoreClamped<std::uint64_t>(tmp, v); break;
        default: break;
    }
    std::memcpy(slot, tmp, std::min<std::uint32_t>(slotSize, 8));
}

Result Fail(std::uint32_t code, const char* text) { return Result::FromCodeText(code, text); }

// Enough for one 16-bit unit, which is what its caller passes: 0x20AC becomes E2 82 AC, and units
// up to 0x7F stay a single byte.
void AppendUtf8(std::string& out, std::uint32_t u) {
    if (u <= 0x7F) {
        out.push_back(static_cast<char>(u));
    } else if (u <= 0x7FF) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

// Root is the index under which ReadBytes finds a variable's inflated bytes. The fields and cells
// of a variable lie in the same image as the variable itself, so the whole tree gets the same
// index.
void SetRoot(MatVariable& v, std::int32_t root) {
    v.Root = root;
    for (MatVariable& sub : v.SubVariables)
        SetRoot(sub, root);
}

// Character matrices are stored column by column, so neighbouring characters of a row lie `rows`
// bytes apart. With 2 rows and 3 columns the bytes a1b2c3 give "abc" for row 0 and "123" for row
// 1. A row of nothing but blanks gives an empty name, which the directory layout replaces by one
// made from the variable.
std::string TrimmedName(const std::uint8_t* bytes, std::uint64_t rows, std::uint64_t cols, std::uint64_t r) {
    std::string name;
    for (std::uint64_t c = 0; c < cols; ++c)
        name.push_back(static_cast<char>(bytes[r + c * rows]));
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const std::size_t last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
}

// The imaginary part of a complex numeric array holds every element.
bool ImaginaryStored(const MatVariable& v) {
    const std::int32_t size = MatDataTypeSize(v.ImagDataType);
    return v.ImagPosition != 0 && size >= 1 && size <= 8 &&
           SaturatingMul(v.ElementCount(), static_cast<std::uint64_t>(size)) <= v.ImagBytes;
}

}  // namespace

std::uint64_t MatVariable::ElementCount() const noexcept {
    // A negative dimension counts as 0. Both factors are below 2^31, so the product cannot
    // overflow 64 bits. Further dimensions are seen only as far as FoldTrailingDimensions has
    // worked them into Columns.
    const std::uint64_t r = Rows > 0 ? static_cast<std::uint64_t>(Rows) : 0;
    const std::uint64_t c = Columns > 0 ? static_cast<std::uint64_t>(Columns) : 0;
    return r * c;
}

bool MatIsTimestampName(const MatVariable& v) noexcept {
    // Compared exactly: "Time" counts, "TIME" or "t1" do not.
    return v.Name == "timestamps" || v.Name == "t" || v.Name == "time" || v.Name == "Time";
}

// One compressed element's stream, inflated block by block as its bytes
// are asked for: the input is read from the file in blocks too, and only
// the last block of output is held besides the first bytes of the stream
// (up to what the first run of samples reads of it: the open reads the
// first and the last sample, and the walk starts at the first again). A
// read before the last block and past the first bytes starts the stream
// again from its beginning.
class MatInflater {
  public:
    // Bytes the inflater holds besides zlib's own state.
    static constexpr std::size_t kInput = 0x10000;
    static constexpr std::size_t kOutput = 0x10000;
    static constexpr std::size_t kFirst = kMatRunBytes;
    // What a streamed variable is charged against the inflate budget, 1179648 bytes, in place of
    // its full inflated size. Keep it in step with the three buffers of the object.
    static constexpr std::size_t kHeld = kInput + kOutput + kFirst;

    // `size` is the inflated length including the element's own 8-byte tag, and Read refuses
    // anything beyond it. It may be smaller than the stream: with 8 just the tag is readable.
    // Neither buffers nor zlib state exist until the first block is asked for.
    MatInflater(std::int64_t packedPosition, std::uint32_t packedBytes, std::uint64_t size)
        : packedPosition_(packedPosition), packedBytes_(packedBytes), size_(size) {}
    ~MatInflater() {
        if (started_)
            inflateEnd(&z_);
    }
    // The z_stream owns memory that zlib allocated, so a copied object would release it a second
    // time.
    MatInflater(const MatInflater&) = delete;
    MatInflater& operator=(const MatInflater&) = delete;

    std::uint64_t Size() const noexcept { return size_; }

    // The n inflated bytes from `position` on; false when the stream does
    // not hold them all (it ends early, is corrupt or the file fails).
    bool Read(std::streambuf* stream, std::int64_t streamEnd, std::uint64_t position, std::uint8_t* out,
              std::uint64_t n) {
        if (position > size_ || n > size_ - position)
            return false;
        // The head of the stream is served from first_ without touching zlib. A read that runs
        // over its end takes the first part here and goes on in the blocks with the rest.
        if (position < first_.size()) {
            const std::uint64_t k = std::min<std::uint64_t>(n, first_.size() - position);
            std::memcpy(out, first_.data() + position, static_cast<std::size_t>(k));
            out += k;
            position += k;
            n -= k;
            if (n == 0)
                return true;
        }
        // zlib cannot step back. If the block held starts at 3 MiB and the read wants 2 MiB, the
        // stream is reset and inflated from its beginning up to there. Reads in rising order avoid
        // this, which is why only vectors are streamed.
        if (position < outStart_ && !Restart())
            return false;
        while (n != 0) {
            const std::uint64_t outEnd = outStart_ + outBytes_;
            // Skipping forward inflates the blocks in between and drops them. The loop ends
            // because Inflate answers false as soon as a block brings no bytes.
            if (position >= outEnd) {
                if (!Inflate(stream, streamEnd))
                    return false;
                continue;
            }
            const std::uint64_t k = std::min<std::uint64_t>(n, outEnd - position);
            std::memcpy(out, out_.data() + (position - outStart_), static_cast<std::size_t>(k));
            out += k;
            position += k;
            n -= k;
        }
        return true;
    }

    // The whole stream inflates without a fault to its end, and holds the
    // element, within `most` bytes.
    bool InflatesWhole(std::streambuf* stream, std::int64_t streamEnd, std::uint64_t most) {
        // While the first block is the one held, nothing has been missed and the walk can go on
        // from it; later than that it has to begin again. ended_ is set by Z_STREAM_END alone,
        // which zlib reports after its checksum has matched. Reaching the end is thus the proof
        // that the data is intact. The limit is tested per block, so a stream that grows without
        // end is left early.
        if (outStart_ != 0 && !Restart())
            return false;
        while (!ended_) {
            if (!Inflate(stream, streamEnd) || outStart_ + outBytes_ > most)
                return false;
        }
        return outStart_ + outBytes_ >= size_;
    }

  private:
    bool Restart() {
        if (!started_) {
            if (inflateInit(&z_) != Z_OK)
                return false;
            started_ = true;
            in_.resize(kInput);
            out_.resize(kOutput);
        } else if (inflateReset(&z_) != Z_OK) {
            return false;
        }
        // Forgets the input still waiting, so that the next block is read from the packed data's
        // beginning. first_ is kept on purpose: the same stream gives the same bytes again.
        z_.next_in = nullptr;
        z_.avail_in = 0;
        packedRead_ = 0;
        outStart_ = 0;
        outBytes_ = 0;
        ended_ = false;
        return true;
    }

    // The next block of output after the one held; false when none comes.
    bool Inflate(std::streambuf* stream, std::int64_t streamEnd) {
        if (!started_ && !Restart())
            return false;
        if (ended_)
            return false;
        // The block held so far is counted into outStart_ before it is overwritten. A block may
        // come out short when the input ends or zlib reports a fault; the bytes made before that
        // are still handed out, and the call after it, which makes none, answers false.
        outStart_ += outBytes_;
        outBytes_ = 0;
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        while (z_.avail_out != 0) {
            if (z_.avail_in == 0) {
                // No more than the element's own packed bytes are fed to zlib, so the elements
                // that follow in the file are not taken for a part of the stream.
                const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(kInput, packedBytes_ - packedRead_));
                if (k == 0)
                    break;
                // The position is set again for each input block, since other reads of the file
                // may have moved the shared stream buffer since the last one.
                StreamSource source(stream, streamEnd);
                if (!source.Seek(packedPosition_ + packedRead_) || source.Read(in_.data(), k) != k)
                    break;
                packedRead_ += k;
                z_.next_in = in_.data();
                z_.avail_in = k;
            }
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (rc != Z_OK)
                break;
        }
        outBytes_ = out_.size() - z_.avail_out;
        // Adds the block only if it continues first_ without a gap. After a restart outStart_ is 0
        // again while first_ already holds bytes, so nothing is added twice. Sixteen full blocks
        // of 64 KiB fill it to its 1 MiB.
        if (outStart_ < kFirst && first_.size() == outStart_)
            first_.insert(
                first_.end(), out_.begin(),
                out_.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(outBytes_, kFirst - outStart_)));
        return outBytes_ != 0;
    }

    z_stream z_{};
    bool started_ = false;
    bool ended_ = false;
    std::int64_t packedPosition_;
    std::uint32_t packedBytes_;
    std::uint32_t packedRead_ = 0;
    std::uint64_t size_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> first_;
    // The inflated bytes held: outBytes_ of them from outStart_ on.
    std::uint64_t outStart_ = 0;
    std::size_t outBytes_ = 0;
};

namespace {

// The parser's view of an element inflated as it is read. A position past
// the bytes the stream holds fails when it is read.
class InflaterSource final : public MatSource {
  public:
    // Borrows the inflater and the stream buffer. A Seek merely notes the position; the inflating
    // happens in Read, which is all or nothing: when the inflater cannot deliver the bytes asked
    // for, 0 comes back and the position stays.
    InflaterSource(MatInflater& inflater, std::streambuf* stream, std::int64_t streamEnd)
        : inflater_(inflater), stream_(stream), streamEnd_(streamEnd) {}
    bool Seek(std::int64_t position) override {
        if (position < 0 || static_cast<std::uint64_t>(position) > inflater_.Size())
            return false;
        position_ = position;
        return true;
    }
    std::int64_t Tell() const override { return position_; }
    std::uint64_t Read(void* destination, std::uint64_t n) override {
        const std::uint64_t got = std::min<std::uint64_t>(n, inflater_.Size() - static_cast<std::uint64_t>(position_));
        if (got != 0 && !inflater_.Read(stream_, streamEnd_, static_cast<std::uint64_t>(position_),
                                        static_cast<std::uint8_t*>(destination), got))
            return 0;
        position_ += static_cast<std::int64_t>(got);
        return got;
    }
    std::int64_t End() const override { return static_cast<std::int64_t>(inflater_.Size()); }

  private:
    MatInflater& inflater_;
    std::streambuf* stream_;
    std::int64_t streamEnd_;
    std::int64_t position_ = 0;
};

}  // namespace

MatStreamImageReader::MatStreamImageReader() = default;
MatStreamImageReader::~MatStreamImageReader() = default;

// Sets back what belongs to a single file. The run's flags and bounds and the other fields of the
// cached span are not touched: FillRun sets the former before they are used, and the sentinel in
// spanVariable_ keeps the latter from being looked at.
void MatStreamImageReader::Clear() {
    stream_ = nullptr;
    positioned_ = nullptr;
    startOffset_ = 0;
    streamEnd_ = 0;
    swap_ = false;
    strategy_ = MatReadStrategy::None;
    variables_.clear();
    dense_.clear();
    channels_.clear();
    index_ = -1;
    sampleCount_ = 0;
    imageSize_ = 0;
    image_.clear();
    run_.clear();
    runPlaced_ = 0;
    columnAt_.clear();
    runImages_ = nullptr;
    runStamps_ = nullptr;
    runFirst_ = 0;
    runCount_ = 0;
    current_ = nullptr;
    currentStamp_ = 0;
    span_.clear();
    spanVariable_ = 0xFFFFFFFF;
    images_.clear();
    inflaters_.clear();
    inflatedTotal_ = 0;
    column_.clear();
    dataVariable_ = 0xFFFFFFFF;
    channelCount_ = 0;
    timeVariable_ = -1;
    dcFlag_ = false;
    cycleTime_ = 0;
    slots_.clear();
    slotClasses_.clear();
    slotComplex_.clear();
    denseSource_.clear();
    reasons_.clear();
    leftOut_.clear();
    skippedLeftOut_.clear();
    windows_.clear();
}

Result MatStreamImageReader::Open(std::streambuf* stream, std::uint32_t startOffset) {
    if (stream == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Stream buffer is null.");
    // Clear would wipe the strategy. It is carried over so that one chosen before Open stays in
    // force for a header that names none; ReadHeader replaces it where the header does.
    const MatReadStrategy keep = strategy_;
    const bool keepSwap = swap_;
    Clear();
    strategy_ = keep;
    swap_ = keepSwap;
    stream_ = stream;
    // Null when the buffer is of another kind; ReadBytes then seeks and reads instead.
    positioned_ = dynamic_cast<FileStreamBuf*>(stream);
    startOffset_ = startOffset;
    const std::streampos end = stream->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end == std::streampos(-1))
        return Fail(ErrorCode::InvalidData, "Failed to seek to stream start.");
    streamEnd_ = static_cast<std::int64_t>(end);
    StreamSource source(stream_, streamEnd_);
    if (!source.Seek(startOffset_))
        return Fail(ErrorCode::InvalidData, "Failed to seek to stream start.");
    std::uint8_t first[4] = {};
    if (source.Read(first, 4) != 4)
        return Fail(ErrorCode::InvalidData, "Stream too short to read first 4 bytes.");
    // A level-5 file starts with descriptive text, so a zero among its first four bytes marks the
    // older format. stream_ is cleared as well, which makes a later Next answer false.
    if (first[0] == 0 || first[1] == 0 || first[2] == 0 || first[3] == 0) {
        stream_ = nullptr;
        return Fail(ErrorCode::ServiceNotSupported, "MAT v4 format is not supported.");
    }
    QV_TRY(ReadHeader());
    QV_TRY(ScanElements());
    // From here on the order counts. Reasons are indexed by variable, so the list gets its full
    // size first. Dimensions of compressed variables are unknown until they are inflated, hence
    // folding comes after that. Sizes are checked before channels are laid out from them, and
    // sparse expansions must exist when the channels are chosen.
    reasons_.assign(variables_.size(), std::string());
    for (std::uint32_t i = 0; i < variables_.size(); ++i) {
        if (!variables_[i].Compressed)
            continue;
        // Not read, but named among the variables left out.
        const Result inflated = DecompressVariable(i);
        // A failure leaves the entry marked Compressed, and the steps below pass over such
        // entries. One damaged variable therefore costs that variable and not the file.
        if (!inflated.IsOk())
            reasons_[i] = "does not inflate: " + inflated.Message();
    }
    FoldTrailingDimensions();
    QV_TRY(CheckStoredSizes());
    ExpandSparseVariables();
    QV_TRY(DiscoverChannels());
    NoteLeftOutVariables();
    return Result();
}

void MatStreamImageReader::FoldTrailingDimensions() {
    for (MatVariable& v : variables_) {
        if (v.Compressed || v.Dimensions.size() <= 2 || !MatIsNumericClass(v.Class))
            continue;
        // Columns take in all dimensions after the first: 4 x 3 x 5 becomes 4 rows and 15 columns.
        // No data has to move, because the file stores the first dimension running fastest. A
        // negative dimension counts as 0, and a product too large for the field is held at
        // INT32_MAX.
        std::uint64_t columns = 1;
        for (std::size_t k = 1; k < v.Dimensions.size(); ++k)
            columns = SaturatingMul(columns, v.Dimensions[k] > 0 ? static_cast<std::uint64_t>(v.Dimensions[k]) : 0);
        v.Columns = static_cast<std::int32_t>(std::min<std::uint64_t>(columns, INT32_MAX));
    }
}

void MatStreamImageReader::NoteLeftOutVariables() {
    std::vector<bool> used(variables_.size(), false);
    // Indices from variables_.size() on stand for dense copies of sparse arrays and lead back to
    // the array each was made from. With 5 variables, index 6 is the second copy. An index beyond
    // both lists, such as the unset data variable, marks nothing.
    auto use = [&](std::uint64_t index) {
        if (index < variables_.size())
            used[index] = true;
        else if (index - variables_.size() < denseSource_.size())
            used[denseSource_[index - variables_.size()]] = true;
    };
    for (const MatChannelSlot& slot : slots_)
        use(slot.VariableIndex);
    if (timeVariable_ >= 0)
        use(static_cast<std::uint32_t>(timeVariable_));
    if (strategy_ == MatReadStrategy::Streaming)
        use(dataVariable_);
    leftOut_.clear();
    for (std::uint32_t i = 0; i < variables_.size(); ++i) {
        const MatVariable& v = variables_[i];
        // Uncompressed entries without a name are passed over in silence. A variable that did not
        // inflate has no known name either, and is reported by its place in the file, counted from
        // 1.
        if (used[i] || (!v.Compressed && v.Name.empty()))
            continue;
        // The channel names of the library's own files.
        if (v.Name == "names" && v.Class == mxCHAR_CLASS &&
            (strategy_ == MatReadStrategy::Streaming || strategy_ == MatReadStrategy::Directory))
            continue;
        // A reason noted while inflating or choosing channels is more exact than the class, so it
        // goes first.
        std::string why = reasons_[i];
        if (why.empty()) {
            switch (v.Class) {
                case mxCELL_CLASS: why = "a cell array"; break;
                case mxSTRUCT_CLASS: why = "a structure"; break;
                case mxOBJECT_CLASS: why = "an object"; break;
                case mxCHAR_CLASS: why = "text"; break;
                case mxSPARSE_CLASS:
                    why = v.Complex ? "a complex sparse array" : "a sparse array without a readable dense form";
                    break;
                default:
                    why = MatIsNumericClass(v.Class)
                              ? "not a channel of this file's layout"
                              : "of class " + std::to_string(v.Class) + " (a function handle or another object)";
                    break;
            }
        }
        leftOut_.push_back("'" + (v.Compressed ? "variable " + std::to_string(i + 1) : v.Name) + "' (" + why + ")");
    }
    // Time stamps are read from 64-bit integers or doubles; stored in
    // another type their values are not read, and the samples are numbered.
    if (timeVariable_ >= 0 && static_cast<std::uint32_t>(timeVariable_) < variables_.size() &&
        strategy_ != MatReadStrategy::Streaming) {
        const MatVariable& t = variables_[static_cast<std::uint32_t>(timeVariable_)];
        if (t.DataType != miINT64 && t.DataType != miDOUBLE)
            leftOut_.push_back("'" + t.Name + "' (time stamps of class " + MatClassName(t.Class) +
                               " stored as MAT data type " + std::to_string(t.DataType) +
                               ", which are not read as times: the samples are numbered 1, 2, ...)");
    }
    leftOut_.insert(leftOut_.end(), skippedLeftOut_.begin(), skippedLeftOut_.end());
}

void MatStreamImageReader::ExpandSparseVariables() {
    dense_.clear();
    for (std::uint32_t i = 0; i < variables_.size(); ++i) {
        const MatVariable& v = variables_[i];
        if (v.Compressed || v.Class != mxSPARSE_CLASS || v.Complex || v.Dimensions.size() > 2)
            continue;
        std::vector<double> values;
        // Too large for the data it stores, or not readable: left out.
        if (!ReadVariableDenseData(i, values).IsOk() || values.empty())
            continue;
        const std::uint64_t bytes = values.size() * 8ull;
        // Expansions draw on the same budget as inflated images. One that no longer fits is passed
        // over, and a smaller one after it may still be taken.
        if (inflatedTotal_ + bytes > totalInflateLimit_)
            continue;
        std::vector<std::uint8_t> image(bytes);
        std::memcpy(image.data(), values.data(), bytes);
        // Element reads turn stored bytes around in a byte-swapped file.
        if (swap_)
            ReverseElementBytes(image.data(), values.size(), 8);
        MatVariable d;
        d.Name = v.Name;
        d.Class = mxDOUBLE_CLASS;
        d.Dimensions = v.Dimensions;
        d.Rows = v.Rows;
        d.Columns = v.Columns;
        d.DataType = miDOUBLE;
        d.ElementSize = 8;
        d.DataPosition = 0;
        d.DataBytes = bytes;
        // The copy gets an image of its own behind those of the variables. inflaters_ has entries
        // for the variables alone, so ReadBytes finds none under this index and goes to the image.
        // Such an image holds bare values without a tag, which is why their position is 0.
        d.Root = static_cast<std::int32_t>(images_.size());
        images_.push_back(std::move(image));
        inflatedTotal_ += bytes;
        dense_.push_back(std::move(d));
        denseSource_.push_back(i);
    }
}

// Channels and images are sized from dimensions, which cost a few bytes to
// declare: every array read as values must store what its dimensions claim.
Result MatStreamImageReader::CheckStoredSizes() const {
    for (const MatVariable& v : variables_) {
        if (v.Compressed || (!MatIsNumericClass(v.Class) && v.Class != mxCHAR_CLASS))
            continue;
        // The width is that of the type the values are stored in, not of the class they stand for;
        // an unknown type counts as one byte. A 1000 x 1000 array stored as bytes needs 1000000 of
        // them. If one variable claims more than it has, the whole Open fails. Sparse arrays are
        // not tested here, their expansion has bounds of its own.
        const std::uint64_t size = v.ElementSize > 0 ? static_cast<std::uint64_t>(v.ElementSize) : 1;
        if (SaturatingMul(v.ElementCount(), size) > v.DataBytes) {
            const std::string text = "MAT variable '" + v.Name + "' declares " + std::to_string(v.Rows) + " x " +
                                     std::to_string(v.Columns) + " elements but stores only " +
                                     std::to_string(v.DataBytes) + " data bytes.";
            return Fail(ErrorCode::InvalidData, text.c_str());
        }
    }
    return Result();
}

std::uint64_t MatStreamImageReader::ChannelLimit() const noexcept {
    // A file of 5000 bytes may declare 65536 channels, one of 200000 bytes may declare 200000, and
    // above 1048576 the fixed cap holds. Inflated bytes count as stored ones, so this has its
    // final value once the variables are inflated and expanded.
    const std::uint64_t stored =
        static_cast<std::uint64_t>(std::max<std::int64_t>(streamEnd_ - startOffset_, 0)) + inflatedTotal_;
    return std::min<std::uint64_t>(kMaxChannels, std::max(kMatChannelFloor, stored));
}

Result MatStreamImageReader::ReadHeader() {
    StreamSource source(stream_, streamEnd_);
    if (!source.Seek(startOffset_))
        return Fail(ErrorCode::InvalidData, "Failed to seek to MAT header.");
    std::uint8_t header[128];
    if (source.Read(header, 128) != 128)
        return Fail(ErrorCode::InvalidData, "Stream too short to read MAT header.");
    // The marker was written as one 16-bit value, so the order in which its letters arrive shows
    // the writer's byte order. IM is what this code reads as it stands; with MI each number is
    // turned around after reading.
    if (header[126] == 'I' && header[127] == 'M')
        swap_ = false;
    else if (header[126] == 'M' && header[127] == 'I')
        swap_ = true;
    else
        return Fail(ErrorCode::InvalidData, "Invalid MAT endian marker.");
    // Version 0x0200 is the HDF5-based format of MAT 7.3: its variables are
    // HDF5 objects behind a 512-byte user block, not level-5 elements.
    const std::uint16_t version = swap_ ? static_cast<std::uint16_t>((header[124] << 8) | header[125])
                                        : static_cast<std::uint16_t>((header[125] << 8) | header[124]);
    if (version == 0x0200)
        return Fail(ErrorCode::ServiceNotSupported, "MAT 7.3 (HDF5) files are not supported.");
    const std::string text(reinterpret_cast<const char*>(header), 116);
    // With both texts present, 64-bit integer stamps and the cycle time are taken as stored;
    // otherwise stamps are converted and the cycle time is multiplied by 100.
    dcFlag_ = text.find("-DC") != std::string::npos && text.find("QvMeas") != std::string::npos;
    if (text.find("QvMeas Streaming") != std::string::npos)
        strategy_ = MatReadStrategy::Streaming;
    else if (text.find("QvMeas Directory") != std::string::npos)
        strategy_ = MatReadStrategy::Directory;
    else if (text.find("QvMeas Batch") != std::string::npos)
        strategy_ = MatReadStrategy::Batch;
    const std::size_t at = text.find("CycleTime=");
    if (at != std::string::npos) {
        // Digits only, and never beyond the text; a number too large for
        // 64 bits is clamped.
        std::size_t i = at + 10;
        bool negative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            negative = text[i++] == '-';
        std::int64_t value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Tested before the multiplication, since a signed overflow is undefined. The largest
            // value stops the loop, and digits after it are not looked at.
            if (value > (INT64_MAX - (text[i] - '0')) / 10) {
                value = INT64_MAX;
                break;
            }
            value = value * 10 + (text[i] - '0');
        }
        if (negative)
            value = -value;
        // Here 10000 becomes 1000000. The limits are divided by 100 and compared before
        // multiplying, so that extreme values end at the edge of the range and do not wrap.
        if (!dcFlag_)
            value = value > INT64_MAX / 100 ? INT64_MAX : value < INT64_MIN / 100 ? INT64_MIN : value * 100;
        cycleTime_ = value;
    }
    return Result();
}

// Walks the top-level elements behind the 128-byte header. Matrices are parsed at once, while
// compressed elements are just noted and inflated later by Open. Each round moves on by the 8-byte
// tag at least, so the walk comes to an end even if the elements are empty.
Result MatStreamImageReader::ScanElements() {
    StreamSource source(stream_, streamEnd_);
    std::int64_t position = static_cast<std::int64_t>(startOffset_) + 128;
    if (!source.Seek(position))
        return Fail(ErrorCode::InvalidData, "Failed to seek past MAT header.");
    while (position < streamEnd_) {
        // A streaming writer stopped between appending its columns and
        // counting them in the head leaves a tail of bytes that is no whole
        // element after the variables: the file ends with its last variable.
        // In a file of another layout such a tail is named (it was cut short).
        const auto endsInTail = [&] {
            if (strategy_ != MatReadStrategy::Streaming)
                skippedLeftOut_.push_back("'the " + std::to_string(streamEnd_ - position) + " bytes at byte " +
                                          std::to_string(position) + "' (no whole element: the file is cut short)");
        };
        if (position + 8 > streamEnd_) {
            if (!variables_.empty()) {
                endsInTail();
                break;
            }
            return Fail(ErrorCode::InvalidData, "Truncated MAT data element tag.");
        }
        const std::uint32_t type = Read32(source, swap_);
        const std::uint32_t bytes = Read32(source, swap_);
        // A tag of zeros is taken as the end of the data, and whatever follows it is not looked
        // at.
        if (type == 0 && bytes == 0)
            break;
        const std::int64_t p = position + 8;
        const std::int64_t end = p + static_cast<std::int64_t>(bytes);
        // This leniency covers elements of other types that run past the end once a variable has
        // been found. A matrix or a compressed element that is cut short still fails the Open
        // further down.
        if (end > streamEnd_ && type != miMATRIX && type != miCOMPRESSED && !variables_.empty()) {
            endsInTail();
            break;
        }
        if (type == miMATRIX) {
            if (end > streamEnd_)
                return Fail(ErrorCode::InvalidData, "Truncated miMATRIX element.");
            MatVariable v;
            if (!ParseMatrixHeader(source, v, end))
                return Fail(ErrorCode::InvalidData, "Failed to parse miMATRIX header.");
            if (!ParseMatrixBody(source, v, end, 0))
                return Fail(ErrorCode::InvalidData, "Failed to parse miMATRIX subelements.");
            variables_.push_back(std::move(v));
        } else if (type == miCOMPRESSED) {
            if (end > streamEnd_)
                return Fail(ErrorCode::InvalidData, "Truncated compressed MAT variable.");
            MatVariable v;
            v.Compressed = true;
            // Points at the tag and not at the packed bytes, because DecompressVariable reads type
            // and length again from here. After inflating, the field holds the position of the
            // values inside the image.
            v.DataPosition = position;
            variables_.push_back(std::move(v));
        } else if (end > streamEnd_) {
            return Fail(ErrorCode::InvalidData, "Truncated MAT data element.");
        } else if (strategy_ != MatReadStrategy::Streaming) {
            // No variable: what it holds is not read.
            skippedLeftOut_.push_back("'the element at byte " + std::to_string(position) + "' (of MAT data type " +
                                      std::to_string(type) + ", which holds no variable)");
        }
        position = end;
        if (!source.Seek(position))
            return Fail(ErrorCode::InvalidData, "Truncated miMATRIX element.");
    }
    // A variable's index is also its Root, so both lists need an entry for each variable before
    // the first one is inflated.
    images_.assign(variables_.size(), {});
    inflaters_.clear();
    inflaters_.resize(variables_.size());
    return Result();
}

// Reads flags, dimensions and name, in the order in which the format has them, and leaves the
// source at the first subelement of the body, where ParseMatrixBody takes over. `end` bounds the
// tags, so a damaged length cannot lead out of the enclosing element.
bool MatStreamImageReader::ParseMatrixHeader(MatSource& s, MatVariable& v, std::int64_t end) {
    // Array flags.
    Tag flags = ReadTag(s, swap_, end);
    if (!flags.ok || !s.Seek(flags.data) || flags.data + 8 > end)
        return false;
    const std::uint32_t w0 = Read32(s, swap_);
    const std::uint32_t w1 = Read32(s, swap_);
    // The usual form has the class in the lowest byte and its flags in the next one: 0x0806 is
    // class 6 with the complex flag set.
    const std::uint8_t low = w0 & 0xFF;
    if (low >= 1 && low <= 15) {
        v.Class = low;
        v.Complex = (w0 & 0x800) != 0;
        v.Logical = (w0 & 0x200) != 0;
    } else {
        v.Class = (w0 >> 8) & 0xFF;
        v.Complex = (w0 & 0x8) != 0;
        v.Logical = (w0 & 0x2) != 0;
    }
    // The second flag word holds the number of non-zero values a sparse array has room for, and is
    // ignored for other classes.
    if (v.Class == mxSPARSE_CLASS)
        v.NonZeroMax = w1;
    // At least the two words just read are stepped over, even if the tag claims fewer bytes.
    if (!s.Seek(std::max(flags.next, flags.data + 8)))
        return false;
    // Dimensions.
    Tag dims = ReadTag(s, swap_, end);
    if (!dims.ok || !s.Seek(dims.data))
        return false;
    // ReadTag has made sure that the bytes lie before `end`, so the list cannot become longer than
    // the data behind it. With fewer than two dimensions Rows and Columns keep their initial
    // values.
    const std::uint32_t count = dims.bytes / 4;
    v.Dimensions.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        v.Dimensions[i] = static_cast<std::int32_t>(Read32(s, swap_));
    if (count >= 2) {
        v.Rows = v.Dimensions[0];
        v.Columns = v.Dimensions[1];
    }
    if (!s.Seek(dims.next))
        return false;
    // Name.
    Tag name = ReadTag(s, swap_, end);
    if (!name.ok || !s.Seek(name.data))
        return false;
    const std::uint32_t length = name.small ? std::min<std::uint32_t>(name.bytes, 4) : name.bytes;
    v.Name.resize(length);
    if (length != 0 && s.Read(v.Name.data(), length) != length)
        return false;
    return s.Seek(name.next);
}

// Reads up to `count` nested arrays. A list that stops early is accepted with the children found
// so far.
bool MatStreamImageReader::ParseChildren(MatSource& s, MatVariable& v, std::uint64_t count, std::int64_t end,
                                         std::uint32_t depth) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (s.Tell() >= end)
            return true;
        const std::int64_t start = s.Tell();
        Tag tag = ReadTag(s, swap_, end);
        if (!tag.ok)
            return false;
        // Elements of other types are stepped over but use up a place in the count. An empty
        // matrix element still adds a child, with default contents, so that the children keep
        // their positions relative to the field names.
        if (tag.type == miMATRIX && !tag.small) {
            MatVariable child;
            child.Root = v.Root;
            if (tag.bytes != 0) {
                const std::int64_t childEnd = tag.data + tag.bytes;
                if (!s.Seek(tag.data) || !ParseMatrixHeader(s, child, childEnd) ||
                    !ParseMatrixBody(s, child, childEnd, depth + 1))
                    return false;
            }
            v.SubVariables.push_back(std::move(child));
        }
        // The position has to grow, else a damaged tag could hold the loop in one place.
        if (!s.Seek(tag.next) || tag.next <= start)
            return false;
    }
    return true;
}

// Notes where the values of a variable lie, and reads only text, field names and nested arrays
// themselves. Positions belong to the source given: the file, or the inflated image that Root
// stands for. An element that ends right after its name is accepted as a variable without data.
bool MatStreamImageReader::ParseMatrixBody(MatSource& s, MatVariable& v, std::int64_t end, std::uint32_t depth) {
    // Cells and structures call back into this through ParseChildren, so the depth of the file's
    // nesting is the depth of the stack. The limit keeps a crafted nesting from exhausting it.
    if (depth > kMaxNesting)
        return false;
    if (s.Tell() >= end)
        return true;
    switch (v.Class) {
        case mxCELL_CLASS: return ParseChildren(s, v, v.ElementCount(), end, depth);
        case mxOBJECT_CLASS:
        case mxSTRUCT_CLASS: {
            if (v.Class == mxOBJECT_CLASS) {
                Tag className = ReadTag(s, swap_, end);
                if (!className.ok || !s.Seek(className.next))
                    return false;
            }
            Tag lengthTag = ReadTag(s, swap_, end);
            if (!lengthTag.ok || !s.Seek(lengthTag.data))
                return false;
            // All field names have the same width: 64 bytes of names at a width of 32 are two
            // fields. A width of 0 gives no fields and avoids the division. strnlen is bounded by
            // the width, as a name may fill it without a terminating zero.
            const std::uint32_t fieldLength = Read32(s, swap_);
            if (!s.Seek(lengthTag.next))
                return false;
            Tag namesTag = ReadTag(s, swap_, end);
            if (!namesTag.ok || !s.Seek(namesTag.data))
                return false;
            std::vector<std::uint8_t> names(namesTag.small ? std::min<std::uint32_t>(namesTag.bytes, 4)
                                                           : namesTag.bytes);
            if (!names.empty() && s.Read(names.data(), names.size()) != names.size())
                return false;
            const std::uint64_t fieldCount =
                fieldLength < 1 ? 0 : static_cast<std::uint64_t>(names.size()) / fieldLength;
            for (std::uint64_t i = 0; i < fieldCount; ++i) {
                const char* p = reinterpret_cast<const char*>(names.data() + i * fieldLength);
                v.FieldNames.emplace_back(p, strnlen(p, fieldLength));
            }
            if (!s.Seek(namesTag.next))
                return false;
            // A structure array stores the fields of its first element, then those of the second:
            // 2 fields and 3 elements make 6 children. A structure without elements is given one
            // round, which ends at once if nothing is stored.
            return ParseChildren(s, v, SaturatingMul(fieldCount, std::max<std::uint64_t>(v.ElementCount(), 1)), end,
                                 depth);
        }
        case mxCHAR_CLASS: {
            Tag tag = ReadTag(s, swap_, end);
            if (!tag.ok || !s.Seek(tag.data))
                return false;
            v.DataType = tag.type;
            v.ElementSize = MatDataTypeSize(tag.type);
            v.DataPosition = tag.data;
            v.DataBytes = tag.bytes;
            // Text is decoded here and kept, unlike numeric values. It stays in stored order,
            // column by column, so it reads as a line for a single row. An odd last byte of 16-bit
            // text is dropped. Position and size are noted as well, for text channels and channel
            // names.
            std::vector<std::uint8_t> raw(tag.bytes);
            if (!raw.empty() && s.Read(raw.data(), raw.size()) != raw.size())
                return false;
            if (tag.type == miUTF16 || tag.type == miUINT16) {
                v.Text.reserve(raw.size());
                for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
                    std::uint16_t u;
                    std::memcpy(&u, raw.data() + i, 2);
                    if (swap_)
                        u = static_cast<std::uint16_t>((u >> 8) | (u << 8));
                    AppendUtf8(v.Text, u);
                }
            } else {
                v.Text.assign(raw.begin(), raw.end());
            }
            return s.Seek(tag.next);
        }
        case mxSPARSE_CLASS: {
            // Row indices, column pointers and values follow one another, with the imaginary
            // values last for complex arrays. An array that ends after its column pointers is
            // accepted and has no values.
            Tag ir = ReadTag(s, swap_, end);
            if (!ir.ok)
                return false;
            v.RowIndexPosition = ir.data;
            v.RowIndexBytes = ir.bytes;
            if (!s.Seek(ir.next))
                return false;
            Tag jc = ReadTag(s, swap_, end);
            if (!jc.ok)
                return false;
            v.ColumnPointerPosition = jc.data;
            v.ColumnPointerBytes = jc.bytes;
            if (!s.Seek(jc.next))
                return false;
            if (s.Tell() >= end)
                return true;
            Tag pr = ReadTag(s, swap_, end);
            if (!pr.ok)
                return false;
            v.DataType = pr.type;
            v.ElementSize = MatDataTypeSize(pr.type);
            const std::uint64_t b = pr.bytes;
            // Some arrays name a wider type than their bytes can hold for the number of values.
            // The width is then taken from the bytes: 100 values in 200 bytes under an 8-byte type
            // are read as 2-byte unsigned integers. Taken literally, the type would lead beyond
            // the data.
            if (b != 0 && v.NonZeroMax != 0 && v.ElementSize > 0 && b >= v.NonZeroMax &&
                b < static_cast<std::uint64_t>(v.ElementSize) * v.NonZeroMax) {
                v.ElementSize = static_cast<std::int32_t>(b / v.NonZeroMax);
                if (v.ElementSize == 1)
                    v.DataType = miUINT8;
                else if (v.ElementSize == 2)
                    v.DataType = miUINT16;
                else if (v.ElementSize == 4)
                    v.DataType = miUINT32;
            }
            v.DataPosition = pr.data;
            v.DataBytes = pr.bytes;
            if (!s.Seek(pr.next))
                return false;
            if (v.Complex && s.Tell() < end) {
                Tag pi = ReadTag(s, swap_, end);
                if (!pi.ok)
                    return false;
                v.ImagDataType = pi.type;
                v.ImagPosition = pi.data;
                v.ImagBytes = pi.bytes;
                return s.Seek(pi.next);
            }
            return true;
        }
        default: {
            Tag tag = ReadTag(s, swap_, end);
            if (!tag.ok)
                return false;
            v.DataType = tag.type;
            v.ElementSize = MatDataTypeSize(tag.type);
            v.DataPosition = tag.data;
            v.DataBytes = tag.bytes;
            if (!s.Seek(tag.next))
                return false;
            if (v.Complex && s.Tell() < end) {
                Tag imag = ReadTag(s, swap_, end);
                if (!imag.ok)
                    return false;
                v.ImagDataType = imag.type;
                v.ImagPosition = imag.data;
                v.ImagBytes = imag.bytes;
                return s.Seek(imag.next);
            }
            return true;
        }
    }
}

// Replaces a compressed entry by the parsed variable. The streaming form is tried first, and
// inflating into memory comes when that is not possible. The entry is overwritten as the very last
// step, so after a failure it is still the compressed one. Calling it for an entry already
// inflated does nothing.
Result MatStreamImageReader::DecompressVariable(std::uint32_t index) {
    if (index >= variables_.size())
        return Fail(ErrorCode::InvalidParameter, "Variable index out of range.");
    MatVariable& entry = variables_[index];
    if (!entry.Compressed)
        return Result();
    StreamSource source(stream_, streamEnd_);
    if (!source.Seek(entry.DataPosition))
        return Fail(ErrorCode::InvalidData, "Failed to seek to compressed variable.");
    const std::uint32_t type = Read32(source, swap_);
    const std::uint32_t bytes = Read32(source, swap_);
    if (type != miCOMPRESSED || bytes == 0)
        return Fail(ErrorCode::InvalidData, "Invalid or empty compressed MAT variable tag.");
    if (bytes > kMaxCompressedBytes)
        return Fail(ErrorCode::InvalidData, "Compressed variable size exceeds 256 MB limit.");
    if (StreamVariable(index, bytes))
        return Result();
    // The stream was read elsewhere meanwhile.
    if (!source.Seek(entry.DataPosition + 8))
        return Fail(ErrorCode::InvalidData, "Failed to seek to compressed variable.");
    std::vector<std::uint8_t> packed(bytes);
    if (source.Read(packed.data(), bytes) != bytes)
        return Fail(ErrorCode::InvalidData, "Truncated compressed variable data.");

    // One zlib stream inflated into a growing image, bounded per variable
    // and by what the file's earlier images already hold.
    std::vector<std::uint8_t>& image = images_[index];
    image.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return Fail(ErrorCode::InvalidData, "Failed to initialize zlib inflate.");
    // From here on zlib's state is released on each way out of the function.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    z.next_in = packed.data();
    z.avail_in = bytes;
    // The element's tag, inflated first on its own, gives the size to make
    // room for at once; the bounds are checked against the growing room as
    // ever.
    std::uint64_t expected = 0;
    {
        // The length in the tag does not count the tag itself, hence the 8 added. If even these
        // bytes do not come out, expected stays 0 and the buffer simply grows by doubling. The
        // reset afterwards makes the real pass start at the first byte again.
        std::uint8_t tag[8];
        z.next_out = tag;
        z.avail_out = sizeof tag;
        if (inflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_out == 0) {
            std::uint32_t length = 0;
            std::memcpy(&length, tag + 4, 4);
            if (swap_)
                length = __builtin_bswap32(length);
            expected = 8ull + length;
        }
        if (inflateReset(&z) != Z_OK)
            return Fail(ErrorCode::InvalidData, "Failed to initialize zlib inflate.");
        z.next_in = packed.data();
        z.avail_in = bytes;
    }
    // The tag's claim alone reserves nothing; room grows in proportion to the packed bytes. With
    // 1000 of them and a claim of 50000 the room goes 4000, 8000, 16000, 32000, and at a capacity
    // of 64000 it is set to just the 50000.
    std::uint64_t capacity = std::max<std::uint64_t>(4ull * bytes, 256);
    std::uint64_t produced = 0;
    for (;;) {
        if (capacity > kMaxInflatedBytes) {
            if (produced >= kMaxInflatedBytes) {
                image.clear();
                image.shrink_to_fit();
                return Fail(ErrorCode::InvalidData, "Decompressed variable size exceeds 512 MB limit.");
            }
            capacity = kMaxInflatedBytes;
        }
        // Tested with the capacity before any memory for it is asked, so the total of all images
        // is bounded in advance and not after the fact.
        if (inflatedTotal_ + capacity > totalInflateLimit_) {
            image.clear();
            image.shrink_to_fit();
            return Fail(ErrorCode::InvalidData, "Decompressed MAT variables exceed the total limit.");
        }
        const std::uint64_t room = expected > produced && expected < capacity ? expected : capacity;
        image.resize(room);
        // In slices of 256 KiB, each still in the cache when zlib sums it.
        int rc = Z_OK;
        while (produced < room) {
            const auto slice = static_cast<uInt>(std::min<std::uint64_t>(room - produced, 256u << 10));
            z.next_out = image.data() + produced;
            z.avail_out = slice;
            rc = inflate(&z, Z_NO_FLUSH);
            // Counts what the slice really received. A slice left partly empty means that the
            // input is used up or the stream has ended, and the return code tells the two apart
            // below.
            produced += slice - z.avail_out;
            if (rc != Z_OK || z.avail_out != 0)
                break;
        }
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK || rc == Z_BUF_ERROR) {
            if (z.avail_out != 0) {
                // Input used up without the stream's end.
                image.clear();
                image.shrink_to_fit();
                return Fail(ErrorCode::InvalidData, "Failed to decompress MAT variable.");
            }
            // More than the tag gave: the whole room of the bounds next.
            if (room < capacity)
                expected = 0;
            else
                capacity *= 2;
            continue;
        }
        image.clear();
        image.shrink_to_fit();
        return Fail(ErrorCode::InvalidData, "Failed to decompress MAT variable.");
    }
    image.resize(produced);
    image.shrink_to_fit();
    if (image.empty())
        return Fail(ErrorCode::InvalidData, "Decompressed MAT variable is empty.");

    auto drop = [&](const char* text) {
        image.clear();
        image.shrink_to_fit();
        return Fail(ErrorCode::InvalidData, text);
    };
    MemSource mem(image);
    const std::uint32_t innerType = Read32(mem, swap_);
    const std::uint32_t innerBytes = Read32(mem, swap_);
    if (image.size() < 8 || innerType != miMATRIX)
        return drop("Decompressed data does not contain a miMATRIX element.");
    // The inner element must lie in the image completely, while bytes after it are ignored.
    // Parsing then runs on the image, so the positions it stores are offsets into images_[index].
    const std::int64_t end = 8 + static_cast<std::int64_t>(innerBytes);
    if (end > mem.End())
        return drop("Truncated decompressed MAT variable.");
    MatVariable parsed;
    parsed.Root = static_cast<std::int32_t>(index);
    if (!ParseMatrixHeader(mem, parsed, end))
        return drop("Failed to parse decompressed miMATRIX header.");
    if (!ParseMatrixBody(mem, parsed, end, 0))
        return drop("Failed to parse decompressed miMATRIX subelements.");
    // Done after parsing as well, so that nested variables carry the same index as the top one
    // before the entry is handed over.
    SetRoot(parsed, static_cast<std::int32_t>(index));
    parsed.Compressed = false;
    entry = std::move(parsed);
    inflatedTotal_ += image.size();
    return Result();
}

// Tries to keep a variable packed and inflate it as it is read. False is no error: the caller then
// inflates it into memory, where real damage is reported. Entry and inflater are stored together
// at the end, and nothing is charged to the budget before that.
bool MatStreamImageReader::StreamVariable(std::uint32_t index, std::uint32_t packed) {
    MatVariable& entry = variables_[index];
    if (index >= inflaters_.size() || entry.DataPosition + 8 + std::int64_t{packed} > streamEnd_ ||
        inflatedTotal_ + MatInflater::kHeld > totalInflateLimit_)
        return false;
    // The inflated element's size, from its tag.
    std::uint64_t size = 0;
    {
        // A short-lived inflater that may read just the 8 bytes of the tag. It starts a zlib
        // stream of its own, so the one created below begins from scratch.
        MatInflater tag(entry.DataPosition + 8, packed, 8);
        std::uint8_t bytes[8];
        if (!tag.Read(stream_, streamEnd_, 0, bytes, 8))
            return false;
        std::uint32_t length = 0;
        std::memcpy(&length, bytes + 4, 4);
        size = 8ull + (swap_ ? __builtin_bswap32(length) : length);
    }
    // Small elements go into memory as long as they fit the budget, and one that no longer fits is
    // tried as a stream whatever its size. Beyond the limit for a single variable, neither way is
    // open.
    if ((size < kMinStreamedInflate && inflatedTotal_ + size <= totalInflateLimit_) || size > kMaxInflatedBytes)
        return false;
    auto inflater = std::make_unique<MatInflater>(entry.DataPosition + 8, packed, size);
    // Only a real numeric vector is read along its stream, each value once:
    // its head (in the first bytes) says so before the stream is walked.
    {
        // Up to 64 KiB, one output block, is enough to judge most headers. The walk over the whole
        // stream is expensive, and this keeps it from being spent on matrices, text or structures.
        // The bytes stay in the inflater's head buffer, so parsing the header again below costs no
        // restart.
        std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, MatInflater::kOutput)));
        if (!inflater->Read(stream_, streamEnd_, 0, head.data(), head.size()))
            return false;
        MemSource mem(head);
        MatVariable v;
        if (!mem.Seek(8) || !ParseMatrixHeader(mem, v, mem.End()) || !MatIsNumericClass(v.Class) || v.Complex ||
            v.Dimensions.size() != 2 || (v.Rows != 1 && v.Columns != 1))
            return false;
    }
    // Checked whole once, as a variable inflated into memory is: a stream
    // that breaks off is refused here, not read in part later, and the
    // parse below reads only what the stream holds.
    if (!inflater->InflatesWhole(stream_, streamEnd_, kMaxInflatedBytes))
        return false;
    InflaterSource source(*inflater, stream_, streamEnd_);
    if (Read32(source, swap_) != miMATRIX)
        return false;
    static_cast<void>(Read32(source, swap_));
    const auto end = static_cast<std::int64_t>(size);
    MatVariable parsed;
    parsed.Root = static_cast<std::int32_t>(index);
    // Only a real numeric vector: its values are read along the stream,
    // each one once; anything else is inflated whole.
    if (!ParseMatrixHeader(source, parsed, end) || !MatIsNumericClass(parsed.Class) || parsed.Complex ||
        parsed.Dimensions.size() != 2 || (parsed.Rows != 1 && parsed.Columns != 1) ||
        !ParseMatrixBody(source, parsed, end, 0) || parsed.DataPosition <= 0 || parsed.ElementSize <= 0)
        return false;
    parsed.Compressed = false;
    entry = std::move(parsed);
    // images_[index] stays empty for this variable. ReadBytes looks for an inflater before it
    // looks at the image.
    inflaters_[index] = std::move(inflater);
    inflatedTotal_ += MatInflater::kHeld;
    return true;
}

// The one place where the bytes of a variable are fetched. Root decides what `position` counts
// from: an index of 0 or more leads to the inflater or the image of that variable, a negative one
// to the file itself. All n bytes arrive or the answer is false, in which case the destination may
// be partly written.
bool MatStreamImageReader::ReadBytes(const MatVariable& v, std::int64_t position, void* destination, std::uint64_t n) {
    if (position < 0)
        return false;
    if (v.Root >= 0 && static_cast<std::size_t>(v.Root) < inflaters_.size() && inflaters_[v.Root] != nullptr)
        return inflaters_[v.Root]->Read(stream_, streamEnd_, static_cast<std::uint64_t>(position),
                                        static_cast<std::uint8_t*>(destination), n);
    if (v.Root >= 0 && static_cast<std::size_t>(v.Root) < images_.size() && !images_[v.Root].empty()) {
        const std::vector<std::uint8_t>& image = images_[v.Root];
        if (static_cast<std::uint64_t>(position) > image.size() || n > image.size() - position)
            return false;
        if (n != 0)
            std::memcpy(destination, image.data() + position, n);
        return true;
    }
    // The position was an offset into an inflated image that is not there. Using it on the file
    // would deliver unrelated bytes.
    if (v.Root >= 0)
        return false;
    if (positioned_ != nullptr && n >= kMatPositionedRead) {
        // One positioned read of the file, not a seek and a read.
        if (position > streamEnd_ || n > static_cast<std::uint64_t>(streamEnd_ - position))
            return false;
        // A negative answer is not taken as a failure; the seek and read below then try again. A
        // count from 0 up is final, and a short one fails the read.
        const std::int64_t got = positioned_->ReadAt(position, destination, static_cast<std::size_t>(n));
        if (got >= 0)
            return static_cast<std::uint64_t>(got) == n;
    }
    StreamSource source(stream_, streamEnd_);
    if (!source.Seek(position))
        return false;
    return source.Read(destination, n) == n;
}

// Serves the small reads of the sample-by-sample path from a buffer per stream of values. Channel
// k uses window 2k for its real and 2k + 1 for its imaginary part, and the time stamps use the one
// after all channels. `end` is where the variable's data stops, so that reading ahead does not run
// beyond it.
bool MatStreamImageReader::ReadBytesWindowed(const MatVariable& v, std::int64_t position, void* destination,
                                             std::uint64_t n, std::int64_t end, std::size_t window) {
    // Inflated images are in memory already.
    if (v.Root >= 0 || position < 0 || end < position + static_cast<std::int64_t>(n))
        return ReadBytes(v, position, destination, n);
    if (window >= windows_.size())
        windows_.resize(window + 1);
    ReadWindow& w = windows_[window];
    if (position < w.start ||
        position + static_cast<std::int64_t>(n) > w.start + static_cast<std::int64_t>(w.bytes.size())) {
        // A few MiB in all, however many channels there are.
        const std::uint64_t size =
            std::clamp<std::uint64_t>(kMatReadWindowTotal / (2 * slots_.size() + 1), 512, 262144);
        const std::uint64_t length =
            std::max<std::uint64_t>(n, std::min<std::uint64_t>(size, static_cast<std::uint64_t>(end - position)));
        w.bytes.resize(length);
        w.start = position;
        if (!ReadBytes(v, position, w.bytes.data(), length)) {
            // An emptied window matches no later request, so bytes left over from a failed read
            // are not handed out.
            w.bytes.clear();
            return false;
        }
    }
    std::memcpy(destination, w.bytes.data() + (position - w.start), n);
    return true;
}

// The first match in file order wins. The pointer leads into variables_ and lasts as long as that
// list is not changed.
const MatVariable* MatStreamImageReader::Find(const char* name, std::uint8_t cls) const {
    for (const MatVariable& v : variables_) {
        if (!v.Compressed && v.Name == name && v.Class == cls)
            return &v;
    }
    return nullptr;
}

// Gives one name per row, empty ones included, because callers pair names with channels by
// position. The size is checked against the stored bytes before the buffer is allocated.
Result MatStreamImageReader::ReadNames(const MatVariable& names, std::vector<std::string>& out) {
    const std::uint64_t rows = names.Rows > 0 ? static_cast<std::uint64_t>(names.Rows) : 0;
    const std::uint64_t cols = names.Columns > 0 ? static_cast<std::uint64_t>(names.Columns) : 0;
    const std::uint64_t n = rows * cols;
    // One byte per character (older files) or 16-bit UTF-16 units.
    const std::uint64_t size = names.ElementSize == 2 ? 2 : 1;
    if (SaturatingMul(n, size) > names.DataBytes)
        return Fail(ErrorCode::InvalidData, "Failed to read channel names data.");
    std::vector<std::uint8_t> bytes(n * size);
    if (!ReadBytes(names, names.DataPosition, bytes.data(), n * size))
        return Fail(ErrorCode::InvalidData, "Failed to read channel names data.");
    out.clear();
    if (size == 2) {
        std::u16string row;
        for (std::uint64_t r = 0; r < rows; ++r) {
            row.clear();
            for (std::uint64_t c = 0; c < cols; ++c) {
                const std::uint8_t* p = bytes.data() + 2 * (r + c * rows);
                row.push_back(static_cast<char16_t>(swap_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]));
            }
            // Rows of a character matrix have equal length, so shorter names are filled up with
            // blanks or zeros. Both are cut at the end, and blanks at the front.
            while (!row.empty() && (row.back() == u' ' || row.back() == 0))
                row.pop_back();
            std::size_t first = 0;
            while (first < row.size() && row[first] == u' ')
                ++first;
            std::string name;
            for (std::size_t k = first; k < row.size(); ++k) {
                const std::uint32_t u = row[k];
                // Two units that form a pair become one character: D83D and DE00 give 0x3D * 0x400
                // + 0x200 + 0x10000 = 0x1F600. A half without its partner becomes the replacement
                // character, so the name stays valid UTF-8.
                if (u >= 0xD800 && u <= 0xDBFF && k + 1 < row.size() && row[k + 1] >= 0xDC00 && row[k + 1] <= 0xDFFF) {
                    Utf8Append(0x10000 + ((u - 0xD800) << 10) + (row[k + 1] - 0xDC00u), name);
                    ++k;
                } else {
                    Utf8Append(u >= 0xD800 && u <= 0xDFFF ? kReplacementCharacter : u, name);
                }
            }
            out.push_back(std::move(name));
        }
        return Result();
    }
    for (std::uint64_t r = 0; r < rows; ++r)
        out.push_back(TrimmedName(bytes.data(), rows, cols, r));
    return Result();
}

// Looks for a double matrix named "data" whose columns are samples: the time in seconds in row 0,
// one channel in each further row. With 4 rows and 1000 columns that makes 3 channels, 1000
// samples and images of 32 bytes. False means that the file has another shape and the general scan
// should try; an error is kept for too many channels.
ResultOr<bool> MatStreamImageReader::DiscoverStreaming() {
    for (std::uint32_t i = 0; i < variables_.size(); ++i) {
        const MatVariable& v = variables_[i];
        if (v.Compressed || v.Name != "data" || v.Class != mxDOUBLE_CLASS || v.Rows <= 1)
            continue;
        if (v.DataType != miDOUBLE || v.Columns < 0)
            return false;
        const std::uint64_t rows = static_cast<std::uint64_t>(v.Rows);
        // The column and image must be held in memory: bounded by the data
        // the variable really has and by the image limit.
        if (8 * rows > kMaxMatImageSize || SaturatingMul(8 * rows, static_cast<std::uint64_t>(v.Columns)) > v.DataBytes)
            return false;
        if (rows - 1 > ChannelLimit())
            return Fail(ErrorCode::InvalidData, "MAT file has too many channels.");
        // Row 0 is no channel. Its 8 bytes become the time stamp in the image, so image and stored
        // column have the same length, and FillStreamingRun can read columns straight into images.
        channelCount_ = static_cast<std::uint32_t>(rows - 1);
        sampleCount_ = static_cast<std::uint32_t>(v.Columns);
        dataVariable_ = i;
        column_.assign(8 * rows, 0);
        imageSize_ = static_cast<std::uint32_t>(8 * rows);
        image_.assign(imageSize_, 0);
        current_ = image_.data();
        currentStamp_ = 0;
        return true;
    }
    return false;
}

// Chooses channels by the shape of the arrays. Answers 1 when a layout was made, 0 when there is
// nothing to use or a matrix turns up in a file marked Batch, -1 for too many channels and -2 when
// the number of samples cannot be right. `remembered` is the strategy known before the scan;
// strategy_ itself is set here.
int MatStreamImageReader::ScanVectorsAndMatrices(MatReadStrategy remembered) {
    auto sourceOf = [&](std::uint32_t i) { return i < variables_.size() ? i : denseSource_[i - variables_.size()]; };
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t i = 0; i < variables_.size(); ++i) {
        const MatVariable& v = variables_[i];
        // A nameless top-level array is no variable: it is the file's
        // subsystem data (the workspace of function handles and objects).
        if (v.Compressed || !MatIsNumericClass(v.Class) || v.Name.empty())
            continue;
        if (v.Complex && v.Class != mxDOUBLE_CLASS && v.Class != mxSINGLE_CLASS) {
            reasons_[i] = "complex integer values";
            continue;
        }
        if (v.Complex && !ImaginaryStored(v)) {
            reasons_[i] = "complex, with an imaginary part that is not stored whole";
            continue;
        }
        // Tested apart from the element count, which would treat a negative dimension as 0 and
        // report the less exact reason.
        if (std::any_of(v.Dimensions.begin(), v.Dimensions.end(), [](std::int32_t d) { return d < 0; })) {
            reasons_[i] = "a negative dimension";
            continue;
        }
        if (v.ElementCount() == 0) {
            reasons_[i] = "no elements";
            continue;
        }
        candidates.push_back(i);
    }
    for (std::uint32_t k = 0; k < dense_.size(); ++k)
        candidates.push_back(static_cast<std::uint32_t>(variables_.size() + k));
    // A single value beside variables of several (a parameter saved with
    // the data) is no channel: it would cut every channel to one sample.
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](std::uint32_t i) { return VariableAt(i).ElementCount() > 1; })) {
        for (std::uint32_t i : candidates)
            if (VariableAt(i).ElementCount() == 1)
                reasons_[sourceOf(i)] = "a single value beside channels of more";
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](std::uint32_t i) { return VariableAt(i).ElementCount() == 1; }),
                         candidates.end());
    }
    // The dense variables choose between vectors and matrices; the dense
    // copies of sparse ones only when there are no others.
    const bool denseOnly = candidates.size() > dense_.size();
    bool matrix = false;
    for (std::uint32_t i : candidates) {
        if (denseOnly && i >= variables_.size())
            continue;
        if (VariableAt(i).Rows != 1 && VariableAt(i).Columns != 1) {
            matrix = true;
            break;
        }
    }
    if (matrix && remembered == MatReadStrategy::Batch)
        return 0;
    if (candidates.empty())
        return 0;
    // These four lists run in parallel, entry k of each describing channel k, so they are cleared
    // and extended together. DiscoverChannels may run this scan twice, and the second pass must
    // not add to the first.
    slots_.clear();
    slotClasses_.clear();
    slotComplex_.clear();
    channels_.clear();
    // The first 8 bytes of an image are the time stamp's. Values follow without padding: a double,
    // an int16 and a complex single lie at 8, 16 and 18, and the image ends at 26. Slots can
    // therefore be unaligned, and values are moved with memcpy.
    std::uint64_t offset = 8;
    auto add = [&](std::string name, const MatVariable& v, std::uint32_t index, std::uint32_t column) {
        const std::uint32_t size = static_cast<std::uint32_t>(MatClassElementSize(v.Class)) * (v.Complex ? 2 : 1);
        const TypeId type = !v.Complex                  ? MatTypeOfClass(v.Class)
                            : v.Class == mxSINGLE_CLASS ? TypeId::COMPLEX
                                                        : TypeId::LCOMPLEX;
        channels_.push_back({std::move(name), type, size, 0});
        slots_.push_back({index, column, static_cast<std::uint32_t>(offset)});
        slotClasses_.push_back(v.Class);
        slotComplex_.push_back(v.Complex ? 1 : 0);
        offset += size;
    };
    const std::uint64_t limit = ChannelLimit();
    auto tooBig = [&]() { return offset > kMaxMatImageSize || channels_.size() > limit; };
    // A vector, row or column, is one channel of its length; a matrix gives
    // a channel per column of its rows.
    auto isVector = [](const MatVariable& v) { return v.Rows == 1 || v.Columns == 1; };
    // A 1 x 500 or 500 x 1 array has 500 samples, and so has a 500 x 3 matrix, as three channels.
    auto samplesOf = [&](const MatVariable& v) {
        return static_cast<std::uint64_t>(std::max(isVector(v) ? std::max(v.Rows, v.Columns) : v.Rows, 0));
    };
    timeVariable_ = -1;
    if (matrix) {
        strategy_ = MatReadStrategy::Matrix;
        for (std::uint32_t i : candidates) {
            if (MatIsTimestampName(VariableAt(i))) {
                timeVariable_ = static_cast<std::int32_t>(i);
                break;
            }
        }
    } else {
        strategy_ = MatReadStrategy::Batch;
        for (std::uint32_t i = 0; i < variables_.size(); ++i) {
            if (!variables_[i].Compressed && MatIsTimestampName(variables_[i])) {
                timeVariable_ = static_cast<std::int32_t>(i);
                break;
            }
        }
    }
    // The samples: as many as the time stamps, else the length that keeps
    // the most values (the longer of two that keep as many). A variable of
    // another length is left out and named, never cut to the samples.
    std::uint64_t samples = 0;
    const bool timedByCandidate =
        timeVariable_ >= 0 &&
        std::find(candidates.begin(), candidates.end(), static_cast<std::uint32_t>(timeVariable_)) != candidates.end();
    if (timedByCandidate) {
        samples = samplesOf(VariableAt(static_cast<std::uint32_t>(timeVariable_)));
    } else {
        // Adds up the values for each length. Two vectors of 100 hold 200 values, a 50 x 10 matrix
        // holds 500, so 50 samples win and the vectors are reported as left out.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;  // length, values
        for (std::uint32_t i : candidates) {
            const std::uint64_t length = samplesOf(VariableAt(i));
            auto at = std::find_if(kept.begin(), kept.end(), [&](const auto& p) { return p.first == length; });
            if (at == kept.end())
                kept.emplace_back(length, VariableAt(i).ElementCount());
            else
                at->second += VariableAt(i).ElementCount();
        }
        std::uint64_t best = 0;
        for (const auto& p : kept) {
            if (p.second > best || (p.second == best && p.first > samples)) {
                best = p.second;
                samples = p.first;
            }
        }
    }
    if (samples > UINT32_MAX)
        return -2;
    std::vector<std::uint32_t> order;
    for (std::uint32_t i : candidates) {
        if (static_cast<std::int32_t>(i) == timeVariable_)
            continue;
        const std::uint64_t length = samplesOf(VariableAt(i));
        if (length != samples) {
            reasons_[sourceOf(i)] =
                std::to_string(length) + " samples where the file's channels have " + std::to_string(samples);
            continue;
        }
        order.push_back(i);
    }
    // Time stamps of their own type that do not reach every sample time no
    // sample.
    if (timeVariable_ >= 0 && !timedByCandidate) {
        const MatVariable& t = variables_[static_cast<std::uint32_t>(timeVariable_)];
        if ((t.DataType == miINT64 || t.DataType == miDOUBLE) && t.ElementCount() < samples) {
            reasons_[static_cast<std::uint32_t>(timeVariable_)] = "time stamps of fewer samples than the channels have";
            // Without a time variable the samples are numbered from 1.
            timeVariable_ = -1;
        }
    }
    sampleCount_ = static_cast<std::uint32_t>(samples);
    // The library's own Batch files hold a text channel as a char matrix
    // of one row per sample, in channel order among the others.
    if (!matrix && remembered == MatReadStrategy::Batch) {
        for (std::uint32_t i = 0; i < variables_.size(); ++i)
            if (static_cast<std::int32_t>(i) != timeVariable_ && IsTextChannel(variables_[i], sampleCount_))
                order.push_back(i);
        // Text channels were appended behind the numeric ones, and sorting by index puts all of
        // them back into file order. Dense copies have the highest indices and stay last.
        std::sort(order.begin(), order.end());
    }
    for (std::uint32_t i : order) {
        const MatVariable& v = VariableAt(i);
        if (i < variables_.size() && v.Class == mxCHAR_CLASS) {
            AddTextChannel(i, offset);
        } else if (isVector(v)) {
            add(v.Name, v, i, 0);
        } else {
            const std::uint32_t columns = static_cast<std::uint32_t>(std::max(v.Columns, 0));
            // The columns are tested as a sum before the loop, so an oversized matrix is refused
            // without building names for it first. The test after each column covers the size of
            // the image, which depends on the element size.
            if (channels_.size() + columns > limit)
                return -1;
            for (std::uint32_t c = 0; c < columns; ++c) {
                // A matrix A with three columns gives A_col1, A_col2 and A_col3, while a single
                // column keeps the plain name.
                add(columns < 2 ? v.Name : v.Name + "_col" + std::to_string(c + 1), v, i, c);
                if (tooBig())
                    return -1;
            }
        }
        if (tooBig())
            return -1;
    }
    // Without a time stamp or a channel the count would rest on an empty
    // matrix's rows alone, which the file need not store.
    if (sampleCount_ != 0 && timeVariable_ < 0 && slots_.empty())
        return -2;
    imageSize_ = static_cast<std::uint32_t>(offset);
    return 1;
}

// Accepts a character matrix with one row per sample whose characters are stored in full. The name
// "names" is kept out since it holds the channel names. The limit on columns bounds the slot,
// which is as wide as a row has characters.
bool MatStreamImageReader::IsTextChannel(const MatVariable& v, std::uint32_t samples) const noexcept {
    return !v.Compressed && v.Class == mxCHAR_CLASS && v.Name != "names" && samples != 0 && v.Rows >= 0 &&
           static_cast<std::uint32_t>(v.Rows) == samples && v.Columns > 0 && v.Columns <= 0x10000 &&
           (v.ElementSize == 1 || v.ElementSize == 2) &&
           SaturatingMul(v.ElementCount(), static_cast<std::uint64_t>(v.ElementSize)) <= v.DataBytes;
}

void MatStreamImageReader::AddTextChannel(std::uint32_t index, std::uint64_t& offset) {
    const MatVariable& v = variables_[index];
    const std::uint32_t width = static_cast<std::uint32_t>(v.Columns);
    channels_.push_back({v.Name, TypeId::STRING, width, 0});
    slots_.push_back({index, 0, static_cast<std::uint32_t>(offset)});
    slotClasses_.push_back(mxCHAR_CLASS);
    slotComplex_.push_back(0);
    // One byte per character, whatever the text needs as UTF-8; ReadText cuts what does not fit.
    offset += width;
}

// Collects one row of a character matrix, whose characters lie `rows` elements apart, by one small
// read for each. Writes `width` bytes on success and fills the rest with zeros. One-byte
// characters go directly into the slot, 16-bit ones pass through a UTF-8 string.
bool MatStreamImageReader::ReadText(const MatVariable& v, std::uint64_t sample, std::uint8_t* slot,
                                    std::uint32_t width) {
    const std::uint64_t rows = v.Rows > 0 ? static_cast<std::uint64_t>(v.Rows) : 0;
    const std::uint32_t size = static_cast<std::uint32_t>(v.ElementSize);
    std::string utf8;
    std::uint32_t pending = 0;  // a high surrogate waiting for its pair
    for (std::uint32_t j = 0; j < width; ++j) {
        // Column-major: character j of row `sample`.
        const std::uint64_t element = sample + rows * j;
        std::uint8_t raw[2] = {};
        if ((element + 1) * size > v.DataBytes ||
            !ReadBytes(v, v.DataPosition + static_cast<std::int64_t>(element * size), raw, size))
            return false;
        if (size == 1) {
            // One byte per character: the library's older files.
            slot[j] = raw[0];
            continue;
        }
        // 16-bit characters are UTF-16 units: the row becomes UTF-8 again.
        const std::uint32_t u = swap_ ? static_cast<std::uint32_t>((raw[0] << 8) | raw[1])
                                      : static_cast<std::uint32_t>((raw[1] << 8) | raw[0]);
        // A high surrogate waits for the next unit. If that is a low one, both form a character;
        // if not, the waiting half becomes the replacement character and the new unit is handled
        // in its own right.
        if (pending != 0) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                Utf8Append(0x10000 + ((pending - 0xD800) << 10) + (u - 0xDC00), utf8);
                pending = 0;
                continue;
            }
            Utf8Append(kReplacementCharacter, utf8);
            pending = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            pending = u;
        else if (u >= 0xDC00 && u <= 0xDFFF)
            Utf8Append(kReplacementCharacter, utf8);
        else
            Utf8Append(u, utf8);
    }
    if (size == 1)
        return true;
    if (pending != 0)
        Utf8Append(kReplacementCharacter, utf8);
    // A row of other writers may need more bytes than it has characters:
    // cut at the last whole character that fits.
    std::size_t length = std::min<std::size_t>(utf8.size(), width);
    // Bytes of the form 10xxxxxx continue a character. With a width of 4 and the text "aaa" plus a
    // two-byte letter, utf8[4] is such a byte, so length drops to 3, where a character starts. The
    // slot then holds "aaa" and a zero, not half a letter.
    if (length < utf8.size())
        while (length > 0 && (static_cast<std::uint8_t>(utf8[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(slot, utf8.data(), length);
    std::memset(slot + length, 0, width - length);
    return true;
}

// Lays out files whose time variable sets the number of samples. A matrix here has a channel per
// row and a sample per column, the other way round than in ScanVectorsAndMatrices. The reading
// code follows that through its `directory` flag.
Result MatStreamImageReader::DiscoverDirectory() {
    timeVariable_ = -1;
    for (std::uint32_t i = 0; i < variables_.size(); ++i) {
        if (!variables_[i].Compressed && MatIsTimestampName(variables_[i])) {
            timeVariable_ = static_cast<std::int32_t>(i);
            break;
        }
    }
    if (timeVariable_ < 0)
        return Fail(ErrorCode::InvalidData, "No timestamp variable found for directory strategy.");
    const MatVariable& tv = variables_[timeVariable_];
    sampleCount_ = static_cast<std::uint32_t>(std::max({tv.Rows, tv.Columns, 0}));
    // Samples are counted from it whatever its class: the count must be stored.
    if (SaturatingMul(sampleCount_, tv.ElementSize > 0 ? static_cast<std::uint64_t>(tv.ElementSize) : 1) > tv.DataBytes)
        return Fail(ErrorCode::InvalidData, "MAT timestamp variable declares more samples than it stores.");
    std::vector<std::string> names;
    if (const MatVariable* nv = Find("names", mxCHAR_CLASS))
        QV_TRY(ReadNames(*nv, names));
    // Counts the places in the list of names and not the channels made. A vector, a 3-row matrix
    // and another vector use the names 0, then 1 to 3, then 4. Text channels take a place without
    // using the name, while skipped variables take none. A missing or empty name falls back to the
    // variable's, with the row number for a matrix, counted from 0.
    std::uint64_t k = 0;
    std::uint64_t offset = 8;
    const std::uint64_t limit = ChannelLimit();
    for (std::uint32_t i = 0; i < variables_.size(); ++i) {
        const MatVariable& v = variables_[i];
        if (static_cast<std::int32_t>(i) == timeVariable_ || v.Compressed)
            continue;
        if (IsTextChannel(v, sampleCount_)) {
            AddTextChannel(i, offset);
            k += 1;
            continue;
        }
        if (!MatIsNumericClass(v.Class))
            continue;
        if (v.Complex) {
            reasons_[i] = "complex values";
            continue;
        }
        const std::uint32_t size = static_cast<std::uint32_t>(MatClassElementSize(v.Class));
        auto add = [&](std::string name, std::uint32_t row) {
            channels_.push_back({std::move(name), MatTypeOfClass(v.Class), size, 0});
            slots_.push_back({i, row, static_cast<std::uint32_t>(offset)});
            slotClasses_.push_back(v.Class);
            slotComplex_.push_back(0);
            offset += size;
        };
        if (v.Rows == 1 || v.Columns == 1) {
            add(k < names.size() && !names[k].empty() ? names[k] : v.Name, 0);
            k += 1;
        } else if (v.Rows > 0) {
            if (channels_.size() + static_cast<std::uint64_t>(v.Rows) > limit)
                return Fail(ErrorCode::InvalidData, "MAT file has too many channels.");
            for (std::int32_t r = 0; r < v.Rows; ++r) {
                const std::uint64_t at = k + static_cast<std::uint64_t>(r);
                add(at < names.size() && !names[at].empty() ? names[at] : v.Name + "_" + std::to_string(r),
                    static_cast<std::uint32_t>(r));
                if (offset > kMaxMatImageSize || channels_.size() > limit)
                    return Fail(ErrorCode::InvalidData, "MAT file has too many channels.");
            }
            k += static_cast<std::uint64_t>(v.Rows);
        }
        if (offset > kMaxMatImageSize || channels_.size() > limit)
            return Fail(ErrorCode::InvalidData, "MAT file has too many channels.");
    }
    imageSize_ = static_cast<std::uint32_t>(offset);
    return Result();
}

// Follows the known strategy first and falls back to judging the arrays by shape. A file without
// any usable array still opens, with no channels and no samples, as long as it has variables.
Result MatStreamImageReader::DiscoverChannels() {
    MatReadStrategy s = strategy_;
    if (s == MatReadStrategy::Streaming) {
        ResultOr<bool> streaming = DiscoverStreaming();
        if (!streaming.IsOk())
            return streaming.GetResult();
        if (*streaming) {
            channels_.clear();
            std::vector<std::string> names;
            if (const MatVariable* nv = Find("names", mxCHAR_CLASS))
                QV_TRY(ReadNames(*nv, names));
            // Row 0 names the time; never more names than values.
            for (std::size_t r = 1; r < names.size() && r <= channelCount_; ++r)
                channels_.push_back({names[r], TypeId::LREAL, 8, sampleCount_});
            if (channels_.empty()) {
                for (std::uint32_t c = 1; c <= channelCount_; ++c)
                    channels_.push_back({"ch" + std::to_string(c), TypeId::LREAL, 8, sampleCount_});
            }
            while (channels_.size() < channelCount_)
                channels_.push_back({"ch" + std::to_string(channels_.size() + 1), TypeId::LREAL, 8, sampleCount_});
            return Result();
        }
        // The header says streaming but no matrix of that shape is there, so the file is treated
        // like one without a known strategy.
        s = MatReadStrategy::None;
        strategy_ = MatReadStrategy::None;
    }
    if (s == MatReadStrategy::Directory) {
        QV_TRY(DiscoverDirectory());
    } else {
        const int found = ScanVectorsAndMatrices(s);
        if (found == -2)
            return Fail(ErrorCode::InvalidData, "MAT file declares more samples than it stores.");
        if (found < 0)
            return Fail(ErrorCode::InvalidData, "MAT file has too many channels.");
        if (found == 0) {
            if (variables_.empty())
                return Fail(ErrorCode::InvalidData, "No variables found in MAT file.");
            if (s == MatReadStrategy::None) {
                strategy_ = MatReadStrategy::Batch;
                const int again = ScanVectorsAndMatrices(MatReadStrategy::Batch);
                if (again < 0)
                    return Fail(ErrorCode::InvalidData, "MAT file has too many channels.");
                if (again == 0) {
                    strategy_ = MatReadStrategy::Batch;
                    sampleCount_ = 0;
                    imageSize_ = 8;
                }
            } else {
                strategy_ = MatReadStrategy::Batch;
                channels_.clear();
                slots_.clear();
                slotClasses_.clear();
                slotComplex_.clear();
                sampleCount_ = 0;
                imageSize_ = 8;
            }
        }
    }
    // Set at the end because the number of samples is settled after the lists have been started.
    // The image of zeros serves as the current one until Next has decoded a run.
    for (MatChannelInfo& c : channels_)
        c.SampleCount = sampleCount_;
    channelCount_ = static_cast<std::uint32_t>(channels_.size());
    if (imageSize_ < 8)
        imageSize_ = 8;
    image_.assign(imageSize_, 0);
    current_ = image_.data();
    currentStamp_ = 0;
    return Result();
}

// Goes back before the first sample and keeps all that Open found out. Emptying the run forces the
// next call to decode again, and the cached span is given up with it.
Result MatStreamImageReader::Reset() {
    index_ = -1;
    std::fill(image_.begin(), image_.end(), 0);
    current_ = image_.empty() ? nullptr : image_.data();
    currentStamp_ = 0;
    runCount_ = 0;
    spanVariable_ = 0xFFFFFFFF;
    return Result();
}

// Moves to the next sample and decodes a run when the current one does not cover it. index_
// advances before anything can fail, so after an error the next call tries the sample behind it.
// The current image is a place inside the run's block and changes when another run is decoded.
ResultOr<bool> MatStreamImageReader::Next() {
    if (stream_ == nullptr)
        return false;
    ++index_;
    if (index_ >= static_cast<std::int64_t>(sampleCount_))
        return false;
    if (index_ < runFirst_ || index_ >= runFirst_ + static_cast<std::int64_t>(runCount_))
        QV_TRY(FillRun(index_));
    current_ = runImages_ + static_cast<std::size_t>(index_ - runFirst_) * imageSize_;
    currentStamp_ = runStamps_[index_ - runFirst_];
    return true;
}

// Hands out consecutive samples from the current one on, without copying, as far as their stamps
// lie in [from, to]. At sample 3 of a run of 10 with most = 4, up to 4 samples come back. The data
// begins behind the 8 stamp bytes of an image, but the stride is the full image size.
bool MatStreamImageReader::CurrentRun(std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run) {
    if (index_ < runFirst_ || index_ >= runFirst_ + static_cast<std::int64_t>(runCount_) ||
        index_ >= static_cast<std::int64_t>(sampleCount_) || imageSize_ < 8)
        return false;
    const auto at = static_cast<std::uint64_t>(index_ - runFirst_);
    const std::uint64_t count = std::min<std::uint64_t>(runCount_ - at, most);
    // The run's stamps, kept beside its images as they were decoded.
    const std::int64_t* times = runStamps_ + at;
    std::uint64_t n = count != 0 ? 1 : 0;
    if (runNumbered_) {
        // Numbered stamps rise by 1, so the count follows by arithmetic. If the bounds of the
        // whole run lie in the range, no stamp has to be looked at. The loop is left for the rest,
        // and it takes the current sample as given: its test starts with the one after.
        n = Detail::StepStampsInRange(times[0], 1, count, from, to);
    } else if (runBounded_ && runLeast_ >= from && runGreatest_ <= to) {
        n = count;
    } else {
        while (n < count && times[n] >= from && times[n] <= to)
            ++n;
    }
    run.data = runImages_ + at * imageSize_ + 8;
    run.stride = imageSize_;
    run.size = imageSize_ - 8;
    run.times = times;
    run.count = n;
    return true;
}

// Goes n samples on without decoding or testing. The target must lie in the current run, so n has
// to stay below the count that CurrentRun gave.
void MatStreamImageReader::AdvanceInRun(std::uint64_t n) noexcept {
    index_ += static_cast<std::int64_t>(n);
    current_ = runImages_ + static_cast<std::size_t>(index_ - runFirst_) * imageSize_;
    currentStamp_ = runStamps_[index_ - runFirst_];
}

// True when a channel's values lie one behind the other in just the form its slot wants, so that
// they can be copied without conversion. Rows of a directory matrix are spread over its columns
// and do not qualify; text, complex values and arrays stored in a narrower type do not either.
bool MatStreamImageReader::ReadsAsColumn(std::size_t k) const noexcept {
    const MatVariable& v = VariableAt(slots_[k].VariableIndex);
    return slotClasses_[k] != mxCHAR_CLASS && slotComplex_[k] == 0 &&
           (v.Columns == 1 || strategy_ != MatReadStrategy::Directory) &&
           static_cast<std::uint32_t>(v.ElementSize) == channels_[k].ElementSize &&
           v.DataType == MatDataTypeOfClass(slotClasses_[k]);
}

void MatStreamImageReader::PlaceRun() {
    // The longest run of the file, laid out once: its images, its stamps
    // and the columns read from the file (a column whose values lie in an
    // inflated image is taken where it lies), each from a multiple of 64
    // bytes on, in one block. The block keeps its size while the file is
    // read (and so is freed and asked for again as one: the allocator then
    // keeps it for the next file rather than hand back part of it), and
    // the images' bytes no channel covers stay 0.
    const auto most = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        sampleCount_, std::max<std::uint64_t>(1, kMatRunBytes / std::max<std::uint32_t>(imageSize_, 1))));
    if (runPlaced_ == most && !run_.empty())
        return;
    const auto line = [](std::uint64_t n) { return (n + 63) & ~std::uint64_t{63}; };
    std::uint64_t at = line(static_cast<std::uint64_t>(most) * imageSize_);
    const std::uint64_t stampsAt = at;
    at += line(8ull * most);
    columnAt_.assign(slots_.size(), 0);
    for (std::size_t k = 0; k < slots_.size(); ++k) {
        const MatVariable& v = VariableAt(slots_[k].VariableIndex);
        // Columns that will be used where they lie in memory get no room. Their entry in columnAt_
        // stays 0, which cannot be mistaken for a place, as the images come first in the block. A
        // byte-swapped file needs the room even so, because the values must not be turned around
        // in the image itself.
        if (!ReadsAsColumn(k) ||
            (!swap_ && v.Root >= 0 && static_cast<std::size_t>(v.Root) < images_.size() && !images_[v.Root].empty()))
            continue;
        columnAt_[k] = at;
        at += line(static_cast<std::uint64_t>(most) * channels_[k].ElementSize);
    }
    // Emptying the vector first makes the resize fill it anew with zeros, also if it was large
    // enough before. The bytes no channel covers rely on that.
    run_.clear();
    std::uint8_t* base = GrowSpan(run_, at);
    runImages_ = base;
    runStamps_ = reinterpret_cast<std::int64_t*>(base + stampsAt);
    runPlaced_ = most;
}

// Jumps to a sample and decodes it alone, which keeps scattered look-ups of times cheap. The
// reader stands on that sample afterwards, so Next goes on with the one behind it and starts a new
// run.
ResultOr<std::int64_t> MatStreamImageReader::SampleTime(std::uint32_t index) {
    if (stream_ == nullptr || index >= sampleCount_)
        return Fail(ErrorCode::NotFound, "No such sample.");
    index_ = index;
    QV_TRY(FillRun(index_, 1));
    current_ = runImages_;
    currentStamp_ = runStamps_[0];
    return currentStamp_;
}

// Decodes samples from `index` on into the run's block, at most `most` of them and no more than
// fit the block. The bulk readers deliver the whole count or nothing. Images they left half
// written do no harm, because the loop below writes them again.
Result MatStreamImageReader::FillRun(std::int64_t index, std::uint32_t most) {
    // The run is declared empty first. If decoding fails, Next finds no run that covers the sample
    // and does not hand out leftovers.
    runFirst_ = index;
    runCount_ = 0;
    runNumbered_ = false;
    runBounded_ = false;
    const std::uint64_t left = sampleCount_ - static_cast<std::uint64_t>(index);
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::min<std::uint64_t>(left, most),
                                std::max<std::uint64_t>(1, kMatRunBytes / std::max<std::uint32_t>(imageSize_, 1))));
    PlaceRun();
    bool bulk = false;
    switch (strategy_) {
        case MatReadStrategy::Batch:
        case MatReadStrategy::Matrix:
        case MatReadStrategy::Directory: bulk = FillRunInBulk(index, count); break;
        case MatReadStrategy::Streaming: bulk = FillStreamingRun(index, count); break;
        default: break;
    }
    if (bulk) {
        runCount_ = count;
        return Result();
    }
    // A bulk read that failed late may have set the bounds already. Whether the samples are
    // numbered need not be taken back, since ReadSample gives them the same numbers.
    runBounded_ = false;
    // One sample at a time: the run ends before the first sample that does
    // not read, which fails when a later Next reaches it.
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t* image = runImages_ + static_cast<std::size_t>(k) * imageSize_;
        const Result read = ReadSample(index + k, image);
        if (!read.IsOk()) {
            if (k == 0) {
                current_ = runImages_;
                std::memcpy(&currentStamp_, runImages_, 8);
                return read;
            }
            break;
        }
        if (imageSize_ >= 8)
            std::memcpy(&runStamps_[k], image, 8);
        runCount_ = k + 1;
    }
    return Result();
}

// The values [first, first + count) of a variable's real part in the
// host's byte order: where they lie in an inflated image, else read into
// `room`; null unless every one is stored.
const std::uint8_t* MatStreamImageReader::ColumnValues(const MatVariable& v, std::uint64_t first, std::uint32_t count,
                                                       std::uint8_t* room) {
    if (v.ElementSize <= 0 || v.ElementSize > 8 || count == 0)
        return nullptr;
    const auto size = static_cast<std::uint64_t>(v.ElementSize);
    // Range checks come before any arithmetic on positions. The comparison with first catches a
    // wrapped sum. The element count and the stored bytes are both tested, so neither a wrong
    // dimension nor a short data part leads outside.
    const std::uint64_t last = first + (count - 1);
    if (last < first || last >= v.ElementCount() || last + 1 > v.DataBytes / size)
        return nullptr;
    const std::uint64_t n = static_cast<std::uint64_t>(count) * size;
    if (n > kMatSpanLimit || v.DataPosition < 0)
        return nullptr;
    const std::int64_t position = v.DataPosition + static_cast<std::int64_t>(first * size);
    // An inflated image in the right byte order is used in place, and the pointer stays good as
    // long as the image does. Streamed variables have an empty image and are read into `room`
    // instead.
    if (!swap_ && v.Root >= 0 && static_cast<std::size_t>(v.Root) < images_.size() && !images_[v.Root].empty()) {
        const std::vector<std::uint8_t>& image = images_[v.Root];
        if (image.empty() || static_cast<std::uint64_t>(position) > image.size() || n > image.size() - position)
            return nullptr;
        return image.data() + position;
    }
    if (room == nullptr || !ReadBytes(v, position, room, n))
        return nullptr;
    if (swap_)
        ReverseElementBytes(room, count, static_cast<std::uint32_t>(size));
    return room;
}

// Reads everything from the first to the last value wanted, the ones in between included, and
// leaves picking by stride to the caller. Row 1 of a matrix with 3 rows needs, for 100 samples,
// the elements 1 to 298, or 2384 bytes of doubles. The result is held in one shared buffer and
// lasts until the next span is read.
const std::uint8_t* MatStreamImageReader::ReadSpan(const MatVariable& v, std::uint32_t variableIndex, bool imaginary,
                                                   std::uint64_t first, std::uint64_t stride, std::uint32_t count) {
    const std::int32_t elementSize = imaginary ? MatDataTypeSize(v.ImagDataType) : v.ElementSize;
    const std::uint64_t bytes = imaginary ? v.ImagBytes : v.DataBytes;
    const std::int64_t position = imaginary ? v.ImagPosition : v.DataPosition;
    if (elementSize <= 0 || elementSize > 8 || count == 0)
        return nullptr;
    const auto size = static_cast<std::uint64_t>(elementSize);
    const std::uint64_t last = first + stride * (count - 1);
    if (last < first || last >= v.ElementCount() || last + 1 > bytes / size)
        return nullptr;
    // A request that lies wholly in the span held is answered from it. Real and imaginary part
    // count as different spans of the same variable.
    if (spanVariable_ == variableIndex && spanImaginary_ == imaginary && first >= spanFirst_ &&
        last < spanFirst_ + spanCount_)
        return LineAligned(span_) + (first - spanFirst_) * size;
    const std::uint64_t n = (last - first + 1) * size;
    if (n > kMatSpanLimit)
        return nullptr;
    // The mark is taken off before the buffer is touched and set again after the bytes have been
    // turned around. A failed read thus cannot leave a span that looks valid.
    spanVariable_ = 0xFFFFFFFF;
    std::uint8_t* values = GrowSpan(span_, n);
    if (!ReadBytes(v, position + static_cast<std::int64_t>(first * size), values, n))
        return nullptr;
    if (swap_)
        ReverseElementBytes(values, n / size, static_cast<std::uint32_t>(size));
    spanVariable_ = variableIndex;
    spanImaginary_ = imaginary;
    spanFirst_ = first;
    spanCount_ = static_cast<std::uint32_t>(last - first + 1);
    return values;
}

namespace {

// The least and the greatest of the stamps a loop turns, taken as it goes.
struct StampBounds {
    // The limits start crossed over, so the first stamp taken sets both.
    std::int64_t least = INT64_MAX;
    std::int64_t greatest = INT64_MIN;

    std::int64_t Take(std::int64_t time) noexcept {
        least = time < least ? time : least;
        greatest = time > greatest ? time : greatest;
        return time;
    }
    void Keep(bool& bounded, std::int64_t& low, std::int64_t& high) const noexcept {
        bounded = true;
        low = least;
        high = greatest;
    }
};

// Subtracted from the time in nanoseconds: 946684800 seconds give the stamp 0.
constexpr std::int64_t kUnixEpochInDc = 946684800000000000LL;

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_MAT_WIDE_STAMPS 1
// The fast loop of TurnSeconds four stamps at a time (AVX2): the whole
// 100-ns units cut toward zero from the bits of the product (the value's
// 53 bits shifted by its exponent, as cvttsd2si cuts one in the 64-bit
// range), times 100 in shifts and sums; the test of the range and the
// least and greatest units on the products themselves (the cut keeps their
// order). Stops before the first four of which one lies outside (a NaN
// compares false), or before the last one to three; answers how many it
// turned. The seconds may be the times' own bytes.
[[gnu::target("avx2")]] std::uint32_t TurnSecondsWide(const std::uint8_t* seconds, std::int64_t* times,
                                                      std::uint32_t count, double& low, double& high) {
    const __m256d scale = _mm256_set1_pd(1e7);
    // The two limits keep the result in 64 bits. 9.2e16 units times 100 is 9.2e18, just under the
    // maximum of about 9.22e18. At the lower end -8.2e18 less the epoch of about 0.95e18 is
    // -9.15e18, just above the minimum.
    const __m256d floor = _mm256_set1_pd(-8.2e16);
    const __m256d ceiling = _mm256_set1_pd(9.2e16);
    const __m256i fraction = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL);
    const __m256i implicit = _mm256_set1_epi64x(0x0010000000000000LL);
    const __m256i exponent = _mm256_set1_epi64x(0x7FF);
    const __m256i unit = _mm256_set1_epi64x(1075);  // exponent bias + 52 fraction bits
    const __m256i epoch = _mm256_set1_epi64x(kUnixEpochInDc);
    __m256d least = _mm256_set1_pd(low);
    __m256d greatest = _mm256_set1_pd(high);
    std::uint32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256d u = _mm256_mul_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(seconds + 8ull * j)), scale);
        const __m256d within =
            _mm256_and_pd(_mm256_cmp_pd(u, floor, _CMP_GT_OQ), _mm256_cmp_pd(u, ceiling, _CMP_LT_OQ));
        if (_mm256_movemask_pd(within) != 0xF)
            break;
        least = _mm256_min_pd(least, u);
        greatest = _mm256_max_pd(greatest, u);
        const __m256i bits = _mm256_castpd_si256(u);
        // The bits of a double taken apart: exponent, then the 52 fraction bits with the leading 1
        // put back. For 3.0 the exponent field is 1024, so the mantissa is shifted right by 1075 -
        // 1024 = 51 bits and leaves 3. Values from 2^53 on are shifted left instead. Below 1 in
        // size all bits fall out, which is the cut toward zero.
        const __m256i e = _mm256_and_si256(_mm256_srli_epi64(bits, 52), exponent);
        const __m256i m = _mm256_or_si256(_mm256_and_si256(bits, fraction), implicit);
        // Shifts of 64 or more (as the differences below 0 are) give 0.
        const __m256i magnitude = _mm256_or_si256(_mm256_sllv_epi64(m, _mm256_sub_epi64(e, unit)),
                                                  _mm256_srlv_epi64(m, _mm256_sub_epi64(unit, e)));
        // All ones for a negative value. Inverting the bits and subtracting that mask, which is
        // -1, negates the number; for positive values both steps change nothing.
        const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), bits);
        const __m256i units = _mm256_sub_epi64(_mm256_xor_si256(magnitude, negative), negative);
        // 64 + 32 + 4 = 100, since AVX2 has no multiplication of 64-bit integers.
        const __m256i hundred = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_slli_epi64(units, 6), _mm256_slli_epi64(units, 5)), _mm256_slli_epi64(units, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(times + j), _mm256_sub_epi64(hundred, epoch));
    }
    double lows[4], highs[4];
    _mm256_storeu_pd(lows, least);
    _mm256_storeu_pd(highs, greatest);
    // Folds the four lanes into one pair of bounds. They are still products, not stamps;
    // TurnSeconds converts them along with its own.
    low = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
    high = std::max(std::max(highs[0], highs[1]), std::max(highs[2], highs[3]));
    return j;
}
#endif

// Seconds into stamps as MatSecondsToDcTime turns them, with their bounds:
// in one loop without a clamp while the values lie within the years that
// function turns without one (its first test; four at a time with AVX2
// where the column reads take it), and from the first that does not on one
// at a time. The seconds may be the times' own bytes (each is read before
// its stamp is written).
StampBounds TurnSeconds(const std::uint8_t* seconds, std::int64_t* times, std::uint32_t count) {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    std::uint32_t j = 0;
#if defined(QV_MAT_WIDE_STAMPS)
    if (Detail::WideColumnReadsTaken())
        j = TurnSecondsWide(seconds, times, count, low, high);
#endif
    for (; j < count; ++j) {
        double s;
        std::memcpy(&s, seconds + 8 * static_cast<std::size_t>(j), 8);
        const double u = s * 1e7;
        // Written as a negated test so that a NaN, for which both comparisons are false, also
        // leaves the loop. For 946684801.5 seconds u is 9466848015000000 and the stamp 1500000000.
        if (!(u > -8.2e16 && u < 9.2e16))
            break;
        low = u < low ? u : low;
        high = u > high ? u : high;
        times[j] = static_cast<std::int64_t>(u) * 100 - kUnixEpochInDc;
    }
    StampBounds bounds;
    // The bounds are converted just as the values were, and that conversion keeps their order, so
    // they are exact. With no value turned they are still infinite, and converting those to an
    // integer would be undefined.
    if (j != 0) {
        bounds.least = static_cast<std::int64_t>(low) * 100 - kUnixEpochInDc;
        bounds.greatest = static_cast<std::int64_t>(high) * 100 - kUnixEpochInDc;
    }
    // One value outside the plain range sends all that follow it through the general function,
    // which also updates the bounds stamp by stamp.
    for (; j < count; ++j) {
        double s;
        std::memcpy(&s, seconds + 8 * static_cast<std::size_t>(j), 8);
        times[j] = bounds.Take(MatSecondsToDcTime(s));
    }
    return bounds;
}

// Values of one channel into the run's images: stored as the slot holds
// them, copied; else converted into the slot's class.
void SpreadValues(const std::uint8_t* from, std::uint64_t step, std::uint32_t storedSize, std::uint32_t storedType,
                  std::uint8_t* to, std::uint32_t imageSize, std::uint32_t slotSize, std::uint8_t slotClass,
                  std::uint32_t count) {
    // The step counts bytes in the source, while in the target the images lie imageSize apart. The
    // case of 8 bytes has a loop of its own because a copy of constant size can become a single
    // move. Conversion needs stored values of at most 8 bytes, which ReadSpan has checked.
    if (storedSize == slotSize && storedType == MatDataTypeOfClass(slotClass)) {
        if (slotSize == 8) {
            for (std::uint32_t j = 0; j < count; ++j, from += step, to += imageSize)
                std::memcpy(to, from, 8);
        } else {
            for (std::uint32_t j = 0; j < count; ++j, from += step, to += imageSize)
                std::memcpy(to, from, slotSize);
        }
        return;
    }
    for (std::uint32_t j = 0; j < count; ++j, from += step, to += imageSize) {
        std::uint8_t raw[8] = {};
        std::memcpy(raw, from, storedSize);
        StoreAsClass(to, slotSize, slotClass, ElementToDouble(raw, storedType));
    }
}

}  // namespace

// Decodes a whole run channel by channel instead of sample by sample: first the stamps, then each
// channel's values across all samples. False at any point gives up the run as a whole, and FillRun
// then reads the samples singly, so that one unreadable value costs only the samples from there
// on.
bool MatStreamImageReader::FillRunInBulk(std::int64_t index, std::uint32_t count) {
    const bool directory = strategy_ == MatReadStrategy::Directory;
    const auto i0 = static_cast<std::uint64_t>(index);
    std::uint8_t* run = runImages_;
    const MatVariable* timeVariable = timeVariable_ >= 0 ? &variables_[timeVariable_] : nullptr;
    if (timeVariable != nullptr && (timeVariable->DataType == miINT64 || timeVariable->DataType == miDOUBLE)) {
        const MatVariable& v = *timeVariable;
        if (v.ElementSize != 8 || i0 + count > v.DataBytes / 8)
            return false;
        // Read (with no element count bound, as for one sample) and turned
        // into the stamps in place in one straight loop of their kind; they
        // stay beside the images.
        std::int64_t* times = runStamps_;
        const std::int64_t position = v.DataPosition + static_cast<std::int64_t>(i0 * 8);
        if (v.DataType == miDOUBLE) {
            // The doubles are read into the very bytes where the stamps will stand, as both are 8
            // bytes wide. That saves a buffer, and it needs a loop that reads each value before
            // writing its stamp.
            auto* seconds = reinterpret_cast<std::uint8_t*>(times);
            if (!ReadBytes(v, position, seconds, 8ull * count))
                return false;
            if (swap_)
                ReverseElementBytes(seconds, count, 8);
            TurnSeconds(seconds, times, count).Keep(runBounded_, runLeast_, runGreatest_);
        } else {
            if (!ReadBytes(v, position, times, 8ull * count))
                return false;
            if (swap_)
                ReverseElementBytes(reinterpret_cast<std::uint8_t*>(times), count, 8);
            // Stamps that are already in the target form need no pass over them. No bounds are
            // known then, and CurrentRun compares the stamps one by one.
            if (!dcFlag_) {
                StampBounds bounds;
                for (std::uint32_t j = 0; j < count; ++j)
                    times[j] = bounds.Take(FileTimeToDcTime(times[j]));
                bounds.Keep(runBounded_, runLeast_, runGreatest_);
            }
        }
    } else {
        // Sample k stamped k + 1, two stamps a store.
        __m128i next = _mm_set_epi64x(index + 2, index + 1);
        const __m128i two = _mm_set1_epi64x(2);
        std::uint32_t j = 0;
        for (; j + 2 <= count; j += 2, next = _mm_add_epi64(next, two))
            _mm_storeu_si128(reinterpret_cast<__m128i*>(runStamps_ + j), next);
        for (; j < count; ++j)
            runStamps_[j] = index + j + 1;
        runNumbered_ = true;
    }
    // The values stored as their slots hold them, one after the other in
    // the file, go into the images together once every channel is read.
    // The stamps stay beside the images (the run's times; a sample's own
    // when it becomes the current one), not in their first bytes.
    spreadColumns_.clear();
    for (std::size_t k = 0; k < slots_.size(); ++k) {
        const MatChannelSlot& slot = slots_[k];
        const MatVariable& v = VariableAt(slot.VariableIndex);
        const std::uint32_t size = channels_[k].ElementSize;
        if (slot.Offset + static_cast<std::uint64_t>(size) > imageSize_)
            return false;
        std::uint8_t* at = run + slot.Offset;
        if (slotClasses_[k] == mxCHAR_CLASS) {
            for (std::uint32_t j = 0; j < count; ++j)
                if (!ReadText(v, i0 + j, at + static_cast<std::size_t>(j) * imageSize_, size))
                    return false;
            continue;
        }
        const std::uint64_t rows = v.Rows > 0 ? static_cast<std::uint64_t>(v.Rows) : 0;
        std::uint64_t first = i0;
        std::uint64_t stride = 1;
        // Values are stored column by column. With 100 rows, column 2 at sample 5 is element 205,
        // and the samples after it follow directly. In the directory layout with 3 rows, row 1 at
        // sample 5 is element 1 + 3 * 5 = 16, and the next sample lies 3 elements on. For a single
        // row both forms give the sample's own number.
        if (v.Columns != 1) {
            first = directory ? slot.Column + rows * i0 : rows * slot.Column + i0;
            stride = directory ? rows : 1;
        }
        const bool complex = slotComplex_[k] != 0;
        const std::uint32_t part = complex ? size / 2 : size;
        if (ReadsAsColumn(k)) {
            const std::uint8_t* values =
                ColumnValues(v, first, count, columnAt_[k] != 0 ? runImages_ + columnAt_[k] : nullptr);
            if (values == nullptr)
                return false;
            // Just the place of the values is noted; they are copied for all channels together at
            // the end. This works because each column has room of its own or lies in an image.
            // Values from ReadSpan cannot wait like that, as the next span overwrites them, so
            // they are spread at once.
            spreadColumns_.push_back({values, slot.Offset, size});
            continue;
        }
        const std::uint8_t* real = ReadSpan(v, slot.VariableIndex, false, first, stride, count);
        if (real == nullptr)
            return false;
        const auto realSize = static_cast<std::uint32_t>(v.ElementSize);
        // A complex slot has the real part in its first half and the imaginary part in its second.
        // They are stored apart in the file and may have different types, so each is read and
        // converted by itself.
        SpreadValues(real, stride * realSize, realSize, v.DataType, at, imageSize_, part, slotClasses_[k], count);
        if (complex) {
            const std::uint8_t* imag = ReadSpan(v, slot.VariableIndex, true, first, stride, count);
            if (imag == nullptr)
                return false;
            const auto imagSize = static_cast<std::uint32_t>(MatDataTypeSize(v.ImagDataType));
            SpreadValues(imag, stride * imagSize, imagSize, v.ImagDataType, at + part, imageSize_, part,
                         slotClasses_[k], count);
        }
    }
    // The stamps go into the images' first bytes too where they complete a
    // group of four of the 8-byte columns side by side after them (three
    // channels, seven, ...): the rows are then written in fewer stores.
    std::size_t side = 0;
    while (side < spreadColumns_.size() && spreadColumns_[side].size == 8 && spreadColumns_[side].to == 8 + 8 * side)
        ++side;
    if (side % 4 == 3)
        spreadColumns_.insert(spreadColumns_.begin(), {reinterpret_cast<const std::uint8_t*>(runStamps_), 0, 8});
    Detail::SpreadColumns(spreadColumns_.data(), spreadColumns_.size(), count, run, imageSize_);
    return true;
}

// Reads the columns of the "data" matrix for a run in one go, which works because a column is a
// complete sample: time first, then the channels.
bool MatStreamImageReader::FillStreamingRun(std::int64_t index, std::uint32_t count) {
    const MatVariable& v = variables_[dataVariable_];
    const std::uint64_t bytes = column_.size();
    const std::uint64_t at = static_cast<std::uint64_t>(index) * bytes;
    // The offset is compared with the stored bytes before it is subtracted from them, since the
    // unsigned difference would wrap otherwise.
    if (bytes < 8 || imageSize_ < 8 + 8ull * channelCount_ || 8ull * channelCount_ + 8 > bytes || at > v.DataBytes ||
        bytes * count > v.DataBytes - at || bytes * count > kMatSpanLimit)
        return false;
    if (bytes == imageSize_ && imageSize_ == 8 + 8ull * channelCount_) {
        // A column is laid out as an image (its time, then every channel's
        // value): the columns are read into the images where they go and
        // each time turned into its stamp in place.
        std::uint8_t* run = runImages_;
        if (!ReadBytes(v, v.DataPosition + static_cast<std::int64_t>(at), run, bytes * count))
            return false;
        if (swap_)
            ReverseElementBytes(run, bytes * count / 8, 8);
        StampBounds bounds;
        for (std::uint32_t j = 0; j < count; ++j, run += bytes) {
            double seconds;
            std::memcpy(&seconds, run, 8);
            const std::int64_t time = bounds.Take(MatSecondsToDcTime(seconds));
            runStamps_[j] = time;
            std::memcpy(run, &time, 8);
        }
        bounds.Keep(runBounded_, runLeast_, runGreatest_);
        return true;
    }
    std::uint8_t* columns = GrowSpan(span_, bytes * count);
    spanVariable_ = 0xFFFFFFFF;
    if (!ReadBytes(v, v.DataPosition + static_cast<std::int64_t>(at), columns, bytes * count))
        return false;
    if (swap_)
        ReverseElementBytes(columns, bytes * count / 8, 8);
    StampBounds bounds;
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::uint8_t* column = columns + bytes * j;
        std::uint8_t* image = runImages_ + static_cast<std::size_t>(j) * imageSize_;
        double seconds;
        std::memcpy(&seconds, column, 8);
        const std::int64_t time = bounds.Take(MatSecondsToDcTime(seconds));
        runStamps_[j] = time;
        std::memcpy(image, &time, 8);
        std::memcpy(image + 8, column + 8, 8ull * channelCount_);
    }
    bounds.Keep(runBounded_, runLeast_, runGreatest_);
    return true;
}

// The slow counterpart of the bulk readers: one sample into one image, with the stamp in its first
// 8 bytes, from where FillRun copies it to the run's stamps.
Result MatStreamImageReader::ReadSample(std::int64_t index, std::uint8_t* image) {
    switch (strategy_) {
        case MatReadStrategy::Batch:
        case MatReadStrategy::Matrix: return ReadTableSample(index, false, image);
        case MatReadStrategy::Directory: return ReadTableSample(index, true, image);
        case MatReadStrategy::Streaming: return ReadStreamingSample(index, image);
        default: return Fail(ErrorCode::ServiceNotSupported, "Unsupported MAT read strategy.");
    }
}

Result MatStreamImageReader::ReadStreamingSample(std::int64_t index, std::uint8_t* image) {
    // The column is read into column_ first, so that it can be turned around and its time
    // converted before anything is written to the image. It is read through window 0, which is
    // free because this layout has no slots.
    const MatVariable& v = variables_[dataVariable_];
    const std::uint64_t bytes = column_.size();
    const std::uint64_t at = static_cast<std::uint64_t>(index) * bytes;
    if (at + bytes > v.DataBytes ||
        !ReadBytesWindowed(v, v.DataPosition + static_cast<std::int64_t>(at), column_.data(), bytes,
                           v.DataPosition + static_cast<std::int64_t>(v.DataBytes), 0))
        return Fail(ErrorCode::Unspecified, v.Root >= 0 ? "Failed to read streaming sample from cache."
                                                        : "Failed to read streaming sample data.");
    if (swap_)
        ReverseElementBytes(column_.data(), bytes / 8, 8);
    double seconds;
    std::memcpy(&seconds, column_.data(), 8);
    const std::int64_t time = MatSecondsToDcTime(seconds);
    std::memcpy(image, &time, 8);
    std::memcpy(image + 8, column_.data() + 8, 8ull * channelCount_);
    return Result();
}

// Gives the time of one sample. Stamps stored in a type other than 64-bit integers or doubles
// count as absent, and the sample's number from 1 on takes their place, as in the bulk path.
bool MatStreamImageReader::ReadTime(const MatVariable& v, std::uint64_t index, std::int64_t& time) {
    if (v.DataType != miINT64 && v.DataType != miDOUBLE) {
        time = static_cast<std::int64_t>(index) + 1;
        return true;
    }
    if (v.ElementSize != 8 || (index + 1) * 8 > v.DataBytes)
        return false;
    std::uint8_t raw[8];
    if (!ReadBytesWindowed(v, v.DataPosition + static_cast<std::int64_t>(index * 8), raw, 8,
                           v.DataPosition + static_cast<std::int64_t>(v.DataBytes), 2 * slots_.size()))
        return false;
    if (swap_)
        std::reverse(raw, raw + 8);
    if (v.DataType == miDOUBLE) {
        double seconds;
        std::memcpy(&seconds, raw, 8);
        time = MatSecondsToDcTime(seconds);
    } else {
        std::int64_t value;
        std::memcpy(&value, raw, 8);
        time = dcFlag_ ? value : FileTimeToDcTime(value);
    }
    return true;
}

bool MatStreamImageReader::ReadElement(const MatVariable& v, std::uint64_t element, std::uint8_t* slot,
                                       std::uint32_t slotSize, std::uint8_t slotClass, std::size_t window) {
    return ReadStoredElement(v, v.DataType, v.ElementSize, v.DataPosition, v.DataBytes, element, slot, slotSize,
                             slotClass, window);
}

// Reads one value of the real or the imaginary part, which differ in type, position and size; `v`
// supplies the source and the element count. The element must exist by the dimensions and also lie
// in the stored bytes. A double array narrowed to bytes by its writer stores 200 as one byte, and
// the slot receives 200.0.
bool MatStreamImageReader::ReadStoredElement(const MatVariable& v, std::uint32_t type, std::int32_t elementSize,
                                             std::int64_t position, std::uint64_t bytes, std::uint64_t element,
                                             std::uint8_t* slot, std::uint32_t slotSize, std::uint8_t slotClass,
                                             std::size_t window) {
    if (elementSize <= 0 || elementSize > 8 || element >= v.ElementCount())
        return false;
    const std::uint32_t size = static_cast<std::uint32_t>(elementSize);
    if ((element + 1) * size > bytes)
        return false;
    std::uint8_t raw[8] = {};
    if (!ReadBytesWindowed(v, position + static_cast<std::int64_t>(element * size), raw, size,
                           position + static_cast<std::int64_t>(bytes), window))
        return false;
    if (swap_)
        std::reverse(raw, raw + size);
    if (size == slotSize && type == MatDataTypeOfClass(slotClass)) {
        std::memcpy(slot, raw, size);
        return true;
    }
    // Stored in another type (writers narrow integer-valued arrays): the
    // value is converted into the slot's class, clamped to its range.
    StoreAsClass(slot, slotSize, slotClass, ElementToDouble(raw, type));
    return true;
}

// Fills an image from the time variable and each slot in turn. On a failure the image stays partly
// written, and FillRun ends the run before that sample.
Result MatStreamImageReader::ReadTableSample(std::int64_t index, bool directory, std::uint8_t* image) {
    const std::uint64_t i = static_cast<std::uint64_t>(index);
    std::int64_t time = index + 1;
    if (timeVariable_ >= 0 && !ReadTime(variables_[timeVariable_], i, time))
        return Fail(ErrorCode::Unspecified,
                    directory ? "Failed to read directory timestamp." : "Failed to read batch timestamp.");
    std::memcpy(image, &time, 8);
    for (std::size_t k = 0; k < slots_.size(); ++k) {
        const MatChannelSlot& slot = slots_[k];
        const MatVariable& v = VariableAt(slot.VariableIndex);
        const std::uint64_t rows = v.Rows > 0 ? static_cast<std::uint64_t>(v.Rows) : 0;
        std::uint64_t element = i;
        if (v.Columns != 1)
            element = directory ? slot.Column + rows * i : rows * slot.Column + i;
        const std::uint32_t size = channels_[k].ElementSize;
        const bool text = slotClasses_[k] == mxCHAR_CLASS;
        const bool complex = slotComplex_[k] != 0;
        std::uint8_t* at = image + slot.Offset;
        const std::uint32_t part = complex ? size / 2 : size;
        // The order of the tests is what makes this work: the slot must fit the image before
        // anything is written into it, and the imaginary part is read only after the real part has
        // succeeded.
        if (slot.Offset + static_cast<std::uint64_t>(size) > imageSize_ ||
            (text ? !ReadText(v, i, at, size) : !ReadElement(v, element, at, part, slotClasses_[k], 2 * k)) ||
            (complex && !ReadStoredElement(v, v.ImagDataType, MatDataTypeSize(v.ImagDataType), v.ImagPosition,
                                           v.ImagBytes, element, at + part, part, slotClasses_[k], 2 * k + 1)))
            return Fail(ErrorCode::Unspecified,
                        directory ? "Failed to read directory channel data." : "Failed to read batch channel data.");
    }
    return Result();
}

Result MatStreamImageReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                  std::uint32_t bufferIndex) {
    if (index_ < 0)
        return Fail(ErrorCode::InvalidState, "Reader not positioned on a valid sample.");
    MemSample sample(CurrentSize(0), CurrentData(0), CurrentTimestamp());
    return sample.Read(destination, destinationSize, timestamp, bufferIndex);
}

Result MatStreamImageReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                          std::uint32_t bufferIndex) {
    if (index_ < 0)
        return Fail(ErrorCode::InvalidState, "Reader not positioned on a valid sample.");
    DataImageReaderSample sample(*this);
    return SampleReadCopyInfo(sample, areas, areaCount, timestamp, bufferIndex);
}

// Before the first sample there is no stamp, and the index, -1 then, is given instead.
std::int64_t MatStreamImageReader::CurrentTimestamp() {
    if (index_ < 0 || current_ == nullptr || imageSize_ < 8)
        return index_;
    return currentStamp_;
}

// ---- whole-variable access ----------------------------------------------------------------------

// Reads count elements of elementSize bytes stored at position (of which
// available bytes are there) into bytes, in the host's byte order.
Result MatStreamImageReader::ReadElementBytes(const MatVariable& v, std::int64_t position, std::uint64_t available,
                                              std::uint64_t count, std::int32_t elementSize, const char* failure,
                                              std::vector<std::uint8_t>& bytes) {
    // A count so large that the product would wrap becomes the maximum and fails the comparison,
    // so nothing is allocated for it.
    const std::uint64_t n = SaturatingMul(count, static_cast<std::uint64_t>(elementSize));
    if (n > available)
        return Fail(ErrorCode::Unspecified, failure);
    bytes.resize(n);
    if (!ReadBytes(v, position, bytes.data(), n))
        return Fail(ErrorCode::Unspecified, failure);
    if (swap_)
        ReverseElementBytes(bytes.data(), count, static_cast<std::uint32_t>(elementSize));
    return Result();
}

// Gives the stored values in their stored type, not converted to the variable's class. For a
// sparse array these are its non-zero values without their places. With no elements the call
// succeeds and leaves `bytes` as the caller passed it.
Result MatStreamImageReader::ReadVariableData(std::uint32_t index, std::vector<std::uint8_t>& bytes) {
    if (index >= variables_.size())
        return Fail(ErrorCode::InvalidParameter, "Variable index out of range.");
    const MatVariable& v = variables_[index];
    if (v.Compressed || (v.Class != mxCHAR_CLASS && v.DataPosition == 0))
        return Fail(ErrorCode::InvalidData, "Variable has no data.");
    std::uint64_t count = 1;
    if (v.Class == mxSPARSE_CLASS) {
        count = v.NonZeroMax;
    } else if (v.Dimensions.size() >= 2) {
        // Multiplies all dimensions itself, since Columns includes the further ones for numeric
        // arrays alone; text of three dimensions would come out short by ElementCount.
        for (std::int32_t d : v.Dimensions)
            count = SaturatingMul(count, d > 0 ? static_cast<std::uint64_t>(d) : 0);
    } else {
        count = v.ElementCount();
    }
    if (count == 0)
        return Result();
    if (v.ElementSize <= 0)
        return Fail(ErrorCode::InvalidData, "Variable has no data.");
    return ReadElementBytes(v, v.DataPosition, v.DataBytes, count, v.ElementSize, "Failed to read variable data.",
                            bytes);
}

Result MatStreamImageReader::ReadVariableImagData(std::uint32_t index, std::vector<std::uint8_t>& bytes) {
    if (index >= variables_.size())
        return Fail(ErrorCode::InvalidParameter, "Variable index out of range.");
    const MatVariable& v = variables_[index];
    if (!v.Complex || v.ImagPosition == 0)
        return Fail(ErrorCode::InvalidData, "Variable has no imaginary data.");
    const std::int32_t size = MatDataTypeSize(v.ImagDataType);
    const std::uint64_t count = v.Class == mxSPARSE_CLASS ? v.NonZeroMax : v.ElementCount();
    if (count == 0)
        return Result();
    if (size <= 0)
        return Fail(ErrorCode::Unspecified, "Failed to read variable imaginary data.");
    return ReadElementBytes(v, v.ImagPosition, v.ImagBytes, count, size, "Failed to read variable imaginary data.",
                            bytes);
}

// A variable's sub-variable (its variable decompressed first).
ResultOr<const MatVariable*> MatStreamImageReader::FindSubVariable(std::uint32_t index, std::uint32_t sub) {
    if (index >= variables_.size())
        return Fail(ErrorCode::InvalidParameter, "Variable index out of range.");
    if (variables_[index].Compressed)
        QV_TRY(DecompressVariable(index));
    // Taken after the inflating, which replaces the entry and its list of sub-variables. The
    // pointer returned leads into that list and is good until the entry is replaced.
    const MatVariable& parent = variables_[index];
    if (sub >= parent.SubVariables.size())
        return Fail(ErrorCode::InvalidParameter, "Sub-variable index out of range.");
    return &parent.SubVariables[sub];
}

// Works like ReadVariableData for a field or cell. The sub-variable carries the Root of its
// parent, so ReadBytes finds its values in the parent's image.
Result MatStreamImageReader::ReadSubVariableData(std::uint32_t index, std::uint32_t sub,
                                                 std::vector<std::uint8_t>& bytes) {
    QV_TRY_ASSIGN(const MatVariable* found, FindSubVariable(index, sub));
    const MatVariable& v = *found;
    if (v.Class != mxCHAR_CLASS && v.DataPosition == 0)
        return Fail(ErrorCode::InvalidData, "Sub-variable has no data.");
    const std::uint64_t count = v.ElementCount();
    if (count == 0)
        return Result();
    if (v.ElementSize <= 0)
        return Fail(ErrorCode::InvalidData, "Sub-variable has no data.");
    return ReadElementBytes(v, v.DataPosition, v.DataBytes, count, v.ElementSize, "Failed to read sub-variable data.",
                            bytes);
}

Result MatStreamImageReader::ReadSubVariableImagData(std::uint32_t index, std::uint32_t sub,
                                                     std::vector<std::uint8_t>& bytes) {
    QV_TRY_ASSIGN(const MatVariable* found, FindSubVariable(index, sub));
    const MatVariable& v = *found;
    if (!v.Complex || v.ImagPosition == 0)
        return Fail(ErrorCode::InvalidData, "Sub-variable has no imaginary data.");
    const std::int32_t size = MatDataTypeSize(v.ImagDataType);
    const std::uint64_t count = v.ElementCount();
    if (count == 0)
        return Result();
    if (size <= 0)
        return Fail(ErrorCode::Unspecified, "Failed to read sub-variable imaginary data.");
    return ReadElementBytes(v, v.ImagPosition, v.ImagBytes, count, size, "Failed to read sub-variable imaginary data.",
                            bytes);
}

// Reads the whole int32 array of bytes bytes stored at position into values,
// in the host's byte order.
Result MatStreamImageReader::ReadInt32Array(const MatVariable& v, std::int64_t position, std::uint64_t bytes,
                                            const char* failure, std::vector<std::int32_t>& values) {
    // Bytes beyond a multiple of 4 are left out.
    values.resize(bytes / 4);
    if (!ReadBytes(v, position, values.data(), values.size() * 4ull))
        return Fail(ErrorCode::Unspecified, failure);
    if (swap_)
        ReverseElementBytes(reinterpret_cast<std::uint8_t*>(values.data()), values.size(), 4);
    return Result();
}

Result MatStreamImageReader::ReadSparseRowIndices(std::uint32_t index, std::vector<std::int32_t>& values) {
    if (index >= variables_.size())
        return Fail(ErrorCode::InvalidParameter, "Variable index out of range.");
    const MatVariable& v = variables_[index];
    if (v.Class != mxSPARSE_CLASS || v.RowIndexPosition == 0 || v.RowIndexBytes == 0)
        return Fail(ErrorCode::InvalidData, "Variable is not sparse or has no row index data.");
    return ReadInt32Array(v, v.RowIndexPosition, v.RowIndexBytes, "Failed to read sparse row indices.", values);
}

Result MatStreamImageReader::ReadSparseColumnPointers(std::uint32_t index, std::vector<std::int32_t>& values) {
    if (index >= variables_.size())
        return Fail(ErrorCode::InvalidParameter, "Variable index out of range.");
    const MatVariable& v = variables_[index];
    if (v.Class != mxSPARSE_CLASS || v.ColumnPointerPosition == 0 || v.ColumnPointerBytes == 0)
        return Fail(ErrorCode::InvalidData, "Variable is not sparse or has no column pointer data.");
    return ReadInt32Array(v, v.ColumnPointerPosition, v.ColumnPointerBytes, "Failed to read sparse column pointers.",
                          values);
}

// Expands a sparse array into a full one in column order. The fixed ceiling is tested before any
// part is read, and the limit in proportion to the stored bytes as soon as their sizes are known;
// the large allocation comes after both.
Result MatStreamImageReader::ReadVariableDenseData(std::uint32_t index, std::vector<double>& out) {
    if (index >= variables_.size())
        return Fail(ErrorCode::InvalidParameter, "Variable index out of range.");
    const MatVariable& v = variables_[index];
    if (v.Class != mxSPARSE_CLASS)
        return Fail(ErrorCode::InvalidParameter, "ReadVariableDenseData requires a sparse variable.");
    const std::uint64_t elements = v.ElementCount();
    if (elements > kMaxDenseElements)
        return Fail(ErrorCode::InvalidData, "Sparse variable is too large to expand.");
    std::vector<std::int32_t> ir, jc;
    std::vector<std::uint8_t> pr;
    QV_TRY(ReadSparseRowIndices(index, ir));
    QV_TRY(ReadSparseColumnPointers(index, jc));
    QV_TRY(ReadVariableData(index, pr));
    // The parts just read are backed by the file, so their sizes bound
    // what it can sensibly expand to.
    const std::uint64_t stored = ir.size() * 4ull + jc.size() * 4ull + pr.size();
    if (elements > std::max(kDenseFloorElements, stored * kDenseElementsPerStoredByte))
        return Fail(ErrorCode::InvalidData, "Sparse variable is too large to expand for the data it stores.");
    out.assign(elements, 0.0);
    const std::uint32_t size = v.ElementSize > 0 ? static_cast<std::uint32_t>(v.ElementSize) : 0;
    const std::uint64_t valueCount = size == 0 ? 0 : std::min<std::uint64_t>(v.NonZeroMax, pr.size() / size);
    const std::uint64_t rows = v.Rows > 0 ? static_cast<std::uint64_t>(v.Rows) : 0;
    const std::uint64_t cols = v.Columns > 0 ? static_cast<std::uint64_t>(v.Columns) : 0;
    // jc[c] to jc[c + 1] is the range of entries of column c. For a 3 x 3 array with column
    // pointers 0 2 2 3, row indices 0 2 1 and values 5 6 7, column 0 gets 5 and 6 in rows 0 and 2,
    // column 1 stays empty and column 2 gets 7 in row 1. That sets out[0], out[2] and out[7].
    for (std::uint64_t c = 0; c < cols && c + 1 < jc.size(); ++c) {
        // Pointers are outside input: negative or falling ranges give no
        // values, and nothing past the row indices or values is read.
        const std::int64_t from = std::max<std::int32_t>(jc[c], 0);
        const std::int64_t to = std::min<std::int64_t>(
            {jc[c + 1], static_cast<std::int64_t>(valueCount), static_cast<std::int64_t>(ir.size())});
        for (std::int64_t k = from; k < to; ++k) {
            // A negative row index becomes a very large unsigned number and fails the same test as
            // one that is too high. If a place occurs twice, the later value stays.
            const std::uint32_t r = static_cast<std::uint32_t>(ir[k]);
            if (r < rows)
                out[c * rows + r] = ElementToDouble(pr.data() + k * size, v.DataType);
        }
    }
    return Result();
}

std::string MatStreamImageReader::VariableText(std::uint32_t index) const {
    if (index >= variables_.size() || variables_[index].Class != mxCHAR_CLASS)
        return {};
    return variables_[index].Text;
}

// Describes a variable in the terms of the type system, without reading its values. Sizes and
// counts too large for their fields are held at the maximum. An unknown class or index gives an
// empty type.
Cfg::Type MatStreamImageReader::VariableType(std::uint32_t index) const {
    if (index >= variables_.size())
        return Cfg::Type();
    const MatVariable& v = variables_[index];
    const std::uint64_t elements = v.ElementCount();
    const auto count32 = [](std::uint64_t n) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
    };
    switch (v.Class) {
        case mxCELL_CLASS: {
            Cfg::Type t = MakeListType();
            t.Name = v.Name;
            return t;
        }
        case mxSTRUCT_CLASS:
        case mxOBJECT_CLASS: {
            Cfg::Type t;
            MakeBasicType(t, v.Name);
            t.Id = TypeId::OBJECT;
            t.Name = v.Name;
            // Members lie one behind the other without padding: a single double and the text "abc"
            // get the offsets 0 and 8, and the structure has 11 bytes. Types come from the first
            // sub-variables, one per field. A field that has none, or that is neither a number nor
            // text, stays an object of 8 bytes.
            std::uint64_t offset = 0;
            for (std::size_t i = 0; i < v.FieldNames.size(); ++i) {
                Cfg::MemberInfo m;
                m.Name = v.FieldNames[i];
                m.Id = TypeId::OBJECT;
                std::uint64_t size = 8;
                if (i < v.SubVariables.size()) {
                    const MatVariable& f = v.SubVariables[i];
                    if (MatIsNumericClass(f.Class)) {
                        size =
                            SaturatingMul(f.ElementCount(), static_cast<std::uint64_t>(MatClassElementSize(f.Class)));
                        m.Id = MatTypeOfClass(f.Class);
                    } else if (f.Class == mxCHAR_CLASS) {
                        size = f.Text.size();
                        m.Id = TypeId::STRING;
                    }
                }
                m.TypeName = TypeIdName(m.Id);
                m.Size = count32(size);
                m.Offset = count32(offset);
                offset += size;
                t.MemberInfos.push_back(std::move(m));
            }
            t.Size = count32(offset);
            return t;
        }
        case mxCHAR_CLASS:
            return MakeStringType(static_cast<std::int32_t>(std::min<std::uint64_t>(elements, INT32_MAX)));
        case mxSPARSE_CLASS: return MakeBasicArrayType(TypeId::LREAL, v.NonZeroMax);
        default: break;
    }
    if (!MatIsNumericClass(v.Class))
        return Cfg::Type();
    if (v.Complex)
        return MakeBasicArrayType(v.Class == mxSINGLE_CLASS ? TypeId::COMPLEX : TypeId::LCOMPLEX, count32(elements));
    // Arrays of one element, and empty ones too, are described as a plain value.
    if (elements > 1)
        return MakeBasicArrayType(MatTypeOfClass(v.Class), count32(elements));
    Cfg::Type t;
    MakeBasicType(t, TypeIdName(MatTypeOfClass(v.Class)));
    return t;
}

}  // namespace QvMeasSrv
