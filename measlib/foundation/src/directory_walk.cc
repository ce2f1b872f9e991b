#include "measlib/foundation/directory_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "file_access_internal.h"
#include "file_log_internal.h"
#include "file_system_internal.h"
#include "measlib/foundation/error_conversions.h"

namespace fs = std::filesystem;

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kNoMoreData = 0x8004;
constexpr std::int32_t kHrNotFound = static_cast<std::int32_t>(0x9811070Cu);

bool IsClosed(const FindHandle* handle) { return handle->search == FindHandle::kClosed; }

void* SearchOf(const FindHandle* handle) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(handle->search)); }

bool IsDotEntry(const QvFileFindData& record) {
    return std::strcmp(record.name, ".") == 0 || std::strcmp(record.name, "..") == 0;
}

}  // namespace

// ---- directory search -----------------------------------------------------------

ResultOr<FindHandle*> FindFirstFile(const TextPath& pattern, QvFileFindData* record) {
    if (pattern.IsEmpty())
        return Result::FromCodeText(0x70B, "Path is empty.", QV_HERE);
    if (!record)
        return Result::FromCodeText(0x70B, "File find data is null.", QV_HERE);
    auto* handle = new (std::nothrow) FindHandle();
    if (!handle)
        return Result::FromCodeText(0x70A, "Failed to allocate file find object.", QV_HERE);
    void* search = nullptr;
    Result result =
        Detail::TableCall([&] { return "Failed to find first file for '" + pattern.Text() + "'."; }, QV_HERE,
                          [&](const FileAccessTable& t) {
                              return t.FindFirst(pattern.Data(), record, &RecordLastFileAccessError, nullptr, &search);
                          });
    if (!result.IsOk()) {
        delete handle;
        return result;
    }
    handle->search = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(search));
    return handle;
}

ResultOr<bool> FindNextFile(FindHandle* handle, QvFileFindData* record) {
    if (!handle)
        return Result::FromCodeText(0x70B, "File find handle is null.", QV_HERE);
    if (!record)
        return Result::FromCodeText(0x70B, "File find data is null.", QV_HERE);
    if (IsClosed(handle))
        return Result::FromCodeText(0x712, "File handle is null.", QV_HERE);
    bool noMoreFiles = false;
    Result result = Detail::TableCall([] { return std::string("Failed to find next file."); }, QV_HERE,
                                      [&](const FileAccessTable& t) {
                                          const std::int32_t hr = t.FindNext(SearchOf(handle), record);
                                          if (hr == kHrNotFound) {
                                              noMoreFiles = true;
                                              return 0;
                                          }
                                          return hr;
                                      });
    if (!result.IsOk())
        return result;
    return !noMoreFiles;
}

Result FindClose(FindHandle* handle) {
    if (!handle)
        return Result::FromCodeText(0x70B, "File find handle is null.", QV_HERE);
    if (IsClosed(handle))
        return Result::FromCodeText(0x712, "File handle is null.", QV_HERE);
    QV_TRY(Detail::TableCall([] { return std::string("Failed to close find handle."); }, QV_HERE,
                             [&](const FileAccessTable& t) { return t.FindClose(SearchOf(handle)); }));
    delete handle;
    return Result();
}

// ---- DirIterator ------------------------------------------------------------------

namespace Detail {

struct DirIterator::Impl {
    struct Level {
        FindHandle* handle = nullptr;  // null while the directory is not yet opened
        std::string path;
    };

    ~Impl();

