// The operator kernels of the typed tables: comparisons, logical and
// arithmetic operators, vector operators, bitwise operators and shifts, the
// in-place operators and the reductions over several inputs. Included by the
// table module only; each template is one cell of one row.
//
// Every kernel matches its objects by element count and element type, never
// by dimensions, and writes only into storage that exists. A kernel of a
// numeric row handed elements of another numeric type (the front end binds
// unary operators of the short integer types to the DINT row) serves them
// with the row of their own type, so that no element is read or written at a
// width other than its own.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/script/object.h"
#include "measlib/script/operator_tables.h"
#include "operator_failures.h"

namespace QvMeasSrv::OperatorKernels {

// --- operator indexes -----------------------------------------------------------------

namespace Op {
// These numbers are both the template argument Index and the column in the kernel table.
// BinaryKernel, kKernelSupported and OperatorEntry select whole groups with tests such as Index <=
// Op::Ge, so the groups must stay contiguous and in this order. A new number put between two
// groups would be sent to the wrong kernel.
inline constexpr int Eq = 0, Ne = 1, Lt = 2, Gt = 3, Le = 4, Ge = 5;
inline constexpr int Or = 6, Xor = 7, And = 8;
inline constexpr int Add = 9, Sub = 10, Mul = 11, Div = 12, Mod = 13;
inline constexpr int Ior = 14, Ixor = 15, Iand = 16, Shl = 17, Shr = 18;
inline constexpr int ScalarMul = 19, ScalarDiv = 20, Dot = 21;
// The unary operators come after Dot, and OperatorEntry relies on this: an index up to 21 takes
// three arguments, a higher one takes an operand and a destination.
inline constexpr int Not = 22, Neg = 23, Ineg = 24;
inline constexpr int CopyData = 40, Increment = 41, Decrement = 42, MinInPlace = 43, MaxInPlace = 44;
// From here on the operators are reductions with a variable number of inputs. They are entered
// through ReductionEntry and not through OperatorEntry.
inline constexpr int Min = 45, Max = 46, MinMaxInPlace = 47, Sum = 48, SumVec = 49, Mean = 50, MeanVec = 51;
inline constexpr int Rms = 52, RmsVec = 53, Variance = 54, VarianceVec = 55, Stdev = 56, StdevVec = 57;
}  // namespace Op

// --- row traits -----------------------------------------------------------------------

template <class F>
struct ComplexOf {
    // Elements are copied to and from storage as whole structs, so the real part must stay first
    // and the imaginary part must follow it directly.
    F re;
    F im;
};

// Kernels branch on the group at compile time, so that code which doesn't fit a row's element type
// is never instantiated for it.
enum class Group { Object, Bool, Integer, Float, Complex, Text };

// The general template has no definition, so a row number outside 0 to 15 fails to compile.
template <int Row>
struct RowTraits;

// Ties a row number to its storage type and group. The row number is at the same time the element
// type id that Holds and ForwardToElementRow compare with.
#define QV_ROW(row, type, group)                      \
    template <>                                       \
    struct RowTraits<row> {                           \
        using T = type;                               \
        static constexpr Group kGroup = Group::group; \
    };
// Different rows may share a storage type: rows 0, 1, 6 and 14 all hold unsigned bytes. It is the
// group, not T, that tells their arithmetic and ordering apart.
QV_ROW(0, std::uint8_t, Object)
QV_ROW(1, std::uint8_t, Bool)
QV_ROW(2, std::int8_t, Integer)
QV_ROW(3, std::int16_t, Integer)
QV_ROW(4, std::int32_t, Integer)
QV_ROW(5, std::int64_t, Integer)
QV_ROW(6, std::uint8_t, Integer)
QV_ROW(7, std::uint16_t, Integer)
QV_ROW(8, std::uint32_t, Integer)
QV_ROW(9, std::uint64_t, Integer)
QV_ROW(10, float, Float)
QV_ROW(11, double, Float)
QV_ROW(12, ComplexOf<float>, Complex)
QV_ROW(13, ComplexOf<double>, Complex)
QV_ROW(14, std::uint8_t, Text)
QV_ROW(15, std::uint16_t, Text)
#undef QV_ROW

template <int Row>
constexpr bool kNumeric = Row >= 1 && Row <= 11;  // BOOL ... LREAL
// Complex rows are outside kNumeric, so they never forward a call to another row. A wrong element
// type there is caught by the kernel's own checks.
template <int Row>
constexpr bool kComplex = Row == 12 || Row == 13;

// --- reading objects -----------------------------------------------------------------

// What a kernel sees of one object.
struct View {
    // Null when the object has no storage; byteSize is then 0, whatever count says.
    std::uint8_t* data;
    // Product of the three lengths. A 2 by 3 array has 6 elements and therefore matches a vector
    // of 6.
    std::uint32_t count;
    std::uint8_t type;  // element type
    std::uint32_t byteSize;
    // True for rank 0 only. An array with a single element isn't a scalar, though its count is 1
    // as well.
    bool scalar;
    // True for rank 1 only, so an array of higher rank is neither scalar nor vector.
    bool vector;
};

// Takes a snapshot of an object, so the kernels need no further calls while they loop. A null
// object gets element type 0xFF, which belongs to no row, and a count of 0.
inline View ViewOf(Object* object) noexcept {
    const Object* target = Object::Deref(object);
    if (target == nullptr)
        return View{nullptr, 0, 0xFF, 0, false, false};
    // One call of the manager per fact; the object is followed already.
    std::uint64_t word = 0;
    target->Act(StorageAction::Layout, nullptr, nullptr, &word);
    // Rank 0 with lengths of 1 describes a scalar; the unused lengths must be 1 and not 0 for the
    // product below to work.
    ObjectDims dims{0, 1, 1, 1};
    target->Act(StorageAction::Dims, nullptr, nullptr, &dims);
    ObjectSizes sizes{0, 0};
    target->Act(StorageAction::Sizes, nullptr, nullptr, &sizes);
    ObjectDataAddress address{nullptr, nullptr};
    target->Act(StorageAction::Data, nullptr, nullptr, &address);
    View view;
    view.data = static_cast<std::uint8_t*>(address.data);
    view.count = dims.d0 * dims.d1 * dims.d2;
    view.type = static_cast<std::uint8_t>((word >> LayoutBits::ElementShift) & 0x1F);
    view.byteSize = view.data == nullptr ? 0 : view.count * sizes.elementSize;
    view.scalar = dims.rank == 0;
    view.vector = dims.rank == 1;
    return view;
}

// The object holds `count` readable elements of the row's element type.
template <int Row>
bool Holds(const View& view) noexcept {
    // Besides the row's own id, the text rows accept the integer type of the same width: type 2
    // for the 8-bit row 14 and type 7 for the 16-bit row 15.
    if (view.type != Row && !(Row == 14 && view.type == 2) && !(Row == 15 && view.type == 7))
        return false;
    // An empty object passes even without storage. Loops over it do nothing, but a kernel that
    // reads element 0 must check the count itself.
    if (view.count == 0)
        return true;
    // The product is formed in 64 bits. A count of 0x40000000 with 8-byte elements needs
    // 0x200000000 bytes, which would wrap to 0 in 32 bits and let the check pass.
    return view.data != nullptr && static_cast<std::uint64_t>(view.byteSize) >=
                                       static_cast<std::uint64_t>(view.count) * sizeof(typename RowTraits<Row>::T);
}

// Copies the bytes instead of dereferencing a T*, so the storage may have any alignment. The index
// counts elements and isn't checked here; callers establish the range first.
template <class T>
inline T Load(const std::uint8_t* data, std::uint32_t i) noexcept {
    T value;
    std::memcpy(&value, data + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
    return value;
}

// Counterpart of Load with the same rules: any alignment, and an index already known to be in
// range.
template <class T>
inline void Store(std::uint8_t* data, std::uint32_t i, const T& value) noexcept {
    std::memcpy(data + static_cast<std::size_t>(i) * sizeof(T), &value, sizeof(T));
}

// Makes a failure from a bare code. Such a result has no message of its own, which lets
// OperatorEntry have the operator and operand types named afterwards.
inline Result Code(std::uint32_t code) noexcept { return Result::FromCode(code); }

// Common end of the comparisons and of the logical operators outside the BOOL row. It reports a
// null destination as InvalidParameter instead of writing.
inline Result Answer(Object* destination, bool value) {
    Object* target = Object::Deref(destination);
    if (target == nullptr)
        return Code(ErrorCode::InvalidParameter);
    return Object::SetBoolByte(*target, value ? 1 : 0, nullptr);
}

// A numeric row's kernel given elements of another numeric type hands the
// call to the row of that type; any other element type does not match.
template <int Row, int Index>
bool ForwardToElementRow(std::uint8_t elementType, Object* a, Object* b, Object* c, Result& out) {
    // A return of true means that the call is finished and out holds its result; false means that
    // the caller must go on with its own row. Example: negation bound to row 4 but given elements
    // of type 3 calls the cell in row 3. There the type equals the row, so the forwarding stops
    // after one step.
    if constexpr (kNumeric<Row>) {
        if (elementType == Row)
            return false;
        // Only ids 1 to 11 may index the table here. This also turns away 0xFF, the type of a null
        // object, before it could be used as an index.
        if (elementType >= 1 && elementType <= 11)
            out = kOperatorKernelTable[elementType][Index](a, b, c);
        else
            out = Code(ErrorCode::Mismatch);
        return true;
    } else {
        (void)elementType, (void)a, (void)b, (void)c, (void)out;
        return false;
    }
}

// --- integer helpers: wrap-around arithmetic without undefined behaviour ----------------

template <class T>
using Bits = std::make_unsigned_t<T>;

// The operands become unsigned first, because signed overflow is undefined. The 64-bit sum is then
// cut to the width of T: for 8-bit signed values 127 + 1 gives 128, which is stored as -128.
template <class T>
T WrapAdd(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(static_cast<Bits<T>>(a)) + static_cast<Bits<T>>(b));
}
// Works like WrapAdd. For unsigned bytes 0 - 1 gives a 64-bit value of all ones, and its low byte
// is 255.
template <class T>
T WrapSub(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(static_cast<Bits<T>>(a)) - static_cast<Bits<T>>(b));
}
// Both factors are widened before the product. Two 16-bit unsigned values would otherwise be
// promoted to int, and 65535 * 65535 overflows a 32-bit int; in 64 bits it is 4294836225, whose
// low 16 bits are 1.
template <class T>
T WrapMul(T a, T b) noexcept {
    return static_cast<T>(static_cast<std::uint64_t>(static_cast<Bits<T>>(a)) *
                          static_cast<std::uint64_t>(static_cast<Bits<T>>(b)));
}
// Subtracts from zero in unsigned arithmetic. The 8-bit value -128 has the pattern 128, and 0 -
// 128 has the low byte 128 again, so it stays -128. An unsigned byte 5 becomes 251.
template <class T>
T WrapNeg(T a) noexcept {
    return static_cast<T>(std::uint64_t{0} - static_cast<Bits<T>>(a));
}
// Truncated quotient; the most negative value by -1 gives itself.
template <class T>
T TruncDiv(T a, T b) noexcept {
    // The divisor must not be 0; the kernels refuse that with RefusedDivisor beforehand. A divisor
    // of -1 is handled apart because dividing the most negative value by it is undefined.
    // Otherwise -7 / 2 gives -3.
    if constexpr (std::is_signed_v<T>) {
        if (b == -1)
            return WrapNeg(a);
    }
    return static_cast<T>(a / b);
}
// Remainder of the truncated division; 0 for the most negative value by -1.
template <class T>
T TruncMod(T a, T b) noexcept {
    // Needs a divisor other than 0, as TruncDiv does. The remainder takes the sign of the
    // dividend: -7 by 3 gives -1.
    if constexpr (std::is_signed_v<T>) {
        if (b == -1)
            return 0;
    }
    return static_cast<T>(a % b);
}

