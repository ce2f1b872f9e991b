#include "measlib/foundation/file_path.h"

#include <algorithm>
#include <vector>

static_assert(sizeof(wchar_t) == 4, "wide path text is UTF-32");

namespace QvMeasSrv {
namespace {

// ---- FilePath helpers -------------------------------------------------------

std::size_t LeadingSlashes(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == '/')
        ++i;
    return i;
}

// Elements of a FilePath: texts between separators, repeated separators
// counting as one, a trailing separator giving a final empty element.
std::vector<std::string_view> Elements(std::string_view t) {
    std::vector<std::string_view> out;
    std::size_t i = LeadingSlashes(t);
    if (i == t.size())
        return out;
    while (true) {
        std::size_t j = t.find('/', i);
        if (j == std::string_view::npos) {
            out.push_back(t.substr(i));
            break;
        }
        out.push_back(t.substr(i, j - i));
        while (j < t.size() && t[j] == '/')
            ++j;
        if (j == t.size()) {
            out.emplace_back();  // trailing separator
            break;
        }
        i = j;
    }
    return out;
}

std::string_view FilePathFilename(std::string_view t) {
    if (LeadingSlashes(t) == t.size())
        return {};
    std::size_t p = t.rfind('/');
    return p == std::string_view::npos ? t : t.substr(p + 1);
}

std::string_view StemOf(std::string_view f) {
    if (f == "." || f == "..")
        return f;
    std::size_t p = f.rfind('.');
    if (p == std::string_view::npos || p == 0)
        return f;
    return f.substr(0, p);
}

std::string_view ExtensionOf(std::string_view f) {
    if (f == "." || f == "..")
        return {};
    std::size_t p = f.rfind('.');
    if (p == std::string_view::npos || p == 0)
        return {};
    return f.substr(p);
}

// ---- TextPath helpers -------------------------------------------------------

// End of the '//name' root name, 0 when there is none.
std::size_t RootNameEnd(std::string_view t) {
    if (t.size() < 2 || t[0] != '/' || t[1] != '/')
        return 0;
    if (t.size() == 2)
        return 2;
    if (t[2] == '/')
        return 0;  // three or more leading slashes: no root name
    std::size_t p = t.find('/', 2);
    return p == std::string_view::npos ? t.size() : p;
}

bool HasRootDirectory(std::string_view t, std::size_t q) { return !t.empty() && t[0] == '/' && q < t.size(); }

// Start of the filename: after the last '/' at or after the root name end.
std::size_t FilenameStart(std::string_view t, std::size_t q) {
    std::size_t p = t.rfind('/');
    if (p == std::string_view::npos || p < q)
        return q;
    return p + 1;
}

}  // namespace

// ---- FilePath ---------------------------------------------------------------

FilePath& FilePath::Concat(const char* data, std::size_t length) {
    if (data && length)
        text_.append(data, length);
    return *this;
}

FilePath& FilePath::Join(const char* data, std::size_t length) {
    if (!data)
        length = 0;
    if (length > 0 && data[0] == '/') {
        text_.assign(data, length);
        return *this;
    }
    if (!text_.empty() && text_.back() != '/')
        text_.push_back('/');
    if (length)
        text_.append(data, length);
    return *this;
}