    bool recursive = false;
    bool linkedRootIsLeaf = false;
    bool failOnUnopenable = false;
    Result result;
    std::string root;
    std::string current;
    QvFileFindData record{};
    std::deque<Level> stack;
};

DirIterator::Impl::~Impl() {
    try {
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.handle) {
                Result closed = FindClose(level.handle);
                if (!closed.IsOk()) {
                    LogFailureWithContext(
                        closed, ("Failed to close directory iterator handle for '" + level.path + "'.").c_str());
                    delete level.handle;  // nothing will close it later
                }
                level.handle = nullptr;
            }
            stack.pop_back();
        }
    } catch (const std::exception&) {
        static_cast<void>(ResultFromCurrentException());
    } catch (...) {
        static_cast<void>(OtherExceptionResult("Failed to shutdown and close directory iterator."));
    }
    for (Level& level : stack)
        delete level.handle;
}

DirIterator::DirIterator(const TextPath& path, bool recursive) : index_(0), impl_(std::make_shared<Impl>()) {
    impl_->recursive = recursive;
    impl_->root = path.Text();
    RemoveTrailingSeparator(impl_->root);
    impl_->stack.push_back({nullptr, impl_->root});
}

void DirIterator::TreatLinkedRootAsLeaf() {
    if (impl_)
        impl_->linkedRootIsLeaf = true;
}

void DirIterator::FailOnUnopenableDirectory() {
    if (impl_)
        impl_->failOnUnopenable = true;
}

Result DirIterator::Visit(const TextPath&, const QvFileFindData&, bool) { return Result(); }

Result DirIterator::GetResult() const { return impl_ ? impl_->result : Result(); }

TextPath DirIterator::Path() const { return impl_ ? TextPath(impl_->current) : TextPath(); }

void DirIterator::Increment() {
    if (!impl_)
        return;
    Result advanced = Advance();
    if (!advanced.IsOk() && advanced.Code() == kNoMoreData) {
        impl_->result = Result();
        index_ = -1;
    } else if (!advanced.IsOk()) {
        impl_->result = std::move(advanced);
        index_ = -1;
    } else {
        impl_->result = Result();
        ++index_;
    }
}

Result DirIterator::Next() {
    Increment();
    return GetResult();
}