// --- complex arithmetic (ISO C Annex G) --------------------------------------------------

template <class F>
ComplexOf<F> ComplexMul(ComplexOf<F> x, ComplexOf<F> y) noexcept {
    // The plain product comes first: (1+2i)(3+4i) gives 3 - 8 = -5 and 4 + 6 = 10. The rest only
    // repairs results that lost an infinity to NaN.
    F a = x.re, b = x.im, c = y.re, d = y.im;
    const F ac = a * c, bd = b * d, ad = a * d, bc = b * c;
    F re = ac - bd;
    F im = ad + bc;
    // Both parts must be NaN before anything is repaired. With one usable part the result stays as
    // computed.
    if (std::isnan(re) && std::isnan(im)) {
        bool recalc = false;
        // An infinite operand is reduced to its direction: infinite parts become 1 and finite ones
        // 0, each with its sign. NaN parts of the other operand become signed zeros so that they
        // can't spoil the second attempt.
        if (std::isinf(a) || std::isinf(b)) {
            a = std::copysign(std::isinf(a) ? F(1) : F(0), a);
            b = std::copysign(std::isinf(b) ? F(1) : F(0), b);
            if (std::isnan(c))
                c = std::copysign(F(0), c);
            if (std::isnan(d))
                d = std::copysign(F(0), d);
            recalc = true;
        }
        if (std::isinf(c) || std::isinf(d)) {
            c = std::copysign(std::isinf(c) ? F(1) : F(0), c);
            d = std::copysign(std::isinf(d) ? F(1) : F(0), d);
            if (std::isnan(a))
                a = std::copysign(F(0), a);
            if (std::isnan(b))
                b = std::copysign(F(0), b);
            recalc = true;
        }
        // No operand is infinite here, but a partial product overflowed and the parts cancelled to
        // NaN. Clearing the NaN operands is enough for the second attempt.
        if (!recalc && (std::isinf(ac) || std::isinf(bd) || std::isinf(ad) || std::isinf(bc))) {
            if (std::isnan(a))
                a = std::copysign(F(0), a);
            if (std::isnan(b))
                b = std::copysign(F(0), b);
            if (std::isnan(c))
                c = std::copysign(F(0), c);
            if (std::isnan(d))
                d = std::copysign(F(0), d);
            recalc = true;
        }
        if (recalc) {
            const F inf = std::numeric_limits<F>::infinity();
            // Scales the recomputed direction by infinity. For (inf + inf i) times (1 + 0i) the
            // operands are now 1, 1, 1 and 0, so both parts become infinity instead of NaN.
            re = inf * (a * c - b * d);
            im = inf * (a * d + b * c);
        }
    }
    return {re, im};
}

template <class F>
ComplexOf<F> ComplexDiv(ComplexOf<F> x, ComplexOf<F> y) noexcept {
    // Scales the divisor by a power of two, divides, and scales the quotient back. For
    // (1+2i)/(3+4i) the larger part 4 gives an exponent of 2, the divisor becomes 0.75+1i and
    // denom 1.5625. The real part is 2.75 / 1.5625 = 1.76, scaled by 1/4 to 0.44.
    F a = x.re, b = x.im, c = y.re, d = y.im;
    int ilogbw = 0;
    const F logbw = std::logb(std::fmax(std::fabs(c), std::fabs(d)));
    // The logarithm isn't finite for a divisor that is zero, infinite or NaN. Scaling is skipped
    // then, and the cases below sort out the result.
    if (std::isfinite(logbw)) {
        ilogbw = static_cast<int>(logbw);
        c = std::scalbn(c, -ilogbw);
        d = std::scalbn(d, -ilogbw);
    }
    const F denom = c * c + d * d;
    F re = std::scalbn((a * c + b * d) / denom, -ilogbw);
    F im = std::scalbn((b * c - a * d) / denom, -ilogbw);
    if (std::isnan(re) && std::isnan(im)) {
        const F inf = std::numeric_limits<F>::infinity();
        // Division by zero gives infinity with the sign of the divisor's real part, unless the
        // dividend is NaN in both parts. This is why RefusedDivisor doesn't refuse a complex zero.
        if (denom == F(0) && (!std::isnan(a) || !std::isnan(b))) {
            re = std::copysign(inf, c) * a;
            im = std::copysign(inf, c) * b;
        } else if ((std::isinf(a) || std::isinf(b)) && std::isfinite(c) && std::isfinite(d)) {
            // An infinite dividend over a finite divisor stays infinite; only its direction is
            // recomputed.
            a = std::copysign(std::isinf(a) ? F(1) : F(0), a);
            b = std::copysign(std::isinf(b) ? F(1) : F(0), b);
            re = inf * (a * c + b * d);
            im = inf * (b * c - a * d);
        } else if (std::isinf(logbw) && logbw > F(0) && std::isfinite(a) && std::isfinite(b)) {
            // A finite dividend over an infinite divisor gives zeros, with signs taken from the
            // recomputed direction.
            c = std::copysign(std::isinf(c) ? F(1) : F(0), c);
            d = std::copysign(std::isinf(d) ? F(1) : F(0), d);
            re = F(0) * (a * c + b * d);
            im = F(0) * (b * c - a * d);
        }
    }
    return {re, im};
}

template <class F>
F Magnitude(ComplexOf<F> z) noexcept {
    // hypot avoids the overflow that squaring large parts would cause. The result serves as the
    // ordering key of complex values.
    return std::hypot(z.re, z.im);
}

// --- comparisons ---------------------------------------------------------------------------

inline bool BytesLess(const View& a, const View& b) noexcept {
    // Compares the common length as unsigned bytes. If that part is equal, the shorter object
    // comes first. With nothing in common memcmp isn't called, since a pointer may be null then.
    const std::uint32_t n = std::min(a.byteSize, b.byteSize);
    const int c = n == 0 ? 0 : std::memcmp(a.data, b.data, n);
    if (c != 0)
        return c < 0;
    return a.byteSize < b.byteSize;
}

// Lengths are compared before the contents, so memcmp never runs past the shorter text, and two
// empty texts are equal without their data being touched.
inline bool StringBytesEqual(const View& a, const View& b) noexcept {
    if (a.byteSize != b.byteSize)
        return false;
    return a.byteSize == 0 || std::memcmp(a.data, b.data, a.byteSize) == 0;
}

// Character order, shorter first; characters as signed 8-bit (STRING) or
// unsigned 16-bit (WSTRING) numbers.
template <class C>
bool CharsLess(const View& a, const View& b) noexcept {
    // Sizes are turned from bytes into characters, so the loop below never reads half of a 16-bit
    // character.
    const std::uint32_t na = a.byteSize / sizeof(C);
    const std::uint32_t nb = b.byteSize / sizeof(C);
    const std::uint32_t n = std::min(na, nb);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The character type decides the order: as a signed 8-bit number the byte 0x80 is -128 and
        // sorts before the letter A, which is 65.
        const C x = Load<C>(a.data, i);
        const C y = Load<C>(b.data, i);
        if (x != y)
            return x < y;
    }
    return na < nb;
}

