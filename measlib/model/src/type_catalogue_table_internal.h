// The hash table behind the global type catalogue: type names to type
// entries. Keys are views of the entries' own names. The mechanics fix the
// catalogue's iteration order (which its GUID look-up and its listings
// follow): FNV-1a hashing, a prime number of buckets, new nodes at the front
// of their chain, nodes taken from blocks, growth by blocks of five times the
// current capacity. The caller holds the table's lock around every operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "measlib/model/com_ptr.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

// 64-bit FNV-1a over the bytes of a key.
std::uint64_t TypeNameHash(std::string_view key) noexcept;
// The first prime of the library's bucket-count table that is not below n.
std::uint32_t HashPrimeLowerBound(std::uint32_t n) noexcept;

class TypeCatalogueTable {
public:
    struct Node {
        std::string_view key;
        QvComPtr<IQvMeasTypeEntry> value;
        Node* next = nullptr;
    };

    TypeCatalogueTable();
    ~TypeCatalogueTable();
    TypeCatalogueTable(const TypeCatalogueTable&) = delete;
    TypeCatalogueTable& operator=(const TypeCatalogueTable&) = delete;

    Node* Find(std::string_view key) const noexcept;
    // Inserts the entry under its own name, or replaces the value of an equal
    // key. False when no free node is left (Grow) or none can be added.
    bool Insert(const QvComPtr<IQvMeasTypeEntry>& entry) noexcept;
    bool InsertWithGrowth(const QvComPtr<IQvMeasTypeEntry>& entry) noexcept;
    // Removes the node of the key; false when there is none.
    bool Erase(std::string_view key) noexcept;
    // Releases every value; all nodes back to the free list; buckets and
    // blocks stay.
    void Clear() noexcept;

    template <class Visit>
    void Walk(Visit&& visit) const {
        for (std::uint32_t b = 0; b < bucketCount_; ++b)
            for (Node* n = buckets_[b]; n != nullptr; n = n->next) visit(*n);
    }

    std::uint32_t Count() const noexcept { return count_; }
    std::uint32_t BucketCount() const noexcept { return bucketCount_; }
    std::uint32_t Capacity() const noexcept { return capacity_; }

private:
    bool AddBlock(std::uint32_t nodes) noexcept;
    void Rebucket(std::uint32_t bucketCount) noexcept;

    std::unique_ptr<Node*[]> buckets_;
    std::uint32_t bucketCount_ = 0;
    std::vector<std::unique_ptr<Node[]>> blocks_;
    std::vector<std::uint32_t> blockSizes_;
    std::uint32_t capacity_ = 0;
    std::uint32_t count_ = 0;
    Node* free_ = nullptr;
};

}  // namespace QvMeasSrv