Result DirIterator::Advance() {
    if (!impl_ || index_ == -1)
        return Result::FromCode(kNoMoreData);
    if (!impl_->result.IsOk())
        return impl_->result;
    Impl& impl = *impl_;
    while (!impl.stack.empty()) {
        Impl::Level& top = impl.stack.back();
        if (!top.handle) {
            if (impl.linkedRootIsLeaf && impl.stack.size() == 1 && top.path == impl.root) {
                struct stat st {};
                if (::lstat(top.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                    // The root is a link: leave it without walking through it.
                    std::memset(&impl.record, 0, sizeof(impl.record));
                    impl.record.attributes = kFileAttributeSymbolicLink;
                    const TextPath rootPath(top.path);
                    impl.stack.pop_back();
                    QV_TRY(Visit(rootPath, impl.record, true));
                    return Result::FromCode(kNoMoreData);
                }
            }
            std::memset(&impl.record, 0, sizeof(impl.record));
            auto first = FindFirstFile(TextPath(top.path + "/*"), &impl.record);
            if (!first.IsOk()) {
                // A directory that cannot be opened is skipped without a leaving
                // visit, unless the walk asks otherwise; one that has gone is always
                // skipped.
                const bool gone = first.Code() == 0x70C && top.path != impl.root;
                impl.stack.pop_back();
                if (impl.failOnUnopenable && !gone)
                    return std::move(first).TakeResult();
                if (impl.stack.empty())
                    return Result::FromCode(kNoMoreData);
                continue;
            }
            top.handle = first.Value();
        } else {
            QV_TRY_ASSIGN(const bool found, FindNextFile(top.handle, &impl.record));
            if (!found) {
                static_cast<void>(FindClose(top.handle));
                top.handle = nullptr;
                QV_TRY(Visit(TextPath(top.path), impl.record, true));
                impl.stack.pop_back();
                continue;
            }
        }
        if (IsDotEntry(impl.record))
            continue;
        impl.current = top.path + "/" + impl.record.name;
        QV_TRY(Visit(TextPath(impl.current), impl.record, false));
        if (impl.recursive && (impl.record.attributes & kFileAttributeDirectory) != 0 &&
            impl.record.attributes != kFileAttributesInvalid) {
            impl.stack.push_back({nullptr, impl.current});
        }
        return Result();
    }
    return Result::FromCode(kNoMoreData);
}

// ---- CopyDirIterator ---------------------------------------------------------------

CopyDirIterator::CopyDirIterator(const TextPath& source, const TextPath& target, bool recursive)
    : DirIterator(source, recursive), recursive_(recursive) {
    FailOnUnopenableDirectory();
    if (!target.IsEmpty()) {
        std::string text = target.Text();
        RemoveTrailingSeparator(text);
        targets_.push_back(std::move(text));
    }
}

Result CopyDirIterator::Visit(const TextPath& path, const QvFileFindData& record, bool leaving) {
    if (targets_.empty())
        return Result::FromCode(kNoMoreData);
    if (leaving) {
        targets_.pop_back();
        return Result();
    }
    std::string target = targets_.back() + "/" + record.name;
    if ((record.attributes & kFileAttributeDirectory) != 0) {
        Result created = CreateDirectory(TextPath(target));
        // Only a recursive walk enters the directory and leaves it again.
        if (created.IsOk() && recursive_)
            targets_.push_back(std::move(target));
        return created;
    }
    return CopyFile(path, TextPath(target), CopyOptions::OverwriteExisting | CopyOptions::UpdateExisting);
}

// ---- RemoveDirIterator -------------------------------------------------------------

RemoveDirIterator::RemoveDirIterator(const TextPath& path, bool recursive) : DirIterator(path, recursive) {
    TreatLinkedRootAsLeaf();
}

Result RemoveDirIterator::Visit(const TextPath& path, const QvFileFindData& record, bool leaving) {
    if (leaving) {
        Result removed = RemoveFile(path);
        if (!removed.IsOk())
            return Result::AddContext(removed, "Failed to delete directory '" + path.Text() + "'.", QV_HERE);
        return Result();
    }
    if ((record.attributes & kFileAttributeDirectory) != 0)
        return Result();  // removed when left
    Result removed = RemoveFile(path);
    if (!removed.IsOk())
        return Result::AddContext(removed, "Failed to delete file '" + path.Text() + "'.", QV_HERE);
    return Result();
}

}  // namespace Detail

ResultOr<bool> IsEmpty(const TextPath& path) {
    QV_TRY_ASSIGN(const QvFileStatus status, FileStatusOf(path));
    if (status.attributes == kFileAttributesInvalid)
        return true;
    if ((status.attributes & kFileAttributeDirectory) == 0)
        return status.size == 0;
    Detail::DirIterator it(path, false);
    QV_TRY(it.Next());
    return it == Detail::DirIterator();
}

// ---- FilePath-family directory iterators ----------------------------------------