// Each group has its own idea of order: raw bytes for objects, characters for texts, the magnitude
// for complex values, and element by element for numbers. The answer is always one BOOL, also for
// arrays.
template <int Row, int Index>
Result Compare(Object* lhs, Object* rhs, Object* dest) {
    const View l = ViewOf(lhs);
    const View r = ViewOf(rhs);
    constexpr Group group = RowTraits<Row>::kGroup;
    if constexpr (group == Group::Object) {
        if constexpr (Index == Op::Eq || Index == Op::Ne) {
            // Equality of raw objects needs equal sizes and fails otherwise, while the four
            // ordering operators below accept different sizes.
            if (l.byteSize != r.byteSize)
                return Code(ErrorCode::Mismatch);
            const bool equal = l.byteSize == 0 || std::memcmp(l.data, r.data, l.byteSize) == 0;
            return Answer(dest, Index == Op::Eq ? equal : !equal);
        } else if constexpr (Index == Op::Lt) {
            return Answer(dest, BytesLess(l, r));
        } else if constexpr (Index == Op::Gt) {
            return Answer(dest, BytesLess(r, l));
        } else if constexpr (Index == Op::Le) {
            // Only "less" is implemented. "Greater" swaps the operands, and the two "or equal"
            // forms negate the opposite comparison, which is valid because two byte sequences can
            // always be ordered.
            return Answer(dest, !BytesLess(r, l));
        } else {
            return Answer(dest, !BytesLess(l, r));
        }
    } else if constexpr (group == Group::Text) {
        using C = std::conditional_t<Row == 14, std::int8_t, std::uint16_t>;
        if constexpr (Index == Op::Eq) {
            return Answer(dest, StringBytesEqual(l, r));
        } else if constexpr (Index == Op::Ne) {
            // Texts of different lengths differ, as "eq" says they are not
            // equal (no failure).
            return Answer(dest, !StringBytesEqual(l, r));
        } else if constexpr (Index == Op::Lt) {
            return Answer(dest, CharsLess<C>(l, r));
        } else if constexpr (Index == Op::Gt) {
            return Answer(dest, CharsLess<C>(r, l));
        } else if constexpr (Index == Op::Le) {
            return Answer(dest, !CharsLess<C>(r, l));
        } else {
            return Answer(dest, !CharsLess<C>(l, r));
        }
    } else if constexpr (group == Group::Complex) {
        using Z = typename RowTraits<Row>::T;
        // Only the first values are read; an operand without one cannot be
        // compared.
        if (l.data == nullptr || r.data == nullptr || l.byteSize < sizeof(Z) || r.byteSize < sizeof(Z))
            return Code(ErrorCode::Mismatch);
        const Z x = Load<Z>(l.data, 0);
        const Z y = Load<Z>(r.data, 0);
        // Equality looks at both parts, but the order only at the magnitude. So 3+4i and 5+0i
        // aren't equal and neither is less than the other, yet both "less or equal" and "greater
        // or equal" hold, since both magnitudes are 5.
        if constexpr (Index == Op::Eq)
            return Answer(dest, x.re == y.re && x.im == y.im);
        else if constexpr (Index == Op::Ne)
            return Answer(dest, x.re != y.re || x.im != y.im);
        else if constexpr (Index == Op::Lt)
            return Answer(dest, Magnitude(x) < Magnitude(y));
        else if constexpr (Index == Op::Gt)
            return Answer(dest, Magnitude(x) > Magnitude(y));
        else if constexpr (Index == Op::Le)
            return Answer(dest, Magnitude(x) <= Magnitude(y));
        else
            return Answer(dest, Magnitude(x) >= Magnitude(y));
    } else {
        using T = typename RowTraits<Row>::T;
        // Operands of different type or length are simply unequal and no failure. The stored bytes
        // are compared without being interpreted, so the element width doesn't matter and the call
        // needn't be forwarded to another row.
        if constexpr (Index == Op::Eq || Index == Op::Ne) {
            bool equal;
            if (l.count != r.count || l.type != r.type)
                equal = false;
            else
                equal = l.byteSize == r.byteSize && (l.byteSize == 0 || std::memcmp(l.data, r.data, l.byteSize) == 0);
            return Answer(dest, Index == Op::Eq ? equal : !equal);
        } else {
            // Unlike equality, an ordering needs operands of one type, because the elements are
            // read as numbers from here on.
            if (l.type != r.type)
                return Code(ErrorCode::Mismatch);
            Result forwarded;
            if (ForwardToElementRow<Row, Index>(l.type, lhs, rhs, dest, forwarded))
                return forwarded;
            if (!Holds<Row>(l) || !Holds<Row>(r))
                return Code(ErrorCode::Mismatch);
            // The order is that of a dictionary: the first differing element decides. [1, 3] is
            // greater than [1, 2, 9] because 3 > 2, and the lengths aren't looked at.
            const std::uint32_t n = std::min(l.count, r.count);
            for (std::uint32_t i = 0; i < n; ++i) {
                const T x = Load<T>(l.data, i);
                const T y = Load<T>(r.data, i);
                if (x == y)
                    continue;
                // Equal elements were skipped above, so the strict test also serves the "or equal"
                // forms. A NaN element isn't equal to anything and fails both tests, so it ends
                // the walk with false.
                if constexpr (Index == Op::Lt || Index == Op::Le)
                    return Answer(dest, x < y);
                else
                    return Answer(dest, x > y);
            }
            // All common elements are equal, so the lengths decide: [1, 2] is less than [1, 2, 0].
            // Two empty operands count as equal here.
            if constexpr (Index == Op::Lt)
                return Answer(dest, l.count < r.count);
            else if constexpr (Index == Op::Gt)
                return Answer(dest, l.count > r.count);
            else if constexpr (Index == Op::Le)
                return Answer(dest, l.count <= r.count);
            else
                return Answer(dest, l.count >= r.count);
        }
    }
}

// --- logical operators ------------------------------------------------------------------------

template <int Row>
bool TruthOf(const std::uint8_t* data) noexcept {
    using T = typename RowTraits<Row>::T;
    // Reads the first element only, so the caller must have checked that it exists. A complex
    // value is true when either part differs from 0.
    const T value = Load<T>(data, 0);
    if constexpr (kComplex<Row>)
        return value.re != 0 || value.im != 0;
    else
        return value != 0;
}

// Whether the cell checks that its operands are scalars.
template <int Row, int Index>
constexpr bool kLogicalScalarCheck = !((Row == 12 && (Index == Op::And || Index == Op::Not)) ||
                                       (Row == 13 && (Index == Op::Or || Index == Op::And || Index == Op::Not)));

// Combines the first values of the operands into one BOOL. Most cells refuse arrays; the cells
// exempted by kLogicalScalarCheck accept them but still look at the first element only.
template <int Row, int Index>
Result Logical(Object* lhs, Object* rhs, Object* dest) {
    constexpr bool unary = Index == Op::Not;
    if constexpr (unary) {
        // A unary call arrives as source, destination, null. Moving the second argument into dest
        // lets the rest of the kernel use one naming for both forms.
        dest = rhs;
        rhs = nullptr;
    }
    const View l = ViewOf(lhs);
    {
        Result forwarded;
        // The arguments go out in the layout in which they came in, because the kernel of the
        // other row does the same rearranging again.
        if (ForwardToElementRow<Row, Index>(l.type, lhs, unary ? dest : rhs, unary ? nullptr : dest, forwarded))
            return forwarded;
    }
    const View r = unary ? View{} : ViewOf(rhs);
    if constexpr (kLogicalScalarCheck<Row, Index>) {
        if (!l.scalar || (!unary && !r.scalar))
            return Code(ErrorCode::ServiceNotSupported);
    }
    using T = typename RowTraits<Row>::T;
    // The first value must be there to be read.
    auto readable = [](const View& v) { return v.data != nullptr && v.byteSize >= sizeof(T); };
    if (!readable(l) || (!unary && !readable(r)))
        return Code(ErrorCode::Mismatch);
    // BOOL values are combined as stored bytes. With 0 and 1, Or of 0 and 1 hands on b, which is
    // 1; Xor of 1 and 1 flips b to 0; Not flips the lowest bit.
    if constexpr (Row == 1) {
        const std::uint8_t a = l.data[0];
        if constexpr (Index == Op::Not)
            return Object::SetBoolByte(*Object::Deref(dest), a ^ 1u, nullptr);
        const std::uint8_t b = r.data[0];
        std::uint8_t answer;
        if constexpr (Index == Op::Or)
            answer = a != 0 ? 1 : b;
        else if constexpr (Index == Op::And)
            answer = a == 1 ? b : 0;
        else
            answer = a == 1 ? static_cast<std::uint8_t>(b ^ 1u) : b;
        Object* target = Object::Deref(dest);
        if (target == nullptr)
            return Code(ErrorCode::InvalidParameter);
        return Object::SetBoolByte(*target, answer, nullptr);
    } else {
        // In all other rows the operands are reduced to true or false first, so Xor is simply the
        // inequality of two truth values.
        const bool a = TruthOf<Row>(l.data);
        if constexpr (Index == Op::Not)
            return Answer(dest, !a);
        else if constexpr (Index == Op::Or)
            return Answer(dest, a || TruthOf<Row>(r.data));
        else if constexpr (Index == Op::And)
            return Answer(dest, a && TruthOf<Row>(r.data));
        else
            return Answer(dest, a != TruthOf<Row>(r.data));
    }
}

