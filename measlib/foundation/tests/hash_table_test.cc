#include "measlib/foundation/hash_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace QvMeasSrv {
namespace {

using View = BasicStringView<char const>;

TEST(HashPrimeTest, LowerBound) {
    struct Case {
        std::uint32_t count;
        std::uint64_t prime;
    } cases[] = {{0, 0},
                 {1, 2},
                 {2, 2},
                 {98, 127},
                 {97, 97},
                 {128, 151},
                 {768, 797},
                 {4608, 5087},
                 {27648, 32401},
                 {4247846927u, 4247846927u},
                 {4294967295u, 4247846927u},
                 {3371518344u, 4247846927u}};
    for (const Case& c : cases)
        EXPECT_EQ(HashPrimeLowerBound(c.count).prime, c.prime) << c.count;
    std::size_t count = 0;
    const HashPrimeEntry* table = HashPrimeTable(&count);
    ASSERT_EQ(count, 91u);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t value = 0xDEADBEEFCAFEF00Dull;
        EXPECT_EQ(table[i].modulo(value), table[i].prime == 0 ? 0 : value % table[i].prime);
        if (i > 0) {
            EXPECT_LT(table[i - 1].prime, table[i].prime);
        }
    }
}

TEST(StringViewTest, HashAndEquality) {
    EXPECT_EQ(StringViewHash<char const>{}(View("")), 0xcbf29ce484222325ull);
    EXPECT_EQ(StringViewHash<char const>{}(View(nullptr)), 0xcbf29ce484222325ull);
    EXPECT_EQ(StringViewHash<char const>{}(View("a")), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(View("abc"), View("abcd", 3));
    EXPECT_NE(View("int"), View("INT"));
    EXPECT_EQ(View(nullptr).Size(), 0u);
}

TEST(HashTableTest, InsertFindEraseClear) {
    HashTable<View, int, StringViewHash<char const>, std::equal_to<View>, FakeMutex> table;
    EXPECT_EQ(table.BucketCount(), 97u);
    EXPECT_EQ(table.NodeCapacity(), 128u);
    EXPECT_TRUE(table.Insert(View("alpha"), 1));
    EXPECT_TRUE(table.Insert(View("beta"), 2));
    EXPECT_TRUE(table.Insert(View("alpha"), 3));  // assigns
    EXPECT_EQ(table.Count(), 2u);
    int value = 0;
    EXPECT_TRUE(table.Find(View("alpha"), value));
    EXPECT_EQ(value, 3);
    EXPECT_FALSE(table.Find(View("gamma"), value));
    EXPECT_TRUE(table.Erase(View("alpha")));
    EXPECT_FALSE(table.Erase(View("alpha")));
    EXPECT_EQ(table.Count(), 1u);
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(table.Find(View("beta"), value));
    EXPECT_TRUE(table.Rehash(97));  // the count in use: nothing to do
    EXPECT_EQ(table.BucketCount(), 97u);
}

TEST(HashTableTest, GrowsByBlocksAndRebuckets) {
    std::vector<std::string> names;
    for (int i = 0; i < 4000; ++i)
        names.push_back("name" + std::to_string(i));
    HashTable<View, int> table;
    std::vector<std::uint32_t> bucketCounts;
    for (int i = 0; i < 4000; ++i) {
        ASSERT_TRUE(table.Insert(View(names[i]), i));
        if (bucketCounts.empty() || bucketCounts.back() != table.BucketCount()) {
            bucketCounts.push_back(table.BucketCount());
        }
    }
    EXPECT_EQ(bucketCounts, (std::vector<std::uint32_t>{97, 797, 5087}));
    EXPECT_EQ(table.NodeCapacity(), 4608u);
    for (int i = 0; i < 4000; i += 7) {
        int value = -1;
        ASSERT_TRUE(table.Find(View(names[i]), value));
        EXPECT_EQ(value, i);
    }
    // Iteration: bucket order, each chain from its head (the newest first).
    std::uint32_t visited = 0;
    std::size_t lastBucket = 0;
    table.ForEach([&](const View& key, int) {
        const std::size_t bucket = table.BucketOf(key);
        EXPECT_GE(bucket, lastBucket);
        lastBucket = bucket;
        ++visited;
    });
    EXPECT_EQ(visited, 4000u);
}

TEST(HashTableTest, KeyFollowsTheNewValueAndValuesAreReleased) {
    auto tracked = std::make_shared<int>(1);
    {
        HashTable<View, std::shared_ptr<int>> table;
        const std::string first = "key", second = "key";
        ASSERT_TRUE(table.TryInsert(View(first), tracked));
        ASSERT_TRUE(table.TryInsert(View(second), tracked));
        table.ForEach([&](const View& key, const std::shared_ptr<int>&) { EXPECT_EQ(key.Data(), second.data()); });
        EXPECT_EQ(tracked.use_count(), 2);
        table.Lock();
        EXPECT_TRUE(table.InsertAt(table.BucketOf(View("other")), View("other"), tracked));
        table.Unlock();
        EXPECT_EQ(tracked.use_count(), 3);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

}  // namespace
}  // namespace QvMeasSrv
