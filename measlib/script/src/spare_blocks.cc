// The thread's spare blocks (see spare_blocks_internal.h).
#include "spare_blocks_internal.h"

#include <cstdint>
#include <new>

namespace QvMeasSrv::ScriptDetail {

// Under the address sanitizer every block is allocated and deleted at once,
// so that it sees each use after release and each double release.
#if defined(__SANITIZE_ADDRESS__)
#define QV_SPARE_BLOCKS_KEPT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_SPARE_BLOCKS_KEPT 0
#endif
#endif
#ifndef QV_SPARE_BLOCKS_KEPT
#define QV_SPARE_BLOCKS_KEPT 1
#endif

#if QV_SPARE_BLOCKS_KEPT

namespace {

// Blocks in size classes of kGrain bytes (up to kSizes classes), at most
// kBytesKept bytes of them in all; a block of a larger size is never kept.
class SpareBlocks {
  public:
    static constexpr std::size_t kGrain = 32;
    static constexpr std::size_t kSizes = 25;  // blocks of up to 768 bytes
    static constexpr std::size_t kBytesKept = 4 * 1024 * 1024;

    ~SpareBlocks() {
        closed_ = true;
        Clear();
    }
    void Clear() noexcept {
        for (Spare*& head : heads_) {
            while (head != nullptr) {
                Spare* next = head->next;
                ::operator delete(static_cast<void*>(head));
                head = next;
            }
        }
        kept_ = 0;
    }
    static std::size_t SizeOf(std::size_t bytes) noexcept { return (bytes + kGrain - 1) / kGrain; }
    void* Take(std::size_t bytes) {
        const std::size_t size = SizeOf(bytes);
        if (size < kSizes && heads_[size] != nullptr) {
            Spare* spare = heads_[size];
            heads_[size] = spare->next;
            kept_ -= size * kGrain;
            return spare;
        }
        // A block of the size class's full size, so that it serves every
        // size of the class when kept.
        return ::operator new(size < kSizes ? size * kGrain : bytes);
    }
    void Give(void* block, std::size_t bytes) noexcept {
        const std::size_t size = SizeOf(bytes);
        if (!closed_ && size != 0 && size < kSizes && kept_ + size * kGrain <= kBytesKept) {
            auto* spare = static_cast<Spare*>(block);
            spare->next = heads_[size];
            heads_[size] = spare;
            kept_ += size * kGrain;
            return;
        }
        ::operator delete(block);
    }

  private:
    struct Spare {
        Spare* next;
    };
    Spare* heads_[kSizes] = {};
    std::size_t kept_ = 0;  // bytes
    bool closed_ = false;   // the thread is ending: blocks are deleted
};

thread_local SpareBlocks spareBlocks;

}  // namespace

void* TakeSpareBlock(std::size_t bytes) { return spareBlocks.Take(bytes); }

void GiveSpareBlock(void* block, std::size_t bytes) noexcept { spareBlocks.Give(block, bytes); }

void LetGoOfSpareBlocks() noexcept { spareBlocks.Clear(); }
#else
void* TakeSpareBlock(std::size_t bytes) { return ::operator new(bytes); }

void GiveSpareBlock(void* block, std::size_t) noexcept { ::operator delete(block); }

void LetGoOfSpareBlocks() noexcept {}
#endif

}  // namespace QvMeasSrv::ScriptDetail
