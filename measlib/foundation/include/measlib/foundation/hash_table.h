// The library's string-keyed hash table: buckets at a prime count from the
// prime table, chains of nodes taken from blocks, and a lock policy.
//
// A new table has 97 buckets and one block of 128 free nodes (one allocation).
// A new node goes to the head of its bucket's chain; iteration runs from
// bucket 0 upward and along each chain. When an insertion finds no free node
// the table adds a block of 5 x its total node capacity and, when the first
// prime not below the new capacity differs from the bucket count, re-buckets
// every node. Nodes are never freed one by one; blocks are freed with the
// table. Keys do not own their characters: the caller keeps them valid while
// their node holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "measlib/foundation/hash_prime.h"
#include "measlib/foundation/lockable.h"
#include "measlib/foundation/string_view.h"

namespace QvMeasSrv {

template <class Key = BasicStringView<char const>, class Value = void*, class Hash = StringViewHash<char const>,
          class KeyEqual = std::equal_to<Key>, class LockPolicy = Mutex>
class HashTable : public ILockable {
    static_assert(std::is_nothrow_default_constructible_v<Key> && std::is_nothrow_default_constructible_v<Value>,
                  "free nodes hold default values");

  public:
    static constexpr std::uint32_t kInitialNodes = 128;
    static constexpr std::uint32_t kInitialBuckets = 97;

    struct Node {
        Key key{};
        Value value{};
        Node* next = nullptr;
    };

    HashTable() noexcept {
        Block* block = AllocateBlock(kInitialNodes, kInitialBuckets);
        if (block == nullptr)
            return;
        blocks_ = block;
        buckets_ = BucketsOf(block, kInitialNodes);
        bucketCount_ = kInitialBuckets;
        AddToFreeList(block);
    }
    ~HashTable() override {
        while (blocks_ != nullptr) {
            Block* next = blocks_->next;
            FreeBlock(blocks_);
            blocks_ = next;
        }
        ::operator delete(ownBuckets_, std::nothrow);
    }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    // The table's lock, forwarded to the lock policy.
    void Lock() override { lock_.Lock(); }
    void Unlock() override { lock_.Unlock(); }
    bool TryLock() override { return lock_.TryLock(); }

    std::uint32_t Count() const noexcept { return count_; }
    std::uint32_t BucketCount() const noexcept { return bucketCount_; }
    std::uint32_t NodeCapacity() const noexcept {
        std::uint32_t total = 0;
        for (const Block* b = blocks_; b != nullptr; b = b->next)
            total += b->capacity;
        return total;
    }
    std::size_t BucketOf(const Key& key) const noexcept {
        return bucketCount_ == 0 ? 0 : static_cast<std::size_t>(Hash{}(key) % bucketCount_);
    }

    // Copies the value of the key into `out` under the lock.
    bool Find(const Key& key, Value& out) const {
        const std::uint64_t hash = Hash{}(key);
        Guard guard(lock_);
        if (bucketCount_ == 0)
            return false;
        for (const Node* node = buckets_[hash % bucketCount_]; node != nullptr; node = node->next) {
            if (KeyEqual{}(node->key, key)) {
                out = node->value;
                return true;
            }
        }
        return false;
    }

    // Insert-or-assign into the given bucket without growth and without the
    // lock. An equal key gets the new value and the new key view; false when
    // no node is free.
    bool InsertAt(std::size_t bucket, const Key& key, const Value& value) {
        if (bucketCount_ == 0)
            return false;
        for (Node* node = buckets_[bucket]; node != nullptr; node = node->next) {
            if (KeyEqual{}(node->key, key)) {
                node->value = value;
                node->key = key;
                return true;
            }
        }
        Node* node = free_;
        if (node == nullptr)
            return false;
        free_ = node->next;
        node->value = value;
        node->key = key;
        node->next = buckets_[bucket];
        buckets_[bucket] = node;
        ++count_;
        return true;
    }

    // Insert-or-assign under the lock, without growth.
    bool TryInsert(const Key& key, const Value& value) {
        const std::uint64_t hash = Hash{}(key);
        Guard guard(lock_);
        return bucketCount_ != 0 && InsertAt(hash % bucketCount_, key, value);
    }

    // Insert-or-assign, growing the table when no node is free; false only
    // when the table cannot grow.
    bool Insert(const Key& key, const Value& value) {
        const std::uint64_t hash = Hash{}(key);
        std::uint32_t total;
        {
            Guard guard(lock_);
            if (bucketCount_ != 0 && InsertAt(hash % bucketCount_, key, value))
                return true;
            total = NodeCapacity();
        }
        const std::uint64_t wanted = total == 0 ? kInitialNodes : 5ull * total;
        if (wanted > 0xFFFFFFFFull - total)
            return false;
        Block* block = AllocateBlock(static_cast<std::uint32_t>(wanted), 0);
        if (block == nullptr)
            return false;
        Guard guard(lock_);
        AddToFreeList(block);
        block->next = blocks_;
        blocks_ = block;
        Rehash(NodeCapacity());
        return bucketCount_ != 0 && InsertAt(hash % bucketCount_, key, value);
    }

