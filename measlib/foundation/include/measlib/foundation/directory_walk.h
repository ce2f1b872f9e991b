// Directory walks: the directory search over the library's file-access table,
// the depth-first walker DirIterator with its copy and removal walks, the
// directory iterators of the FilePath family, ForEachFile and the clean-up
// that keeps only the newest files and directories of a folder.
//
// Walks classify entries without following symbolic links and never descend
// into one: a link is visited, copied or removed as a link.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measlib/foundation/file_access.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// ---- directory search over the file-access table ----------------------------

// An open search; freed by a successful FindClose.
struct FindHandle {
    static constexpr std::int64_t kClosed = -1;  // all bits set
    std::int64_t search = 0;
};

// Starts a search ("dir/*" or "dir/") and fills the record with the first
// entry, which is "." for the directory itself.
ResultOr<FindHandle*> FindFirstFile(const TextPath& pattern, QvFileFindData* record);
// True when the record holds the next entry, false when there are no more.
ResultOr<bool> FindNextFile(FindHandle* handle, QvFileFindData* record);
// Ends the search and frees the handle; on failure the handle is kept.
Result FindClose(FindHandle* handle);

namespace Detail {

// Depth-first walk over the directory search. Every entry is visited when
// reached (a directory before its content when recursive), every opened
// directory once more after its last entry (leaving), the root last. "." and
// ".." are never visited. Copies share the walk.
class DirIterator {
  public:
    DirIterator() = default;  // the end position
    DirIterator(const TextPath& path, bool recursive);
    DirIterator(const DirIterator&) = default;
    DirIterator(DirIterator&&) = default;
    DirIterator& operator=(const DirIterator&) = default;
    DirIterator& operator=(DirIterator&&) = default;
    virtual ~DirIterator() = default;

    // Advances and returns the walk's result; a failure ends the walk and is
    // kept until the iterator is advanced again.
    Result Next();
    void Increment();
    Result GetResult() const;
    // The current entry's path.
    TextPath Path() const;
    std::int64_t Index() const noexcept { return index_; }

    // Compares the entry indexes only: any two iterators at the end are equal.
    friend bool operator==(const DirIterator& a, const DirIterator& b) noexcept { return a.index_ == b.index_; }

  protected:
    // Called for every entry when reached (leaving false) and for every opened
    // directory after its last entry (leaving true).
    virtual Result Visit(const TextPath& path, const QvFileFindData& record, bool leaving);

    // A root that is a symbolic link gets only its leaving visit, so that the
    // walk does not reach through it.
    void TreatLinkedRootAsLeaf();
    // A directory that cannot be opened ends the walk with the failure (one
    // that has vanished meanwhile is still skipped).
    void FailOnUnopenableDirectory();

  private:
    struct Impl;
    Result Advance();

    std::int64_t index_ = -1;
    std::shared_ptr<Impl> impl_;
};

// Copies a tree: directories are created below the target, everything else
// is copied over an existing target. A recursive walk copies the whole tree;
// a flat one copies the top level and creates its subdirectories empty. A
// source directory that cannot be opened ends the walk with the failure.
class CopyDirIterator : public DirIterator {
  public:
    CopyDirIterator(const TextPath& source, const TextPath& target, bool recursive);

  protected:
    Result Visit(const TextPath& path, const QvFileFindData& record, bool leaving) override;

  private:
    std::vector<std::string> targets_;
    bool recursive_;
};

// Removes a tree, the root last. A root that is a symbolic link is removed
// as a link.
class RemoveDirIterator : public DirIterator {
  public:
    RemoveDirIterator(const TextPath& path, bool recursive);

  protected:
    Result Visit(const TextPath& path, const QvFileFindData& record, bool leaving) override;
};

}  // namespace Detail

// Text family: true for a missing status, a file of size 0 or a directory
// without entries.
ResultOr<bool> IsEmpty(const TextPath& path);

// ---- directory iterators of the FilePath family --------------------------------

// Directory options (one value): 1 skips entries whose permission is denied,
// 2 follows symbolic links to directories; any other value neither.
inline constexpr std::uint32_t kDirectorySkipPermissionDenied = 1;
inline constexpr std::uint32_t kDirectoryFollowSymlinks = 2;

