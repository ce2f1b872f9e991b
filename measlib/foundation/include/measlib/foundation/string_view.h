// A non-owning view of characters (pointer and length) and its 64-bit FNV-1a
// hash, the key type of the library's hash tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace QvMeasSrv {

template <class CharT>
class BasicStringView {
  public:
    using value_type = std::remove_const_t<CharT>;

    constexpr BasicStringView() noexcept = default;
    constexpr BasicStringView(CharT* data, std::size_t size) noexcept : data_(data), size_(size) {}
    // From a terminated text; a null pointer gives length 0.
    BasicStringView(CharT* text) noexcept
        : data_(text), size_(text == nullptr ? 0 : std::char_traits<value_type>::length(text)) {}
    BasicStringView(const std::basic_string<value_type>& text) noexcept : data_(text.data()), size_(text.size()) {}

    constexpr CharT* Data() const noexcept { return data_; }
    constexpr std::size_t Size() const noexcept { return size_; }
    constexpr bool Empty() const noexcept { return size_ == 0; }
    std::basic_string_view<value_type> View() const noexcept {
        return data_ == nullptr ? std::basic_string_view<value_type>()
                                : std::basic_string_view<value_type>(data_, size_);
    }

    // Same length and same bytes.
    friend bool operator==(const BasicStringView& a, const BasicStringView& b) noexcept {
        return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_ * sizeof(value_type)) == 0);
    }
    friend bool operator!=(const BasicStringView& a, const BasicStringView& b) noexcept { return !(a == b); }

  private:
    CharT* data_ = nullptr;
    std::size_t size_ = 0;
};

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// 64-bit FNV-1a over the bytes of the view (no terminator hashed); the empty
// view hashes to the offset basis.
inline std::uint64_t Fnv1a64(const void* data, std::size_t length) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t hash = kFnvOffsetBasis;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

template <class CharT>
struct StringViewHash {
    std::uint64_t operator()(const BasicStringView<CharT>& view) const noexcept {
        return Fnv1a64(view.Data(), view.Size() * sizeof(typename BasicStringView<CharT>::value_type));
    }
};

}  // namespace QvMeasSrv