// --- element-wise arithmetic --------------------------------------------------------------------

// The divisor of element i is refused (integer and BOOL zero, floating zero).
template <int Row>
bool RefusedDivisor(const typename RowTraits<Row>::T& divisor) noexcept {
    // Complex rows leave a zero divisor to ComplexDiv. For the other rows the test also catches
    // negative zero, which compares equal to 0, while a NaN divisor is let through.
    if constexpr (kComplex<Row>)
        return false;
    else
        return divisor == 0;
}

// Computes a single element and can't report a failure, so the kernels test the divisor before
// they call it for Div or Mod.
template <int Row, int Index>
typename RowTraits<Row>::T Arith(const typename RowTraits<Row>::T& a, const typename RowTraits<Row>::T& b) noexcept {
    using T = typename RowTraits<Row>::T;
    // BOOL arithmetic stays within 0 and 1: Add is an or, Sub tells whether the operands differ,
    // and Mul is an and. The divisor can only be true here, so Div gives the dividend and Mod
    // gives 0.
    if constexpr (Row == 1) {
        if constexpr (Index == Op::Add)
            return static_cast<T>(a | b);
        else if constexpr (Index == Op::Sub)
            return a != b ? 1 : 0;
        else if constexpr (Index == Op::Mul)
            return static_cast<T>(a * b);
        else if constexpr (Index == Op::Div)
            return a;
        else
            return 0;
    } else if constexpr (RowTraits<Row>::kGroup == Group::Integer) {
        if constexpr (Index == Op::Add)
            return WrapAdd(a, b);
        else if constexpr (Index == Op::Sub)
            return WrapSub(a, b);
        else if constexpr (Index == Op::Mul)
            return WrapMul(a, b);
        else if constexpr (Index == Op::Div)
            return TruncDiv(a, b);
        else
            return TruncMod(a, b);
    } else if constexpr (RowTraits<Row>::kGroup == Group::Float) {
        // fmod keeps the sign of the dividend, in line with TruncMod: -7 by 3 leaves -1 in both
        // groups.
        if constexpr (Index == Op::Add)
            return a + b;
        else if constexpr (Index == Op::Sub)
            return a - b;
        else if constexpr (Index == Op::Mul)
            return a * b;
        else if constexpr (Index == Op::Div)
            return a / b;
        else
            return std::fmod(a, b);
    } else {
        // The last branch serves Div. Mod can't get here through OperatorEntry, since
        // kKernelSupported refuses it for complex rows.
        if constexpr (Index == Op::Add)
            return T{a.re + b.re, a.im + b.im};
        else if constexpr (Index == Op::Sub)
            return T{a.re - b.re, a.im - b.im};
        else if constexpr (Index == Op::Mul)
            return ComplexMul(a, b);
        else
            return ComplexDiv(a, b);
    }
}

template <int Row>
typename RowTraits<Row>::T Negated(const typename RowTraits<Row>::T& a) noexcept {
    using T = typename RowTraits<Row>::T;
    // For a BOOL, negation flips the lowest bit, so it gives what Not gives for 0 and 1.
    if constexpr (Row == 1) {
        return static_cast<T>(a ^ 1u);
    } else if constexpr (RowTraits<Row>::kGroup == Group::Integer) {
        return WrapNeg(a);
    } else if constexpr (RowTraits<Row>::kGroup == Group::Float) {
        return -a;  // the sign bit inverted, a NaN payload kept
    } else {
        return T{-a.re, -a.im};
    }
}

// Element-wise kernel for Add to Mod and for Neg. Source and destination must agree in element
// type and count, but not in shape. An element is read before its position is written, so the
// destination may be one of the operands.
template <int Row, int Index>
Result Arithmetic(Object* lhs, Object* rhs, Object* dest) {
    using T = typename RowTraits<Row>::T;
    if constexpr (Index == Op::Neg) {
        Object* src = lhs;
        // Neg is called as source, destination, null, so the second argument is the one to write.
        dest = rhs;
        const View s = ViewOf(src);
        const View d = ViewOf(dest);
        if (d.count != s.count || d.type != s.type)
            return Code(ErrorCode::Mismatch);
        // The forwarding has to come after the type comparison: the called row then finds all its
        // objects to be of the one type that selected it.
        Result forwarded;
        if (ForwardToElementRow<Row, Index>(s.type, src, dest, nullptr, forwarded))
            return forwarded;
        if (!Holds<Row>(s) || !Holds<Row>(d))
            return Code(ErrorCode::Mismatch);
        for (std::uint32_t i = 0; i < s.count; ++i)
            Store<T>(d.data, i, Negated<Row>(Load<T>(s.data, i)));
        return Result();
    } else {
        const View l = ViewOf(lhs);
        const View r = ViewOf(rhs);
        const View d = ViewOf(dest);
        if (l.count != r.count || l.type != r.type || d.count != l.count || d.type != l.type)
            return Code(ErrorCode::Mismatch);
        Result forwarded;
        if (ForwardToElementRow<Row, Index>(l.type, lhs, rhs, dest, forwarded))
            return forwarded;
        if (!Holds<Row>(l) || !Holds<Row>(r) || !Holds<Row>(d))
            return Code(ErrorCode::Mismatch);
        for (std::uint32_t i = 0; i < l.count; ++i) {
            const T a = Load<T>(l.data, i);
            const T b = Load<T>(r.data, i);
            // Divisors are tested one at a time within the loop, so a refused one leaves the
            // earlier results in place. [6, 8] by [2, 0] stores 3 and then fails with
            // InvalidParameter.
            if constexpr (Index == Op::Div || Index == Op::Mod) {
                if (RefusedDivisor<Row>(b))
                    return Code(ErrorCode::InvalidParameter);
            }
            Store<T>(d.data, i, Arith<Row, Index>(a, b));
        }
        return Result();
    }
}

// --- vector operators -------------------------------------------------------------------------

template <int Row, int Index>
Result Vector(Object* lhs, Object* rhs, Object* dest) {
    using T = typename RowTraits<Row>::T;
    // Covers three forms: an array times a scalar in either order, an array divided by a scalar,
    // and the dot product of two operands into a scalar.
    const View l = ViewOf(lhs);
    const View r = ViewOf(rhs);
    const View d = ViewOf(dest);
    if constexpr (Index == Op::ScalarMul) {
        // The larger count is that of the array, as the scalar has one element. The destination
        // must match it.
        if (l.type != r.type || d.type != l.type || d.count != std::max(l.count, r.count))
            return Code(ErrorCode::Mismatch);
        Result forwarded;
        if (ForwardToElementRow<Row, Index>(l.type, lhs, rhs, dest, forwarded))
            return forwarded;
        // The scalar may stand on either side. If both operands are scalars, the left one becomes
        // the factor.
        const View* factor;
        const View* array;
        if (l.scalar) {
            factor = &l;
            array = &r;
        } else if (r.scalar) {
            factor = &r;
            array = &l;
        } else {
            return Code(ErrorCode::Mismatch);
        }
        // A scalar times an empty array has no element to scale.
        if (array->count != d.count || factor->count != 1)
            return Code(ErrorCode::Mismatch);
        if (!Holds<Row>(l) || !Holds<Row>(r) || !Holds<Row>(d))
            return Code(ErrorCode::Mismatch);
        // The factor is read once before the first store, so writing the destination can't change
        // it halfway.
        const T f = Load<T>(factor->data, 0);
        for (std::uint32_t i = 0; i < d.count; ++i) {
            const T x = Load<T>(array->data, i);
            if constexpr (kComplex<Row>)
                Store<T>(d.data, i, ComplexMul(f, x));
            else
                Store<T>(d.data, i, Arith<Row, Op::Mul>(x, f));
        }
        return Result();
    } else if constexpr (Index == Op::ScalarDiv) {
        // Division isn't symmetric, so only the right operand may be the scalar.
        if (l.type != r.type || d.type != l.type || d.count != l.count || !r.scalar)
            return Code(ErrorCode::Mismatch);
        Result forwarded;
        if (ForwardToElementRow<Row, Index>(l.type, lhs, rhs, dest, forwarded))
            return forwarded;
        if (!Holds<Row>(l) || !Holds<Row>(r) || !Holds<Row>(d) || r.count != 1)
            return Code(ErrorCode::Mismatch);
        // There is just one divisor, and it is tested before the loop. A refusal therefore leaves
        // the destination untouched, unlike in the element-wise division.
        const T divisor = Load<T>(r.data, 0);
        if (RefusedDivisor<Row>(divisor))
            return Code(ErrorCode::InvalidParameter);
        for (std::uint32_t i = 0; i < d.count; ++i)
            Store<T>(d.data, i, Arith<Row, Op::Div>(Load<T>(l.data, i), divisor));
        return Result();
    } else {
        if constexpr (kComplex<Row>) {
            // The complex form insists on two real vectors, whereas the numeric form below
            // compares counts only.
            if (l.type != d.type || r.type != d.type || !l.vector || !r.vector || !d.scalar)
                return Code(ErrorCode::Mismatch);
            // Vectors of different lengths have their own code here, InvalidSize, and not
            // Mismatch.
            if (l.count != r.count)
                return Code(ErrorCode::InvalidSize);
            if (!Holds<Row>(l) || !Holds<Row>(r) || !Holds<Row>(d) || d.count != 1)
                return Code(ErrorCode::Mismatch);
            // The products first, then their parts summed in index order.
            T sum{0, 0};
            for (std::uint32_t i = 0; i < l.count; ++i) {
                // Neither factor is conjugated: i times i adds -1 to the sum, not +1.
                const T p = ComplexMul(Load<T>(l.data, i), Load<T>(r.data, i));
                sum.re += p.re;
                sum.im += p.im;
            }
            Store<T>(d.data, 0, sum);
            return Result();
        } else {
            if (l.type != d.type || r.type != d.type || l.count != r.count || !d.scalar)
                return Code(ErrorCode::Mismatch);
            Result forwarded;
            if (ForwardToElementRow<Row, Index>(l.type, lhs, rhs, dest, forwarded))
                return forwarded;
            if (!Holds<Row>(l) || !Holds<Row>(r) || !Holds<Row>(d) || d.count != 1)
                return Code(ErrorCode::Mismatch);
            T sum = T(0);
            // The destination is cleared first and then follows the sum: [1, 2] and [3, 4] store
            // 0, 3 and 11. Empty operands therefore give 0.
            Store<T>(d.data, 0, sum);
            for (std::uint32_t i = 0; i < l.count; ++i) {
                const T p = Arith<Row, Op::Mul>(Load<T>(l.data, i), Load<T>(r.data, i));
                // For BOOL the products are ands and the sum is an or, so the result tells whether
                // both operands are true at some common position.
                if constexpr (Row == 1)
                    sum = static_cast<T>(sum | p);
                else
                    sum = Arith<Row, Op::Add>(sum, p);
                Store<T>(d.data, 0, sum);
            }
            return Result();
        }
    }
}