// One entry: its path and the type the system reported while listing
// (links not followed).
class DirectoryEntry {
  public:
    DirectoryEntry() = default;
    DirectoryEntry(FilePath path, FileType type) : path_(std::move(path)), type_(type) {}
    const FilePath& Path() const noexcept { return path_; }
    FileType RecordedType() const noexcept { return type_; }

  private:
    FilePath path_;
    FileType type_ = FileType::None;
};

// Predicates on an entry: answered from the recorded type when it tells,
// from a fresh status query otherwise (links followed, IsSymlink excepted).
ResultOr<bool> PathExists(const DirectoryEntry& entry);
ResultOr<bool> IsDirectory(const DirectoryEntry& entry);
ResultOr<bool> IsRegularFile(const DirectoryEntry& entry);
ResultOr<bool> IsSymlink(const DirectoryEntry& entry);
ResultOr<bool> IsFifo(const DirectoryEntry& entry);
ResultOr<bool> IsSocket(const DirectoryEntry& entry);
ResultOr<bool> IsBlockFile(const DirectoryEntry& entry);
ResultOr<bool> IsCharacterFile(const DirectoryEntry& entry);
ResultOr<bool> IsOther(const DirectoryEntry& entry);

namespace Detail {
struct DirectoryWalkState;
}  // namespace Detail

// Entries of one directory (DirectoryIterator) or of a directory and all
// directories below it (RecursiveDirectoryIterator), in the order the system
// lists them. A default-made iterator is the end value.
class DirectoryIterator {
  public:
    DirectoryIterator() = default;
    const DirectoryEntry& operator*() const noexcept { return entry_; }
    const DirectoryEntry* operator->() const noexcept { return &entry_; }
    // Moves to the next entry; a failure of the system is returned and leaves
    // the iterator at the end.
    Result Increment();
    bool AtEnd() const noexcept { return !state_; }
    friend bool operator==(const DirectoryIterator& a, const DirectoryIterator& b) noexcept {
        return a.AtEnd() && b.AtEnd() ? true : a.state_ == b.state_ && a.entry_.Path() == b.entry_.Path();
    }

  protected:
    friend ResultOr<DirectoryIterator> DirectoryIteratorOpen(const FilePath&, std::uint32_t);
    friend class RecursiveDirectoryIterator;
    Result Start(const FilePath& path, std::uint32_t options, bool recursive);
    Result Settle();

    std::shared_ptr<Detail::DirectoryWalkState> state_;
    DirectoryEntry entry_;
};

class RecursiveDirectoryIterator : public DirectoryIterator {
  public:
    RecursiveDirectoryIterator() = default;
    // Depth of the current entry below the opened directory (0 for its own
    // entries).
    int Depth() const noexcept;

  private:
    friend ResultOr<RecursiveDirectoryIterator> RecursiveDirectoryIteratorOpen(const FilePath&, std::uint32_t);
};

ResultOr<DirectoryIterator> DirectoryIteratorOpen(const FilePath& path, std::uint32_t options);
ResultOr<RecursiveDirectoryIterator> RecursiveDirectoryIteratorOpen(const FilePath& path, std::uint32_t options);

// ---- walks and clean-up ------------------------------------------------------------

// Receives every entry with its status; answering false ends the walk.
using FileVisitor = std::function<bool(const FilePath& path, const QvFileStatus& status)>;

// Hands every entry of a directory (recursively when asked), or the path
// itself when it is a file, with its status to the visitor. A missing path
// is success without a visit; entries that vanish during the walk are
// skipped.
Result ForEachFile(const FilePath& path, const FileVisitor& visitor, bool recursive);

// Keeps the newest `filesToKeep` files and `directoriesToKeep` directories
// of a folder (by last write time) and removes the rest, directories with
// their content; kept directories that are empty are removed as well.
Result RemoveOldFilesAndDirectories(const FilePath& directory, std::uint32_t filesToKeep,
                                    std::uint32_t directoriesToKeep);

}  // namespace QvMeasSrv