int FilePath::Compare(const FilePath& other) const noexcept {
    const bool ra = !text_.empty() && text_[0] == '/';
    const bool rb = !other.text_.empty() && other.text_[0] == '/';
    if (ra != rb)
        return ra ? 1 : -1;
    std::vector<std::string_view> ea, eb;
    try {
        ea = Elements(text_);
        eb = Elements(other.text_);
    } catch (...) {
        // Out of memory while splitting: fall back to comparing the texts.
        return text_.compare(other.text_) < 0 ? -1 : (text_ == other.text_ ? 0 : 1);
    }
    const std::size_t n = std::min(ea.size(), eb.size());
    for (std::size_t i = 0; i < n; ++i) {
        int c = ea[i].compare(eb[i]);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (ea.size() == eb.size())
        return 0;
    return ea.size() < eb.size() ? -1 : 1;
}

FilePath FilePath::RootDirectory() const { return (!text_.empty() && text_[0] == '/') ? FilePath("/") : FilePath(); }

FilePath FilePath::RelativePath() const { return FilePath(std::string_view(text_).substr(LeadingSlashes(text_))); }

FilePath FilePath::Filename() const { return FilePath(FilePathFilename(text_)); }

FilePath FilePath::ParentPath() const {
    std::string_view t = text_;
    const std::size_t lead = LeadingSlashes(t);
    if (lead == t.size())
        return *this;  // relative path empty: '/' or ''
    std::size_t p = t.rfind('/');
    if (p == std::string_view::npos)
        return FilePath();  // single relative element
    // p is the separator before the last element; step back over separators.
    std::size_t end = p;
    while (end > 0 && t[end - 1] == '/')
        --end;
    if (end == 0)
        return FilePath("/");  // only the root directory remains
    // Trailing separator: the last element is the empty one after it.
    return FilePath(t.substr(0, end == p ? p : end));
}

FilePath FilePath::Stem() const { return FilePath(StemOf(FilePathFilename(text_))); }
FilePath FilePath::Extension() const { return FilePath(ExtensionOf(FilePathFilename(text_))); }

// ---- TextPath -----------------------------------------------------------------

TextPath& TextPath::operator=(const std::wstring& wide) {
    text_ = WideToUtf8(wide);
    return *this;
}

std::wstring TextPath::ToWide() const { return Utf8ToWide(text_); }

TextPath TextPath::RootName() const { return TextPath(PathRootName(text_)); }
TextPath TextPath::RootPath() const { return TextPath(PathRootPath(text_)); }
TextPath TextPath::RootDirectory() const { return TextPath(PathRootDirectory(text_)); }
TextPath TextPath::RelativePath() const { return TextPath(PathRelativePath(text_)); }
TextPath TextPath::ParentPath() const { return TextPath(PathParentPath(text_)); }
TextPath TextPath::Filename() const { return TextPath(PathFilename(text_)); }
TextPath TextPath::Stem() const { return TextPath(PathStem(text_)); }
TextPath TextPath::Extension() const { return TextPath(PathExtensionOf(text_)); }

TextPath& TextPath::Concat(const char* data, std::size_t length) {
    if (data && length)
        text_.append(data, length);
    return *this;
}

TextPath& TextPath::Join(const char* data, std::size_t length) {
    text_.push_back('/');
    if (data && length)
        text_.append(data, length);
    return *this;
}

// ---- Text functions -----------------------------------------------------------

std::string PathRootName(std::string_view t) { return std::string(t.substr(0, RootNameEnd(t))); }

std::string PathRootDirectory(std::string_view t) {
    return HasRootDirectory(t, RootNameEnd(t)) ? std::string("/") : std::string();
}

std::string PathRootPath(std::string_view t) {
    const std::size_t q = RootNameEnd(t);
    std::string out(t.substr(0, q));
    if (HasRootDirectory(t, q))
        out.push_back('/');
    return out;
}

std::string PathRelativePath(std::string_view t) {
    std::size_t i = RootNameEnd(t);
    while (i < t.size() && t[i] == '/')
        ++i;
    return std::string(t.substr(i));
}

std::string PathParentPath(std::string_view t) {
    const std::size_t q = RootNameEnd(t);
    const std::size_t rootDir = (!t.empty() && t[0] == '/') ? q : t.size();
    const std::size_t s = FilenameStart(t, q);
    const bool filenameEmpty = s >= t.size();
    if (s <= q)
        return filenameEmpty ? std::string() : std::string(t.substr(0, q));
    std::size_t p = s;
    while (p > 0 && t[p - 1] == '/') {
        if (p - 1 == rootDir) {
            return std::string(t.substr(0, filenameEmpty ? rootDir : rootDir + 1));
        }
        --p;
    }
    return std::string(t.substr(0, p));
}

std::string PathFilename(std::string_view t) { return std::string(t.substr(FilenameStart(t, RootNameEnd(t)))); }

std::string PathStem(std::string_view t) {
    const std::string f = PathFilename(t);
    return std::string(StemOf(f));
}

std::string PathExtensionOf(std::string_view t) {
    const std::string f = PathFilename(t);
    return std::string(ExtensionOf(f));
}

void ReplaceBackslashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }
void ReplaceBackslashes(std::wstring& text) { std::replace(text.begin(), text.end(), L'\\', L'/'); }

void RemoveTrailingSeparator(std::string& text) {
    if (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
}

bool IsUnsafeFilePath(std::string_view text) {
    if (text.empty())
        return true;
    if (text.size() >= 2 && ((text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/'))) {
        return true;
    }
    // A NUL inside the text would let the system act on a shorter path than
    // the one that was checked.
    if (text.find('\0') != std::string_view::npos)
        return true;
    std::string copy(text);
    ReplaceBackslashes(copy);
    if (copy == "..")
        return true;
    if (copy.compare(0, 3, "../") == 0)
        return true;
    if (copy.find("/../") != std::string::npos)
        return true;
    if (copy.size() >= 3 && copy.compare(copy.size() - 3, 3, "/..") == 0)
        return true;
    return false;
}

bool IsImageFileName(const char* name, std::size_t length) {
    if (!name || length < 5)
        return false;
    std::string_view n(name, length);
    static constexpr std::string_view kFour[] = {".jpg", ".png", ".bmp", ".gif", ".tif"};
    for (auto e : kFour) {
        if (n.substr(length - 4) == e)
            return true;
    }
    const std::string_view last5 = n.substr(length - 5);
    return last5 == ".jpeg" || last5 == ".tiff";
}

std::wstring Utf8ToWide(const char* data, std::size_t length) {
    std::wstring out;
    if (data && length)
        Utf8ToWide(data, length, out);
    return out;
}

std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.data(), text.size()); }

std::string WideToUtf8(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        auto cp = static_cast<std::uint32_t>(w);
        if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        Utf8Append(cp, out);
    }
    return out;
}

}  // namespace QvMeasSrv
