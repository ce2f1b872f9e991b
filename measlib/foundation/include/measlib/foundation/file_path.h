// Path values of the library's file-system layer and the text functions on
// '/'-separated path text. Nothing here touches the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "measlib/foundation/utf.h"

namespace QvMeasSrv {

// The path value passed around by stores, readers, writers and the exported
// file functions. It holds the text exactly as given; '/' is the separator, a
// leading '/' makes it absolute, it never has a root name. Comparison goes
// element by element, so 'a//b' equals 'a/b'.
class FilePath {
  public:
    FilePath() = default;
    FilePath(const char* text) : text_(text ? text : "") {}   // NOLINT: implicit on purpose
    FilePath(const std::string& text) : text_(text) {}        // NOLINT
    FilePath(std::string&& text) : text_(std::move(text)) {}  // NOLINT
    FilePath(std::string_view text) : text_(text) {}          // NOLINT
    FilePath(const char* data, std::size_t length) : text_(data ? std::string(data, length) : std::string()) {}
    FilePath(const FilePath&) = default;
    FilePath(FilePath&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
    FilePath& operator=(const FilePath&) = default;
    FilePath& operator=(FilePath&& other) noexcept {
        if (this != &other) {
            text_ = std::move(other.text_);
            other.text_.clear();
        }
        return *this;
    }

    const std::string& Text() const noexcept { return text_; }
    const char* CStr() const noexcept { return text_.c_str(); }
    bool IsEmpty() const noexcept { return text_.empty(); }
    std::string ToString() const { return text_; }

    // Concatenation without a separator.
    FilePath& operator+=(const char* text) { return Concat(text, text ? std::char_traits<char>::length(text) : 0); }
    FilePath& operator+=(const std::string& text) { return Concat(text.data(), text.size()); }
    FilePath& operator+=(const FilePath& path) { return Concat(path.text_.data(), path.text_.size()); }
    FilePath& Concat(const char* data, std::size_t length);

    // Appending as a new element; an absolute right side replaces the path.
    FilePath& operator/=(const char* text) { return Join(text, text ? std::char_traits<char>::length(text) : 0); }
    FilePath& operator/=(const std::string& text) { return Join(text.data(), text.size()); }
    FilePath& operator/=(const FilePath& path) { return Join(path.text_.data(), path.text_.size()); }
    FilePath& Join(const char* data, std::size_t length);

    // Element-wise three-way comparison: <0, 0, >0.
    int Compare(const FilePath& other) const noexcept;

    FilePath RootName() const { return FilePath(); }
    FilePath RootDirectory() const;
    FilePath RelativePath() const;
    FilePath ParentPath() const;
    FilePath Filename() const;
    FilePath Stem() const;
    FilePath Extension() const;

    friend FilePath operator+(FilePath left, const FilePath& right) { return std::move(left += right); }
    friend FilePath operator+(FilePath left, const char* right) { return std::move(left += right); }
    friend FilePath operator+(FilePath left, const std::string& right) { return std::move(left += right); }
    friend FilePath operator/(FilePath left, const FilePath& right) { return std::move(left /= right); }
    friend FilePath operator/(FilePath left, const char* right) { return std::move(left /= right); }
    friend FilePath operator/(FilePath left, const std::string& right) { return std::move(left /= right); }

    friend bool operator==(const FilePath& a, const FilePath& b) noexcept { return a.Compare(b) == 0; }
    friend bool operator==(const FilePath& a, const char* b) { return a.Compare(FilePath(b)) == 0; }
    friend bool operator==(const FilePath& a, const std::string& b) { return a.Compare(FilePath(b)) == 0; }
    friend bool operator<(const FilePath& a, const FilePath& b) noexcept { return a.Compare(b) < 0; }

  private:
    std::string text_;
};

// A path kept as plain text: compared as text, with '//name' root names. The
// operations over the file-access function table and the directory walker
// take it. Construction is explicit so that calls taking either path kind
// stay unambiguous.
class TextPath {
  public:
    TextPath() = default;
    explicit TextPath(const char* text) : text_(text ? text : "") {}
    explicit TextPath(const char* data, std::size_t length) : text_(data ? std::string(data, length) : std::string()) {}
    explicit TextPath(const std::string& text) : text_(text) {}
    explicit TextPath(std::string&& text) : text_(std::move(text)) {}
    explicit TextPath(std::string_view text) : text_(text) {}
    TextPath(const TextPath&) = default;
    TextPath(TextPath&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
    TextPath& operator=(const TextPath&) = default;
    TextPath& operator=(TextPath&& other) noexcept {
        if (this != &other) {
            text_ = std::move(other.text_);
            other.text_.clear();
        }
        return *this;
    }
    TextPath& operator=(const std::wstring& wide);

    bool IsEmpty() const noexcept { return text_.empty(); }
    const char* Data() const noexcept { return text_.c_str(); }
    std::size_t Size() const noexcept { return text_.size(); }
    const std::string& Text() const noexcept { return text_; }
    std::wstring ToWide() const;

    TextPath RootName() const;
    TextPath RootPath() const;
    TextPath RootDirectory() const;
    TextPath RelativePath() const;
    TextPath ParentPath() const;
    TextPath Filename() const;
    TextPath Stem() const;
    TextPath Extension() const;

    TextPath& operator+=(const char* text) { return Concat(text, text ? std::char_traits<char>::length(text) : 0); }
    TextPath& operator+=(const TextPath& path) { return Concat(path.text_.data(), path.text_.size()); }
    TextPath& Concat(const char* data, std::size_t length);
    // Always appends one '/' and then the argument.
    TextPath& operator/=(const char* text) { return Join(text, text ? std::char_traits<char>::length(text) : 0); }
    TextPath& operator/=(const TextPath& path) { return Join(path.text_.data(), path.text_.size()); }
    TextPath& Join(const char* data, std::size_t length);

    friend TextPath operator+(TextPath left, const char* right) { return std::move(left += right); }
    friend TextPath operator+(TextPath left, const TextPath& right) { return std::move(left += right); }
    friend TextPath operator/(TextPath left, const char* right) { return std::move(left /= right); }
    friend TextPath operator/(TextPath left, const TextPath& right) { return std::move(left /= right); }

    friend bool operator==(const TextPath& a, const TextPath& b) noexcept { return a.text_ == b.text_; }
    friend bool operator==(const TextPath& a, const char* b) noexcept {
        return a.text_ == std::string_view(b ? b : "");
    }
    friend bool operator<(const TextPath& a, const TextPath& b) noexcept { return a.text_ < b.text_; }

  private:
    std::string text_;
};

// Text functions on '/'-separated path text ('//name' root names).
std::string PathRootName(std::string_view text);
std::string PathRootDirectory(std::string_view text);
std::string PathRootPath(std::string_view text);
std::string PathRelativePath(std::string_view text);
std::string PathParentPath(std::string_view text);
std::string PathFilename(std::string_view text);
std::string PathStem(std::string_view text);
std::string PathExtensionOf(std::string_view text);
void ReplaceBackslashes(std::string& text);
void ReplaceBackslashes(std::wstring& text);
void RemoveTrailingSeparator(std::string& text);

// True when a path must not reach the file system: empty, starting with two
// slashes or two backslashes (network and device forms), holding a ".."
// element (backslashes counted as separators), or holding a NUL character.
bool IsUnsafeFilePath(std::string_view text);

// True for names ending in .jpg .png .bmp .gif .tif .jpeg .tiff (case-sensitive).
bool IsImageFileName(const char* name, std::size_t length);

// UTF-8 <-> UTF-32 wide text (Utf8Append and the out-parameter form of
// Utf8ToWide are in utf.h).
std::wstring Utf8ToWide(const char* data, std::size_t length);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& wide);

}  // namespace QvMeasSrv