namespace Detail {

struct DirectoryWalkState {
    struct Level {
        fs::directory_iterator it;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::uint32_t options = 0;
    bool recursive = false;
    std::vector<Level> stack;
};

}  // namespace Detail

namespace {

FileType TypeOf(fs::file_type type) {
    switch (type) {
        case fs::file_type::none: return FileType::None;
        case fs::file_type::not_found: return FileType::NotFound;
        case fs::file_type::regular: return FileType::Regular;
        case fs::file_type::directory: return FileType::Directory;
        case fs::file_type::symlink: return FileType::Symlink;
        case fs::file_type::block: return FileType::Block;
        case fs::file_type::character: return FileType::Character;
        case fs::file_type::fifo: return FileType::Fifo;
        default: return FileType::Unknown;
    }
}

fs::directory_options DirectoryOptionsOf(std::uint32_t options) {
    if (options == kDirectorySkipPermissionDenied)
        return fs::directory_options::skip_permission_denied;
    if (options == kDirectoryFollowSymlinks)
        return fs::directory_options::follow_directory_symlink;
    return fs::directory_options::none;
}

}  // namespace

Result DirectoryIterator::Start(const FilePath& path, std::uint32_t options, bool recursive) {
    if (path.Text().find('\0') != std::string::npos) {
        return Result::FromCodeText(0x70B, "Unsafe file path rejected.", QV_HERE);
    }
    auto state = std::make_shared<Detail::DirectoryWalkState>();
    state->options = options;
    state->recursive = recursive;
    std::error_code ec;
    Detail::DirectoryWalkState::Level level;
    level.it = fs::directory_iterator(path.Text(), DirectoryOptionsOf(options), ec);
    if (ec)
        return Result::FromErrorCode(ec);
    struct stat st {};
    if (::stat(path.CStr(), &st) == 0) {
        level.device = st.st_dev;
        level.inode = st.st_ino;
    }
    state->stack.push_back(std::move(level));
    state_ = std::move(state);
    return Settle();
}

// Pops finished levels (advancing their parents) and takes the entry the
// walk now stands on; the end value when nothing is left.
Result DirectoryIterator::Settle() {
    Detail::DirectoryWalkState& state = *state_;
    const fs::directory_iterator end;
    while (!state.stack.empty() && state.stack.back().it == end) {
        state.stack.pop_back();
        if (state.stack.empty())
            break;
        std::error_code ec;
        state.stack.back().it.increment(ec);
        if (ec) {
            state_.reset();
            entry_ = DirectoryEntry();
            return Result::FromErrorCode(ec);
        }
    }
    if (state.stack.empty()) {
        state_.reset();
        entry_ = DirectoryEntry();
        return Result();
    }
    const fs::directory_entry& current = *state.stack.back().it;
    std::error_code ec;
    const fs::file_status st = current.symlink_status(ec);
    entry_ = DirectoryEntry(FilePath(current.path().string()), ec ? FileType::NotFound : TypeOf(st.type()));
    return Result();
}

Result DirectoryIterator::Increment() {
    if (!state_)
        return Result();
    Detail::DirectoryWalkState& state = *state_;
    if (state.recursive) {
        const fs::directory_entry& current = *state.stack.back().it;
        bool descend = entry_.RecordedType() == FileType::Directory;
        const bool follow = state.options == kDirectoryFollowSymlinks;
        if (!descend && follow && entry_.RecordedType() == FileType::Symlink) {
            std::error_code ec;
            descend = fs::is_directory(current.status(ec));
        }
        if (descend) {
            struct stat st {};
            const bool known = ::stat(current.path().c_str(), &st) == 0;
            // Following links, a link back to a directory of the current chain
            // would make the walk endless: it is not entered again.
            const bool loops =
                follow && known && std::any_of(state.stack.begin(), state.stack.end(), [&](const auto& level) {
                    return level.device == st.st_dev && level.inode == st.st_ino;
                });
            if (!loops) {
                std::error_code ec;
                Detail::DirectoryWalkState::Level level;
                level.it = fs::directory_iterator(current.path(), DirectoryOptionsOf(state.options), ec);
                if (!ec) {
                    level.device = known ? st.st_dev : 0;
                    level.inode = known ? st.st_ino : 0;
                    state.stack.push_back(std::move(level));
                    return Settle();
                }
                // A directory that has gone since it was listed is skipped.
                if (ec != std::errc::no_such_file_or_directory) {
                    state_.reset();
                    entry_ = DirectoryEntry();
                    return Result::FromErrorCode(ec);
                }
            }
        }
    }
    std::error_code ec;
    state.stack.back().it.increment(ec);
    if (ec) {
        state_.reset();
        entry_ = DirectoryEntry();
        return Result::FromErrorCode(ec);
    }
    return Settle();
}

int RecursiveDirectoryIterator::Depth() const noexcept {
    return state_ ? static_cast<int>(state_->stack.size()) - 1 : 0;
}

ResultOr<DirectoryIterator> DirectoryIteratorOpen(const FilePath& path, std::uint32_t options) {
    DirectoryIterator it;
    Result started = it.Start(path, options, false);
    if (!started.IsOk()) {
        return Result::WithContext(started,
                                   "Failed to create directory iterator for '" + path.Text() + "' with options " +
                                       std::to_string(options) + ".",
                                   QV_HERE);
    }
    return it;
}

ResultOr<RecursiveDirectoryIterator> RecursiveDirectoryIteratorOpen(const FilePath& path, std::uint32_t options) {
    RecursiveDirectoryIterator it;
    Result started = it.Start(path, options, true);
    if (!started.IsOk()) {
        return Result::WithContext(started,
                                   "Failed to create recursive directory iterator for '" + path.Text() +
                                       "' with options " + std::to_string(options) + ".",
                                   QV_HERE);
    }
    return it;
}

namespace {

// An entry predicate: from the recorded type when it tells, otherwise from
// the FilePath family's fresh query.
template <class Fresh, class Test>
ResultOr<bool> EntryPredicate(const DirectoryEntry& entry, bool followLinks, Fresh&& fresh, Test&& test) {
    const FileType type = entry.RecordedType();
    if (type == FileType::None || type == FileType::NotFound) {
        return Result::FromErrorCode(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (followLinks && type == FileType::Symlink)
        return fresh(entry.Path());
    return test(type);
}

}  // namespace

ResultOr<bool> PathExists(const DirectoryEntry& entry) {
    const FileType type = entry.RecordedType();
    if (type == FileType::None || type == FileType::NotFound)
        return false;
    if (type == FileType::Symlink)
        return PathExists(entry.Path());
    return true;
}

ResultOr<bool> IsDirectory(const DirectoryEntry& entry) {
    return EntryPredicate(
        entry, true, [](const FilePath& p) { return IsDirectory(p); },
        [](FileType t) { return t == FileType::Directory; });
}
ResultOr<bool> IsRegularFile(const DirectoryEntry& entry) {
    return EntryPredicate(
        entry, true, [](const FilePath& p) { return IsRegularFile(p); },
        [](FileType t) { return t == FileType::Regular; });
}
ResultOr<bool> IsSymlink(const DirectoryEntry& entry) {
    return EntryPredicate(
        entry, false, [](const FilePath& p) { return IsSymlink(p); },
        [](FileType t) { return t == FileType::Symlink; });
}
ResultOr<bool> IsFifo(const DirectoryEntry& entry) {
    return EntryPredicate(
        entry, true, [](const FilePath& p) { return IsFifo(p); }, [](FileType t) { return t == FileType::Fifo; });
}
ResultOr<bool> IsSocket(const DirectoryEntry& entry) {
    return EntryPredicate(
        entry, true, [](const FilePath& p) { return IsSocket(p); }, [](FileType t) { return t == FileType::Unknown; });
}
ResultOr<bool> IsBlockFile(const DirectoryEntry& entry) {
    return EntryPredicate(
        entry, true, [](const FilePath& p) { return IsBlockFile(p); }, [](FileType t) { return t == FileType::Block; });
}
ResultOr<bool> IsCharacterFile(const DirectoryEntry& entry) {
    return EntryPredicate(
        entry, true, [](const FilePath& p) { return IsCharacterFile(p); },
        [](FileType t) { return t == FileType::Character; });
}
ResultOr<bool> IsOther(const DirectoryEntry& entry) {
    return EntryPredicate(
        entry, true, [](const FilePath& p) { return IsOther(p); },
        [](FileType t) { return t != FileType::Regular && t != FileType::Directory && t != FileType::Symlink; });
}

// ---- ForEachFile and clean-up ------------------------------------------------------

namespace {

// Status of one entry through the table; an entry that has gone (or a link
// whose target has) is reported as absent rather than as a failure.
ResultOr<bool> VisitEntry(const FilePath& path, const FileVisitor& visitor, bool& stop) {
    auto status = FileStatusOf(TextPath(path.Text()));
    if (!status.IsOk()) {
        if (status.Code() == 0x70C)
            return false;
        return Result::WithContext(std::move(status).TakeResult(), "Failed to get file status.", QV_HERE);
    }
    stop = !visitor(path, status.Value());
    return true;
}

template <class Iterator>
Result WalkEntries(Iterator it, const FileVisitor& visitor) {
    while (!it.AtEnd()) {
        bool stop = false;
        QV_TRY(VisitEntry(it->Path(), visitor, stop));
        if (stop)
            return Result();
        QV_TRY(it.Increment());
    }
    return Result();
}

}  // namespace

Result ForEachFile(const FilePath& path, const FileVisitor& visitor, bool recursive) {
    if (!visitor)
        return Result::FromCodeText(0x70B, "File visitor is empty.", QV_HERE);
    auto exists = PathExists(path);
    if (!exists.IsOk())
        return Result::WithContext(exists.GetResult(), "Failed to check if path exists.", QV_HERE);
    if (!exists.Value())
        return Result();
    auto directory = IsDirectory(path);
    if (!directory.IsOk()) {
        return Result::WithContext(directory.GetResult(), "Failed to check if path is a directory.", QV_HERE);
    }
    if (directory.Value()) {
        if (recursive) {
            auto it = RecursiveDirectoryIteratorOpen(path, 0);
            if (!it.IsOk())
                return Result::WithContext(it.GetResult(), "Failed to create directory iterator.", QV_HERE);
            return WalkEntries(std::move(it).Value(), visitor);
        }
        auto it = DirectoryIteratorOpen(path, 0);
        if (!it.IsOk())
            return Result::WithContext(it.GetResult(), "Failed to create directory iterator.", QV_HERE);
        return WalkEntries(std::move(it).Value(), visitor);
    }
    auto status = FileStatusOf(TextPath(path.Text()));
    if (!status.IsOk())
        return Result::WithContext(status.GetResult(), "Failed to get file status.", QV_HERE);
    static_cast<void>(visitor(path, status.Value()));
    return Result();
}

Result RemoveOldFilesAndDirectories(const FilePath& directory, std::uint32_t filesToKeep,
                                    std::uint32_t directoriesToKeep) {
    struct Item {
        std::int64_t time;
        std::string path;
    };
    std::vector<Item> files;
    std::vector<Item> directories;
    QV_TRY(ForEachFile(
        directory,
        [&](const FilePath& path, const QvFileStatus& status) {
            auto& list = FileStatusIsDirectory(status) ? directories : files;
            list.push_back({static_cast<std::int64_t>(status.lastWriteTime), path.Text()});
            return true;
        },
        false));
    const auto older = [](const Item& a, const Item& b) { return a.time < b.time; };
    std::sort(files.begin(), files.end(), older);
    std::sort(directories.begin(), directories.end(), older);
    for (std::size_t i = 0; i + filesToKeep < files.size(); ++i)
        QV_TRY(RemoveFile(FilePath(files[i].path)));
    for (std::size_t i = 0; i + directoriesToKeep < directories.size(); ++i) {
        QV_TRY(RemoveAll(FilePath(directories[i].path)));
    }
    for (const Item& item : directories) {
        const FilePath path(item.path);
        QV_TRY_ASSIGN(const bool exists, PathExists(path));
        if (!exists)
            continue;
        auto it = DirectoryIteratorOpen(path, 0);
        if (!it.IsOk()) {
            if (it.Code() == 0x70C)
                continue;  // gone meanwhile
            return Result::WithContext(it.GetResult(), "Failed to create directory iterator.", QV_HERE);
        }
        if (it.Value().AtEnd())
            QV_TRY(RemoveAll(path));
    }
    return Result();
}

}  // namespace QvMeasSrv
