#include "server/platform/shared_ptr.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Tracked {
  explicit Tracked(int* deaths) : deaths(deaths) {}
  virtual ~Tracked() { ++*deaths; }
  int* deaths;
};

struct Derived : Tracked {
  using Tracked::Tracked;
};

}  // namespace

TEST(SharedPtr, NullValueHasItsOwnCount) {
  _shared_ptr<Tracked> none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(none.use_count(), 1);
  _shared_ptr<Tracked> copy = none;
  EXPECT_EQ(none.use_count(), 2);
  _shared_ptr<Tracked> explicitNull(nullptr);
  EXPECT_EQ(explicitNull.use_count(), 1);
}

TEST(SharedPtr, LastReleaseDeletesOnce) {
  int deaths = 0;
  {
    _shared_ptr<Tracked> a(new Tracked(&deaths));
    {
      _shared_ptr<Tracked> b = a;
      _shared_ptr<Tracked> c;
      c = b;
      EXPECT_EQ(a.use_count(), 3);
    }
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(a.use_count(), 1);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(SharedPtr, AssignmentReleasesOldAndSurvivesSelfAssignment) {
  int deaths = 0;
  _shared_ptr<Tracked> a(new Tracked(&deaths));
  _shared_ptr<Tracked> b(new Tracked(&deaths));
  _shared_ptr<Tracked>& self = a;
  a = self;
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(a.use_count(), 1);
  a = b;  // the first object loses its only reference
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(b.use_count(), 2);
  EXPECT_EQ(a.get(), b.get());
  a = _shared_ptr<Tracked>();
  EXPECT_EQ(b.use_count(), 1);
}

TEST(SharedPtr, DerivedConvertsAndDeletesThroughBase) {
  int deaths = 0;
  {
    _shared_ptr<Derived> d(new Derived(&deaths));
    _shared_ptr<Tracked> base = d;
    EXPECT_EQ(d.use_count(), 2);
    EXPECT_TRUE(base == d);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(SharedPtr, CopiesReleasedOnManyThreads) {
  int deaths = 0;
  {
    _shared_ptr<Tracked> shared(new Tracked(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([shared] {
        for (int i = 0; i < 10000; ++i) {
          _shared_ptr<Tracked> local = shared;
          (void)local;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.use_count(), 1);
  }
  EXPECT_EQ(deaths, 1);
}