// --- bitwise operators and shifts ----------------------------------------------------------------

template <int Row, int Index>
typename RowTraits<Row>::T Bitwise(typename RowTraits<Row>::T a, typename RowTraits<Row>::T b) noexcept {
    using T = typename RowTraits<Row>::T;
    using U = Bits<T>;
    // BOOL is treated as a number of one bit. A left shift keeps the value, a right shift clears
    // it unless the distance is 0, and the result is always brought back to 0 or 1.
    if constexpr (Row == 1) {
        std::uint8_t r;
        if constexpr (Index == Op::Ior)
            r = static_cast<std::uint8_t>(a | b);
        else if constexpr (Index == Op::Ixor)
            r = static_cast<std::uint8_t>(a ^ b);
        else if constexpr (Index == Op::Iand)
            r = static_cast<std::uint8_t>(a & b);
        else if constexpr (Index == Op::Shl)
            r = a;
        else
            r = static_cast<std::uint8_t>(a != 0 && b == 0);
        return r != 0 ? 1 : 0;
    } else {
        const U x = static_cast<U>(a);
        const U y = static_cast<U>(b);
        constexpr unsigned width = sizeof(T) * 8;
        // Only the low bits of the distance count, as shifting by the full width or more is
        // undefined. For 32-bit elements a distance of 33 shifts by 1, and for 8-bit elements 9
        // does the same.
        const unsigned s = static_cast<unsigned>(y & (width - 1));
        U r;
        // All operators work on the unsigned pattern, so a right shift brings in zeros: the signed
        // byte -128, shifted right by 1, becomes 64. The left shift runs in 64 bits and is then
        // cut to the element's width.
        if constexpr (Index == Op::Ior)
            r = static_cast<U>(x | y);
        else if constexpr (Index == Op::Ixor)
            r = static_cast<U>(x ^ y);
        else if constexpr (Index == Op::Iand)
            r = static_cast<U>(x & y);
        else if constexpr (Index == Op::Shl)
            r = static_cast<U>(static_cast<std::uint64_t>(x) << s);
        else
            r = static_cast<U>(x >> s);
        return static_cast<T>(r);
    }
}

// Element-wise like Arithmetic, with the added rule that the destination must hold integral
// elements.
template <int Row, int Index>
Result BitwiseKernel(Object* lhs, Object* rhs, Object* dest) {
    using T = typename RowTraits<Row>::T;
    if constexpr (Index == Op::Ineg) {
        Object* src = lhs;
        dest = rhs;
        const View s = ViewOf(src);
        const View d = ViewOf(dest);
        if (d.count != s.count || d.type != s.type || !Object::Deref(dest)->IsIntegral())
            return Code(ErrorCode::Mismatch);
        Result forwarded;
        if (ForwardToElementRow<Row, Index>(s.type, src, dest, nullptr, forwarded))
            return forwarded;
        // The complement doesn't exist for floating types, so this branch keeps it from being
        // compiled. A floating row can still serve integers, because the forwarding above runs
        // first.
        if constexpr (RowTraits<Row>::kGroup == Group::Float)
            return Code(ErrorCode::Mismatch);
        else {
            if (!Holds<Row>(s) || !Holds<Row>(d))
                return Code(ErrorCode::Mismatch);
            for (std::uint32_t i = 0; i < s.count; ++i) {
                if constexpr (Row == 1)
                    Store<T>(d.data, i, 1);
                else
                    Store<T>(d.data, i, static_cast<T>(~static_cast<Bits<T>>(Load<T>(s.data, i))));
            }
            return Result();
        }
    } else {
        const View l = ViewOf(lhs);
        const View r = ViewOf(rhs);
        const View d = ViewOf(dest);
        if (l.count != r.count || l.type != r.type || d.count != l.count || d.type != l.type ||
            !Object::Deref(dest)->IsIntegral())
            return Code(ErrorCode::Mismatch);
        Result forwarded;
        if (ForwardToElementRow<Row, Index>(l.type, lhs, rhs, dest, forwarded))
            return forwarded;
        // As for the unary form, floating elements end here with Mismatch, while integers handed
        // to a floating row have already been forwarded.
        if constexpr (RowTraits<Row>::kGroup == Group::Float)
            return Code(ErrorCode::Mismatch);
        else {
            if (!Holds<Row>(l) || !Holds<Row>(r) || !Holds<Row>(d))
                return Code(ErrorCode::Mismatch);
            for (std::uint32_t i = 0; i < l.count; ++i)
                Store<T>(d.data, i, Bitwise<Row, Index>(Load<T>(l.data, i), Load<T>(r.data, i)));
            return Result();
        }
    }
}

// --- in-place operators ---------------------------------------------------------------------------

inline Result CopyDataKernel(Object* src, Object* dest, Object*) {
    // Doesn't depend on the row: it compares the two objects' element types and byte sizes and
    // copies raw bytes. Shapes aren't compared, so 2 by 3 elements can be copied into 6.
    const View s = ViewOf(src);
    const View d = ViewOf(dest);
    const Object* so = Object::Deref(src);
    const Object* dobj = Object::Deref(dest);
    if (so == nullptr || dobj == nullptr)
        return Code(ErrorCode::InvalidParameter);
    if (s.type != d.type || so->GetByteSize() != dobj->GetByteSize())
        return Code(ErrorCode::Mismatch);
    // The same storage on both sides needs no copy. This also covers two objects without any
    // storage, so the null check below fails only when one side lacks it.
    if (s.data == d.data)
        return Result();
    if (s.data == nullptr || d.data == nullptr)
        return Code(ErrorCode::InvalidData);
    // memmove and not memcpy, because two views may overlap in part.
    std::memmove(d.data, s.data, s.byteSize);
    return Result();
}

// Any comparison with NaN is false, so in the callers a NaN candidate never replaces the current
// value.
template <class T>
bool Less(const T& a, const T& b) noexcept {
    return a < b;
}

// Serves two forms: a step of one from a scalar source into the destination, and an element-wise
// minimum or maximum that is kept in the destination.
template <int Row, int Index>
Result InPlace(Object* src, Object* dest, Object*) {
    using T = typename RowTraits<Row>::T;
    const View s = ViewOf(src);
    const View d = ViewOf(dest);
    if constexpr (Index == Op::Increment || Index == Op::Decrement) {
        // Only scalars can be stepped. The source is read and the result goes to the destination;
        // the two may be the same object.
        if (!s.scalar)
            return Code(ErrorCode::ServiceNotSupported);
        if (d.count != s.count || d.type != s.type)
            return Code(ErrorCode::Mismatch);
        Result forwarded;
        if (ForwardToElementRow<Row, Index>(s.type, src, dest, nullptr, forwarded))
            return forwarded;
        if (!Holds<Row>(s) || !Holds<Row>(d) || s.count != 1)
            return Code(ErrorCode::Mismatch);
        const T v = Load<T>(s.data, 0);
        T result;
        // Incrementing a BOOL always gives 1, and decrementing flips its lowest bit. Integers wrap
        // at their limits, so the signed byte 127 steps up to -128.
        if constexpr (Row == 1)
            result = Index == Op::Increment ? T(1) : static_cast<T>(v ^ 1u);
        else if constexpr (RowTraits<Row>::kGroup == Group::Integer)
            result = Index == Op::Increment ? WrapAdd(v, T(1)) : WrapSub(v, T(1));
        else
            result = Index == Op::Increment ? static_cast<T>(v + T(1)) : static_cast<T>(v + T(-1));
        Store<T>(d.data, 0, result);
        return Result();
    } else {
        if (s.type != d.type || s.count != d.count)
            return Code(ErrorCode::Mismatch);
        Result forwarded;
        if (ForwardToElementRow<Row, Index>(s.type, src, dest, nullptr, forwarded))
            return forwarded;
        if (!Holds<Row>(s) || !Holds<Row>(d))
            return Code(ErrorCode::Mismatch);
        for (std::uint32_t i = 0; i < s.count; ++i) {
            const T x = Load<T>(s.data, i);
            const T y = Load<T>(d.data, i);
            // The destination changes only where the source is strictly better. With source [3, 9]
            // and destination [5, 7] the minimum leaves [3, 7] and the maximum [5, 9]. If either
            // value is NaN, the destination keeps what it has.
            if (Index == Op::MinInPlace ? Less(x, y) : Less(y, x))
                Store<T>(d.data, i, x);
        }
        return Result();
    }
}

