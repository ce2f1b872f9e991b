// Blocks of memory let go of by the script values (instances, list and
// collection records, the blocks of a list's whole values), kept per
// thread by size for the next values made on the thread, so that values
// made and dropped over and over are not allocated each time.
#pragma once

#include <cstddef>

namespace QvMeasSrv::ScriptDetail {

// A block of `bytes` bytes (aligned as ::operator new aligns): a spare one
// of its size class, else a new one (std::bad_alloc when there is no room).
void* TakeSpareBlock(std::size_t bytes);
// A block from TakeSpareBlock of the same `bytes` given back: kept for the
// next block of its size class while the thread keeps few enough, else
// deleted.
void GiveSpareBlock(void* block, std::size_t bytes) noexcept;
// Deletes the blocks the thread keeps (so that what is allocated can be
// counted apart from what is kept).
void LetGoOfSpareBlocks() noexcept;

}  // namespace QvMeasSrv::ScriptDetail