    // Rebuckets for `entries` entries; false when a new bucket array cannot
    // be allocated (the table then stays as it was).
    bool Rehash(std::uint32_t entries) noexcept {
        const std::uint64_t prime = HashPrimeLowerBound(entries).prime;
        if (prime == bucketCount_)
            return true;
        if (prime == 0)
            return false;
        auto** buckets = static_cast<Node**>(::operator new(prime * sizeof(Node*), std::nothrow));
        if (buckets == nullptr)
            return false;
        for (std::uint64_t i = 0; i < prime; ++i)
            buckets[i] = nullptr;
        for (std::uint32_t b = 0; b < bucketCount_; ++b) {
            Node* node = buckets_[b];
            while (node != nullptr) {
                Node* next = node->next;
                const std::uint64_t target = Hash{}(node->key) % prime;
                node->next = buckets[target];
                buckets[target] = node;
                node = next;
            }
        }
        ::operator delete(ownBuckets_, std::nothrow);
        ownBuckets_ = buckets;
        buckets_ = buckets;
        bucketCount_ = static_cast<std::uint32_t>(prime);
        return true;
    }

    // Removes the key under the lock; its node returns to the free list.
    bool Erase(const Key& key) {
        const std::uint64_t hash = Hash{}(key);
        Guard guard(lock_);
        if (bucketCount_ == 0)
            return false;
        for (Node** link = &buckets_[hash % bucketCount_]; *link != nullptr; link = &(*link)->next) {
            Node* node = *link;
            if (KeyEqual{}(node->key, key)) {
                *link = node->next;
                node->key = Key{};
                node->value = Value{};
                node->next = free_;
                free_ = node;
                --count_;
                return true;
            }
        }
        return false;
    }

    // Releases every value and returns every node to the free list; buckets
    // and blocks stay.
    void Clear() {
        Guard guard(lock_);
        for (std::uint32_t b = 0; b < bucketCount_; ++b) {
            Node* node = buckets_[b];
            while (node != nullptr) {
                Node* next = node->next;
                node->key = Key{};
                node->value = Value{};
                node->next = free_;
                free_ = node;
                node = next;
            }
            buckets_[b] = nullptr;
        }
        count_ = 0;
    }

    // Calls visit(key, value) for every entry, bucket 0 upward and along
    // each chain, without the lock.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (std::uint32_t b = 0; b < bucketCount_; ++b) {
            for (const Node* node = buckets_[b]; node != nullptr; node = node->next)
                visit(node->key, node->value);
        }
    }

  private:
    struct Block {
        Block* next;
        std::uint32_t capacity;
    };

    struct Guard {
        explicit Guard(LockPolicy& lock) : lock_(lock) { lock_.Lock(); }
        ~Guard() { lock_.Unlock(); }
        LockPolicy& lock_;
    };

    static constexpr std::size_t NodesOffset() noexcept {
        return (sizeof(Block) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
    }
    static Node* NodesOf(Block* block) noexcept {
        return reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(block) + NodesOffset());
    }
    static Node** BucketsOf(Block* block, std::uint32_t nodes) noexcept {
        const std::size_t offset = NodesOffset() + nodes * sizeof(Node);
        const std::size_t aligned = (offset + alignof(Node*) - 1) / alignof(Node*) * alignof(Node*);
        return reinterpret_cast<Node**>(reinterpret_cast<unsigned char*>(block) + aligned);
    }

    // One allocation: the block head, its nodes (constructed, unchained) and
    // an optional zeroed bucket array after them.
    static Block* AllocateBlock(std::uint32_t nodes, std::uint32_t buckets) noexcept {
        const std::size_t bucketOffset =
            (NodesOffset() + static_cast<std::size_t>(nodes) * sizeof(Node) + alignof(Node*) - 1) / alignof(Node*) *
            alignof(Node*);
        const std::size_t bytes = bucketOffset + static_cast<std::size_t>(buckets) * sizeof(Node*);
        void* memory = ::operator new (
            bytes, std::align_val_t{alignof(Node) > alignof(Block) ? alignof(Node) : alignof(Block)}, std::nothrow);
        if (memory == nullptr)
            return nullptr;
        Block* block = ::new (memory) Block{nullptr, nodes};
        Node* first = NodesOf(block);
        for (std::uint32_t i = 0; i < nodes; ++i)
            ::new (static_cast<void*>(first + i)) Node();
        Node** bucketArray = BucketsOf(block, nodes);
        for (std::uint32_t i = 0; i < buckets; ++i)
            bucketArray[i] = nullptr;
        return block;
    }

    static void FreeBlock(Block* block) noexcept {
        Node* first = NodesOf(block);
        for (std::uint32_t i = 0; i < block->capacity; ++i)
            first[i].~Node();
        ::operator delete (static_cast<void*>(block),
                           std::align_val_t{alignof(Node) > alignof(Block) ? alignof(Node) : alignof(Block)},
                           std::nothrow);
    }

    // Chains the block's nodes in block order in front of the free list.
    void AddToFreeList(Block* block) noexcept {
        Node* first = NodesOf(block);
        if (block->capacity == 0)
            return;
        for (std::uint32_t i = 0; i + 1 < block->capacity; ++i)
            first[i].next = &first[i + 1];
        first[block->capacity - 1].next = free_;
        free_ = first;
    }

    std::uint32_t count_ = 0;
    std::uint32_t bucketCount_ = 0;
    Block* blocks_ = nullptr;
    Node** buckets_ = nullptr;
    Node* free_ = nullptr;
    Node** ownBuckets_ = nullptr;  // null while the initial array in the first block is in use
    mutable LockPolicy lock_;
};

}  // namespace QvMeasSrv