// --- reductions --------------------------------------------------------------------------------------

// Element of a numeric row as a double.
template <int Row>
double AsDouble(const typename RowTraits<Row>::T& value) noexcept {
    // A BOOL byte is taken as a signed number, so 1 counts as 1.0. In the other branch, 64-bit
    // integers beyond 2^53 may be rounded.
    if constexpr (Row == 1)
        return static_cast<double>(static_cast<std::int8_t>(value));
    else
        return static_cast<double>(value);
}

// A double result stored into an element of a numeric row.
template <int Row>
typename RowTraits<Row>::T FromDouble(double r) noexcept {
    using T = typename RowTraits<Row>::T;
    // Cuts the fraction off and then tests the range, because converting a value that doesn't fit
    // is undefined. The negated test also catches NaN; both cases give the smallest 32-bit value.
    auto toI32 = [](double v) -> std::int32_t {
        const double t = std::trunc(v);
        if (!(t >= -2147483648.0 && t <= 2147483647.0))
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(t);
    };
    auto toI64 = [](double v) -> std::int64_t {
        const double t = std::trunc(v);
        // The upper bound is excluded here: it is 2^63, one more than the largest 64-bit value,
        // and that largest value has no exact double.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(t);
    };
    if constexpr (Row == 1) {
        return r != 0.0 ? 1 : 0;
    } else if constexpr (Row == 2 || Row == 3 || Row == 4 || Row == 6 || Row == 7) {
        // The short types keep the low bits of the 32-bit conversion. 300.0 stored into an
        // unsigned byte gives 44, and 40000.0 into a signed 16-bit element gives -25536.
        return static_cast<T>(static_cast<Bits<T>>(static_cast<std::uint32_t>(toI32(r))));
    } else if constexpr (Row == 5) {
        return toI64(r);
    } else if constexpr (Row == 8) {
        // Goes through 64 bits because an unsigned 32-bit value such as 3000000000 lies beyond the
        // signed 32-bit range.
        return static_cast<T>(static_cast<std::uint64_t>(toI64(r)));
    } else if constexpr (Row == 9) {
        const double t = std::trunc(r);
        // Both tests fail only for NaN, which gets the same marker pattern as a value that is too
        // large.
        if (!(t >= 0.0) && !(t < 0.0))
            return 0x8000000000000000ull;
        if (t < 9223372036854775808.0)
            return static_cast<std::uint64_t>(toI64(t));
        if (t >= 18446744073709551616.0)
            return 0x8000000000000000ull;
        // The upper half of the unsigned range doesn't fit toI64. 2^63 is taken off before the
        // conversion and put back as the top bit: 2^63 + 2048 converts 2048 and then sets that
        // bit.
        return static_cast<std::uint64_t>(toI64(t - 9223372036854775808.0)) | 0x8000000000000000ull;
    } else if constexpr (Row == 10) {
        return static_cast<float>(r);
    } else {
        return r;
    }
}

// The mean of the rows BOOL ... LREAL stored into the element: as FromDouble,
// but integers truncated straight into their own width.
template <int Row>
typename RowTraits<Row>::T MeanFromDouble(double m) noexcept {
    using T = typename RowTraits<Row>::T;
    if constexpr (Row == 1) {
        return m != 0.0 ? 1 : 0;
    } else if constexpr (RowTraits<Row>::kGroup == Group::Integer) {
        // The range test uses the limits of T itself, so nothing is cut to its low bits as in
        // FromDouble. Because the test is negated, NaN fails it too and gives the smallest value
        // of T.
        const double t = std::trunc(m);
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        if (!(t >= lo && t <= hi))
            return std::numeric_limits<T>::min();  // beyond the width (64-bit rounding only)
        if constexpr (sizeof(T) == 8) {
            // hi rounds up to 2^63 or 2^64 as a double: those do not fit.
            if (t >= (std::is_signed_v<T> ? 9223372036854775808.0 : 18446744073709551616.0))
                return std::numeric_limits<T>::min();
        }
        return static_cast<T>(t);
    } else {
        return static_cast<T>(m);
    }
}

// Object and text rows have no reductions. Complex rows have sums and means only, as the others
// need an order or a result in doubles.
template <int Row>
constexpr bool kReductionSupported(int index) {
    if (Row == 0 || Row == 14 || Row == 15)
        return false;
    if (kComplex<Row>)
        return index == Op::Sum || index == Op::SumVec || index == Op::Mean || index == Op::MeanVec;
    return true;
}

// Has the signature of a reduction entry, so it can stand in a table wherever a row has no such
// operator.
inline Result NotSupportedReductionEntry(std::uint32_t, Object*, CallContext*) {
    return Code(ErrorCode::ServiceNotSupported);
}

// Copies the bytes of one object's storage into the destination's.
inline void CopyBytes(const View& from, const View& to, std::uint32_t bytes) noexcept {
    if (bytes != 0 && from.data != to.data && from.data != nullptr && to.data != nullptr)
        std::memmove(to.data, from.data, bytes);
}

