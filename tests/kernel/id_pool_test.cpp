// Thread ids: rising from 1, never negative, never one still in use, and
// a clean failure when every id tried is taken.
#include <gtest/gtest.h>

#include <set>

#include "kernel/id_pool.h"

namespace d7e {
namespace {

TEST(IdPool, IdsRiseFromOne) {
    IdPool ids;
    auto none = [](int) { return false; };
    EXPECT_EQ(ids.take(none, 1), 1);
    EXPECT_EQ(ids.take(none, 1), 2);
    EXPECT_EQ(ids.take(none, 1), 3);
}

TEST(IdPool, PastTheLargestIdTheyStartAgainAtOneAndSkipIdsInUse) {
    // Where a plain counter would have wrapped to INT32_MIN.
    IdPool ids(IdPool::kLast - 1);
    std::set<int32_t> in_use = {IdPool::kLast, 1, 2, 4};
    auto used = [&](int32_t id) { return in_use.count(id) > 0; };
    const size_t tries = in_use.size() + 1;
    EXPECT_EQ(ids.take(used, tries), IdPool::kLast - 1);
    in_use.insert(IdPool::kLast - 1);
    EXPECT_EQ(ids.take(used, tries), 3) << "the largest id is in use, so are 1 and 2";
    in_use.insert(3);
    EXPECT_EQ(ids.take(used, tries), 5);
}

TEST(IdPool, NoFreeIdAmongTheTriesIsAFailureNotAReusedId) {
    IdPool ids(IdPool::kLast - 2);
    auto all = [](int32_t) { return true; };
    EXPECT_EQ(ids.take(all, 10), 0);
    auto none = [](int32_t) { return false; };
    int32_t id = ids.take(none, 1);
    EXPECT_GT(id, 0) << "after a failure the next id is still positive";
}

}  // namespace
}  // namespace d7e
