// Resizing of STRING and WSTRING holders: cut in place, grow in place while
// the heap buffer has room, otherwise rebuild at the growth capacity (at
// least doubling, never beyond 0x3FFFFFFF characters).
#include <algorithm>
#include <string>

#include "measlib/script/scalar_storage.h"
#include "storage_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

constexpr std::uint32_t kMax = 0x3FFFFFFF;

// The result counts units of text without the closing zero, for which the caller allocates one
// more. A request is refused only when length + extra would pass kMax, so the sum below cannot
// wrap.
template <class Unit>
ResultOr<std::uint32_t> Growth(std::uint32_t length, std::uint32_t extra) {
    constexpr std::uint32_t limit = TextForm<Unit>::kLimit;
    const std::uint32_t remaining = length > kMax ? 0 : kMax - length;
    if (remaining < extra) {
        return FailText(ErrorCode::Overflow,
                        "Remaining available size is less than requested one: " + std::to_string(remaining) + " < " +
                            std::to_string(extra) + ".",
                        QV_HERE);
    }
    const std::uint32_t needed = length + extra;
    // A text that still fits the short form gets exactly what it needs, as no heap buffer is
    // involved.
    if (needed <= limit)
        return needed;
    // From 100 units, 1 extra gives 200 and 300 extra gives 400. From 0x30000000, 1 extra would
    // double to 0x60000000 and is cut to kMax, which still holds the needed length because of the
    // check above.
    const std::uint32_t capacity = length + std::max(length, extra);
    if (capacity >= kMax || capacity < length)
        return kMax;
    return capacity;
}

// Everything that can fail happens before `b` is changed, so an error leaves the old text whole.
// `fill` is used only for units added by growing.
template <class Unit>
Result ResizeText(unsigned char* b, std::uint32_t n, Unit fill) {
    using Form = TextForm<Unit>;
    constexpr std::uint32_t limit = Form::kLimit;
    const std::uint32_t length = Form::Length(b);
    if (length == n)
        return Result();
    if (n == 0) {
        Form::Release(b);
        return Result();
    }
    // The top bit of the last byte marks the long form. The same flag sits in the stored capacity
    // and must be masked off before comparing.
    if (n > limit && (b[15] & 0x80) != 0) {
        const LongForm form = LoadLong(b);
        const std::uint32_t capacity = form.capacity & ~kLongBit;
        if (form.buffer != nullptr && capacity >= n) {
            // Cutting zeroes the dropped units and keeps the capacity. Growing writes no closing
            // unit: it relies on everything past the old length being zero already.
            Unit* data = static_cast<Unit*>(form.buffer);
            if (n < length)
                std::fill(data + n, data + length, Unit(0));
            else
                std::fill(data + length, data + n, fill);
            StoreLong(b, form.buffer, n, capacity);
            return Result();
        }
    }
    // A cut that gets here normally ends in the short form, so the exact length is enough.
    std::uint32_t capacity = n;
    if (n > length) {
        ResultOr<std::uint32_t> grown = Growth<Unit>(length, n - length);
        if (!grown.IsOk())
            return std::move(grown).TakeResult();
        capacity = *grown;
    }
    unsigned char fresh[16] = {};
    Unit* target;
    if (capacity <= limit) {
        Form::SetShortLength(fresh, n);
        target = reinterpret_cast<Unit*>(fresh);
    } else {
        // The units below n are written next; those from n to the
        // capacity (and the closing one) are zero, as a buffer grown in
        // place expects.
        target = static_cast<Unit*>(std::malloc((static_cast<std::size_t>(capacity) + 1) * sizeof(Unit)));
        if (target == nullptr)
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate temporary string buffer.", QV_HERE);
        std::fill(target + n, target + capacity + 1, Unit(0));
        StoreLong(fresh, target, n, capacity);
    }
    const Unit* old = Form::Data(b);
    const std::uint32_t kept = std::min(length, n);
    if (old != nullptr && kept != 0)
        std::memcpy(target, old, static_cast<std::size_t>(kept) * sizeof(Unit));
    if (n > length)
        std::fill(target + length, target + n, fill);
    // The old units had to be copied first, since releasing may free the buffer `old` points into.
    Form::Release(b);
    std::memcpy(b, fresh, 16);
    return Result();
}

}  // namespace

Result StringHolder::Resize(std::uint32_t length, char fill) { return ResizeText<char>(bytes, length, fill); }

Result WstringHolder::Resize(std::uint32_t length, char16_t fill) { return ResizeText<char16_t>(bytes, length, fill); }

// Gives the capacity Resize would pick when it rebuilds for the same growth, without touching a
// holder.
ResultOr<std::uint32_t> StringHolder::GrowthCapacity(std::uint32_t length, std::uint32_t extra) {
    return Growth<char>(length, extra);
}

ResultOr<std::uint32_t> WstringHolder::GrowthCapacity(std::uint32_t length, std::uint32_t extra) {
    return Growth<char16_t>(length, extra);
}

}  // namespace QvMeasSrv