// The last argument is the destination and the ones before it are the inputs, except for
// MinMaxInPlace, which updates two of its arguments. Elements must be of exactly this row's type;
// a reduction isn't forwarded to another row. All checks come before the first store.
template <int Row, int Index>
Result NumericReduction(std::uint32_t argc, Object* argv) {
    using T = typename RowTraits<Row>::T;
    const std::uint32_t inputs = argc - 1;
    Object* destination = &argv[argc - 1];
    const View d = ViewOf(destination);
    if constexpr (Index == Op::Min || Index == Op::Max) {
        const View first = ViewOf(&argv[0]);
        const std::uint32_t firstSize = Object::Deref(&argv[0])->GetElementSize();
        // Runs up to argc and not up to inputs, so the destination has to match the first input in
        // type, count and element size as well.
        for (std::uint32_t k = 1; k < argc; ++k) {
            const View v = ViewOf(&argv[k]);
            if (v.type != first.type || v.count != first.count ||
                Object::Deref(&argv[k])->GetElementSize() != firstSize)
                return Code(ErrorCode::Mismatch);
        }
        if (first.type != Row)
            return Code(ErrorCode::Mismatch);
        for (std::uint32_t k = 0; k < argc; ++k)
            if (!Holds<Row>(ViewOf(&argv[k])))
                return Code(ErrorCode::Mismatch);
        // The comparison is strict, so the earlier input wins a tie, and a NaN in the first input
        // stays.
        auto better = [](const T& candidate, const T& current) {
            return Index == Op::Min ? Less(candidate, current) : Less(current, candidate);
        };
        // Work in a private buffer, so that the destination may be an input.
        std::vector<T> work(first.count);
        for (std::uint32_t i = 0; i < first.count; ++i)
            work[i] = Load<T>(first.data, i);
        for (std::uint32_t k = 1; k < inputs; ++k) {
            const View v = ViewOf(&argv[k]);
            for (std::uint32_t i = 0; i < v.count; ++i) {
                const T x = Load<T>(v.data, i);
                if (better(x, work[i]))
                    work[i] = x;
            }
        }
        // An empty result skips the copy, as the data pointers may be null then.
        if (!work.empty())
            std::memcpy(d.data, work.data(), work.size() * sizeof(T));
        return Result();
    } else if constexpr (Index == Op::MinMaxInPlace) {
        // The arguments are the new values x, the two tracked arrays a and b, and a slot for the
        // row number. At each position a and b hold the smallest and largest value so far, with b
        // the extreme reached last.
        const View x = ViewOf(&argv[0]);
        const View a = ViewOf(&argv[1]);
        const View b = ViewOf(&argv[2]);
        const std::uint32_t size = Object::Deref(&argv[0])->GetElementSize();
        if (a.type != x.type || b.type != x.type || a.count != x.count ||
            Object::Deref(&argv[1])->GetElementSize() != size || b.count != x.count ||
            Object::Deref(&argv[2])->GetElementSize() != size)
            return Code(ErrorCode::Mismatch);
        if (x.type != Row || !Holds<Row>(x) || !Holds<Row>(a) || !Holds<Row>(b))
            return Code(ErrorCode::Mismatch);
        // The fourth argument is replaced by a number object holding the row, which tells the
        // caller the element type that was used.
        Object marker = Object::FromUdint(static_cast<std::uint32_t>(Row));
        Object::MoveAssign(argv[3], marker);
        for (std::uint32_t i = 0; i < x.count; ++i) {
            const T ai = Load<T>(a.data, i);
            const T bi = Load<T>(b.data, i);
            const T xi = Load<T>(x.data, i);
            // The order of a and b shows the last direction. From (0, 5), x = 7 continues upwards
            // and gives (0, 7). Then x = -2 is a new minimum: a takes over 7 and b becomes -2. Any
            // x between the two changes nothing.
            if (Less(ai, bi)) {
                if (Less(xi, ai)) {
                    Store<T>(a.data, i, bi);
                    Store<T>(b.data, i, xi);
                } else if (Less(bi, xi)) {
                    Store<T>(b.data, i, xi);
                }
            } else {
                // The mirrored case, with b at or below a. From (7, -2), x = 9 moves -2 to a and
                // stores 9 in b, while x = -4 only lowers b. Equal values start here too, and the
                // first different x pulls them apart.
                if (Less(ai, xi)) {
                    Store<T>(a.data, i, bi);
                    Store<T>(b.data, i, xi);
                } else if (Less(xi, bi)) {
                    Store<T>(b.data, i, xi);
                }
            }
        }
        return Result();
    } else if constexpr (Index == Op::Sum || Index == Op::Mean) {
        // Sum and Mean pool all elements of all inputs into one scalar, so the inputs must share a
        // type but may differ in length.
        if constexpr (Index == Op::Sum) {
            for (std::uint32_t k = 0; k < inputs; ++k)
                if (ViewOf(&argv[k]).type != d.type)
                    return Code(ErrorCode::Mismatch);
            if (!d.scalar)
                return Code(ErrorCode::Mismatch);
        } else {
            if (!d.scalar)
                return Code(ErrorCode::Mismatch);
            for (std::uint32_t k = 0; k < inputs; ++k)
                if (ViewOf(&argv[k]).type != d.type)
                    return Code(ErrorCode::Mismatch);
        }
        if (d.type != Row || !Holds<Row>(d) || d.count != 1)
            return Code(ErrorCode::Mismatch);
        for (std::uint32_t k = 0; k < inputs; ++k)
            if (!Holds<Row>(ViewOf(&argv[k])))
                return Code(ErrorCode::Mismatch);
        if constexpr (Index == Op::Sum) {
            // The sum is kept in the element type and wraps for integers: two signed bytes of 100
            // give -56. Mean avoids this by adding in doubles.
            T sum = T(0);
            for (std::uint32_t k = 0; k < inputs; ++k) {
                const View v = ViewOf(&argv[k]);
                for (std::uint32_t i = 0; i < v.count; ++i) {
                    const T x = Load<T>(v.data, i);
                    if constexpr (Row == 1)
                        sum = static_cast<T>(sum | x);
                    else
                        sum = Arith<Row, Op::Add>(sum, x);
                }
            }
            // Reduces the combined bytes to a proper 0 or 1.
            if constexpr (Row == 1)
                sum = static_cast<T>(sum & 1u);
            Store<T>(d.data, 0, sum);
            return Result();
        } else {
            double s = 0.0;
            std::uint64_t n = 0;
            for (std::uint32_t k = 0; k < inputs; ++k) {
                const View v = ViewOf(&argv[k]);
                n += v.count;
                for (std::uint32_t i = 0; i < v.count; ++i)
                    s += AsDouble<Row>(Load<T>(v.data, i));
            }
            // Without any elements there is no mean, and the division below would be 0 by 0. Sum
            // has no such case and gives 0.
            if (n == 0)
                return Code(ErrorCode::InvalidParameter);
            // Divides by the number of elements, not of inputs: [1, 2] and [4] give 7 / 3, which
            // an integer destination stores as 2.
            Store<T>(d.data, 0, MeanFromDouble<Row>(s / static_cast<double>(n)));
            return Result();
        }
    } else if constexpr (Index == Op::SumVec) {
        // Adds position by position, so each input needs the destination's length.
        for (std::uint32_t k = 0; k < inputs; ++k) {
            const View v = ViewOf(&argv[k]);
            if (v.type != d.type || v.count != d.count)
                return Code(ErrorCode::Mismatch);
        }
        if (d.type != Row || !Holds<Row>(d))
            return Code(ErrorCode::Mismatch);
        for (std::uint32_t k = 0; k < inputs; ++k)
            if (!Holds<Row>(ViewOf(&argv[k])))
                return Code(ErrorCode::Mismatch);
        const View first = ViewOf(&argv[0]);
        // The sums are collected apart and copied at the end. The destination may therefore be one
        // of the inputs without its old values being lost too early.
        std::vector<T> work(d.count);
        for (std::uint32_t i = 0; i < d.count; ++i)
            work[i] = Load<T>(first.data, i);
        for (std::uint32_t k = 1; k < inputs; ++k) {
            const View v = ViewOf(&argv[k]);
            for (std::uint32_t i = 0; i < d.count; ++i) {
                const T x = Load<T>(v.data, i);
                if constexpr (Row == 1)
                    work[i] = static_cast<T>(work[i] | x);
                else
                    work[i] = Arith<Row, Op::Add>(work[i], x);
            }
        }
        if (!work.empty())
            std::memcpy(d.data, work.data(), work.size() * sizeof(T));
        return Result();
    } else {
        // Dispersion forms in binary64.
        constexpr bool pooled = Index == Op::Rms || Index == Op::Variance || Index == Op::Stdev;
        // The pooled forms reduce everything to one scalar. The others give one result per
        // position and need inputs as long as the destination.
        if constexpr (pooled) {
            if (!d.scalar)
                return Code(ErrorCode::Mismatch);
            for (std::uint32_t k = 0; k < inputs; ++k)
                if (ViewOf(&argv[k]).type != d.type)
                    return Code(ErrorCode::Mismatch);
        } else {
            for (std::uint32_t k = 0; k < inputs; ++k) {
                const View v = ViewOf(&argv[k]);
                if (v.type != d.type)
                    return Code(ErrorCode::Mismatch);
                if (v.count != d.count)
                    return Code(ErrorCode::Mismatch);
            }
        }
        if (d.type != Row || !Holds<Row>(d) || (pooled && d.count != 1))
            return Code(ErrorCode::Mismatch);
        for (std::uint32_t k = 0; k < inputs; ++k)
            if (!Holds<Row>(ViewOf(&argv[k])))
                return Code(ErrorCode::Mismatch);
        // Visits the elements input by input, handing over the position within the input and the
        // value as a double. The variance forms run it twice, so nothing may be stored between the
        // passes in case the destination is also an input.
        auto forEach = [&](auto&& visit) {
            for (std::uint32_t k = 0; k < inputs; ++k) {
                const View v = ViewOf(&argv[k]);
                for (std::uint32_t i = 0; i < v.count; ++i)
                    visit(i, AsDouble<Row>(Load<T>(v.data, i)));
            }
        };
        if constexpr (Index == Op::Rms) {
            double s = 0.0;
            std::uint64_t n = 0;
            forEach([&](std::uint32_t, double x) {
                s += x * x;
                ++n;
            });
            if (n == 0)
                return Code(ErrorCode::InvalidParameter);
            // The root of the mean square: 3 and 4 give the root of 12.5, about 3.54, which an
            // integer element stores as 3.
            Store<T>(d.data, 0, FromDouble<Row>(std::sqrt(s / static_cast<double>(n))));
            return Result();
        } else if constexpr (Index == Op::Variance || Index == Op::Stdev) {
            // The first pass finds the mean and the second the squared distances from it.
            double s = 0.0;
            std::uint64_t n = 0;
            forEach([&](std::uint32_t, double x) {
                s += x;
                ++n;
            });
            double r = 0.0;
            // With no elements the result stays 0 and isn't a failure, in contrast to Rms and
            // Mean.
            if (n != 0) {
                const double m = s / static_cast<double>(n);
                double q = 0.0;
                forEach([&](std::uint32_t, double x) { q += (x - m) * (x - m); });
                // Divides by n and not by n - 1. For 2, 4, 4 and 6 the mean is 4, the squares add
                // up to 8 and the variance is 2.
                r = q / static_cast<double>(n);
            }
            if constexpr (Index == Op::Stdev)
                r = std::sqrt(r);
            Store<T>(d.data, 0, FromDouble<Row>(r));
            return Result();
        } else {
            // Each position gets one value from each input, so the divisor is the number of
            // inputs. ReductionEntry makes sure that there is at least one.
            const double k = static_cast<double>(inputs);
            std::vector<double> a(d.count, 0.0);
            if constexpr (Index == Op::MeanVec || Index == Op::RmsVec) {
                // One accumulator per position gathers values or squares. [1, 2] and [3, 6] give
                // the sums [4, 8] and the means [2, 4].
                forEach([&](std::uint32_t j, double x) { a[j] += Index == Op::MeanVec ? x : x * x; });
                for (std::uint32_t j = 0; j < d.count; ++j) {
                    const double r = Index == Op::MeanVec ? a[j] / k : std::sqrt(a[j] / k);
                    Store<T>(d.data, j, FromDouble<Row>(r));
                }
            } else {
                forEach([&](std::uint32_t j, double x) { a[j] += x; });
                // Starts as a copy of the sums and is divided into the means, after which a is
                // cleared and reused for the squared distances. For 1 and 3 at one position the
                // mean is 2, the squares add up to 2 and the variance is 1.
                std::vector<double> m(a);
                for (double& v : m)
                    v /= k;
                std::fill(a.begin(), a.end(), 0.0);
                forEach([&](std::uint32_t j, double x) { a[j] += (x - m[j]) * (x - m[j]); });
                for (std::uint32_t j = 0; j < d.count; ++j) {
                    const double r = Index == Op::VarianceVec ? a[j] / k : std::sqrt(a[j] / k);
                    Store<T>(d.data, j, FromDouble<Row>(r));
                }
            }
            return Result();
        }
    }
}

// Complex counterpart of NumericReduction with the same argument layout. Its sums and means are
// computed in the row's own precision and not in doubles.
template <int Row, int Index>
Result ComplexReduction(std::uint32_t argc, Object* argv) {
    using T = typename RowTraits<Row>::T;
    using F = decltype(T{}.re);
    const std::uint32_t inputs = argc - 1;
    Object* destination = &argv[argc - 1];
    const View d = ViewOf(destination);
    if constexpr (Index == Op::Sum || Index == Op::Mean) {
        for (std::uint32_t k = 0; k < inputs; ++k)
            if (ViewOf(&argv[k]).type != d.type)
                return Code(ErrorCode::Mismatch);
        if (!d.scalar || d.type != Row || !Holds<Row>(d) || d.count != 1)
            return Code(ErrorCode::Mismatch);
        T sum{0, 0};
        std::uint32_t total = 0;
        for (std::uint32_t k = 0; k < inputs; ++k) {
            const View v = ViewOf(&argv[k]);
            // Inputs are checked as the loop reaches them. That is early enough, because the
            // destination isn't written until all of them have been added.
            if (!Holds<Row>(v))
                return Code(ErrorCode::Mismatch);
            total += v.count;
            for (std::uint32_t i = 0; i < v.count; ++i) {
                const T x = Load<T>(v.data, i);
                sum.re += x.re;
                sum.im += x.im;
            }
        }
        // Divides both parts by the number of elements. Without elements this is 0 by 0 and stores
        // NaN, where the numeric rows report a failure.
        if constexpr (Index == Op::Mean) {
            const F t = static_cast<F>(total);
            sum.re /= t;
            sum.im /= t;
        }
        Store<T>(d.data, 0, sum);
        return Result();
    } else {
        // "sumvec" and "meanvec": element-wise over inputs of one count.
        const View first = ViewOf(&argv[0]);
        for (std::uint32_t k = 0; k < inputs; ++k) {
            const View v = ViewOf(&argv[k]);
            if (v.type != first.type || v.count != first.count || !Holds<Row>(v))
                return Code(ErrorCode::Mismatch);
        }
        // The destination is compared by type and byte size, not by shape.
        if (first.type != Row || d.type != first.type ||
            Object::Deref(destination)->GetByteSize() != Object::Deref(&argv[0])->GetByteSize() || !Holds<Row>(d))
            return Code(ErrorCode::Mismatch);
        std::vector<T> work(first.count);
        for (std::uint32_t i = 0; i < first.count; ++i)
            work[i] = Load<T>(first.data, i);
        for (std::uint32_t k = 1; k < inputs; ++k) {
            const View v = ViewOf(&argv[k]);
            for (std::uint32_t i = 0; i < first.count; ++i) {
                const T x = Load<T>(v.data, i);
                work[i] = T{x.re + work[i].re, x.im + work[i].im};
            }
        }
        if constexpr (Index == Op::MeanVec) {
            // The mean divides by the number of inputs, written as a complex value with imaginary
            // part 0.
            const T divisor{static_cast<F>(inputs), F(0)};
            for (T& w : work)
                w = ComplexDiv(w, divisor);
        }
        if (!work.empty())
            std::memcpy(d.data, work.data(), work.size() * sizeof(T));
        return Result();
    }
}

template <int Row, int Index>
Result ReductionEntry(std::uint32_t argc, Object* argv, CallContext*) {
    // Unsupported pairs are settled at compile time, so neither reduction template is instantiated
    // for them.
    if constexpr (!kReductionSupported<Row>(Index)) {
        (void)argc, (void)argv;
        return Code(ErrorCode::ServiceNotSupported);
    } else {
        // MinMaxInPlace has exactly four arguments; the rest need at least one input and the
        // destination. The kernels count on this when they compute argc - 1 and read argv[0].
        if (argv == nullptr || (Index == Op::MinMaxInPlace ? argc != 4 : argc < 2))
            return Code(ErrorCode::InvalidParameter);
        // The work buffers may fail to allocate. The exception is turned into a result code, so it
        // doesn't leave the entry.
        try {
            if constexpr (kComplex<Row>)
                return ComplexReduction<Row, Index>(argc, argv);
            else
                return NumericReduction<Row, Index>(argc, argv);
        } catch (const std::bad_alloc&) {
            return Code(ErrorCode::OutOfMemory);
        }
    }
}

// --- which kernel a cell holds -------------------------------------------------------------------

template <int Row>
constexpr bool kKernelSupported(int index) {
    // The tests run upwards through the operator numbers, and each relies on the lower ones having
    // returned already. Object and text rows end up with comparisons, conversions and CopyData
    // only.
    constexpr Group g = RowTraits<Row>::kGroup;
    const bool numeric = g == Group::Bool || g == Group::Integer || g == Group::Float;
    const bool complex = g == Group::Complex;
    if (index <= Op::Ge)
        return true;
    if (index <= Op::And)
        return numeric || complex;
    if (index <= Op::Div)
        return numeric || complex;
    // Has to come before the next range test. Mod is the one arithmetic operator that complex rows
    // lack.
    if (index == Op::Mod)
        return numeric;
    if (index <= Op::Shr)
        return numeric;
    if (index <= Op::Dot)
        return numeric || complex;
    if (index == Op::Not || index == Op::Neg)
        return numeric || complex;
    if (index == Op::Ineg)
        return numeric;
    if (index >= 25 && index <= 39)
        return true;  // conversions, filled elsewhere
    if (index == Op::CopyData)
        return true;
    return numeric;  // 41 ... 44
}

// Picks the kernel family from the operator number at compile time. For operators with two
// arguments c is null, and b is the destination.
template <int Row, int Index>
Result BinaryKernel(Object* a, Object* b, Object* c) {
    try {
        // Not and Neg lie outside the ranges of their families and are therefore named separately,
        // as is Ineg. What remains after CopyData are the in-place operators 41 to 44.
        if constexpr (Index <= Op::Ge)
            return Compare<Row, Index>(a, b, c);
        else if constexpr (Index <= Op::And || Index == Op::Not)
            return Logical<Row, Index>(a, b, c);
        else if constexpr (Index <= Op::Mod || Index == Op::Neg)
            return Arithmetic<Row, Index>(a, b, c);
        else if constexpr (Index <= Op::Shr || Index == Op::Ineg)
            return BitwiseKernel<Row, Index>(a, b, c);
        else if constexpr (Index <= Op::Dot)
            return Vector<Row, Index>(a, b, c);
        else if constexpr (Index == Op::CopyData)
            return CopyDataKernel(a, b, c);
        else
            return InPlace<Row, Index>(a, b, c);
    } catch (const std::bad_alloc&) {
        return Code(ErrorCode::OutOfMemory);
    }
}

// Takes the same three pointers as a kernel, so a table can hold it for pairs without one.
template <int Row, int Index>
Result NotSupportedKernel(Object*, Object*, Object*) {
    return Code(ErrorCode::ServiceNotSupported);
}

// The guarded entry of an operator cell: argument count, then the kernel's
// support, then the destination's const flag.
template <int Row, int Index>
Result OperatorEntry(std::uint32_t argc, Object* argv, CallContext*) {
    // Three arguments are two operands and a destination; two are one operand and a destination.
    // The destination is the last one in both cases, hence argv[n - 1] below.
    constexpr std::uint32_t n = Index <= Op::Dot ? 3 : 2;
    if (argc != n || argv == nullptr)
        return Code(ErrorCode::InvalidParameter);
    // A refusal names the operator and the operands' types.
    if constexpr (!kKernelSupported<Row>(Index)) {
        // A const destination is reported first, even when the operator isn't defined for the row
        // at all.
        if (argv[n - 1].IsConst())
            return Code(ErrorCode::AccessNotPermitted);
        return OperatorFailure(Index, &argv[0], n == 3 ? &argv[1] : nullptr, Code(ErrorCode::ServiceNotSupported));
    } else {
        if (argv[n - 1].IsConst())
            return Code(ErrorCode::AccessNotPermitted);
        // The kernel doesn't look at the const flag itself, so this must follow the check above.
        Result done = n == 3 ? BinaryKernel<Row, Index>(&argv[0], &argv[1], &argv[2])
                             : BinaryKernel<Row, Index>(&argv[0], &argv[1], nullptr);
        // Failures from within the kernel carry only a code. The operator and the operand types
        // are added here, and only on this path, so a successful call doesn't pay for the text.
        if (!done.IsOk()) [[unlikely]]
            return OperatorFailure(Index, &argv[0], n == 3 ? &argv[1] : nullptr, std::move(done));
        return done;
    }
}

}  // namespace QvMeasSrv::OperatorKernels
