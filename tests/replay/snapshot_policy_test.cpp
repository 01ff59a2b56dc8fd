// How snapshots are kept: at their spacing, never more than the most
// allowed, the older ones thinned so that the recent past stays dense;
// each kept one a live, stopped copy that ends with its keeper.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "replay/snapshots.h"

namespace d7e {
namespace {

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(SnapshotPolicy, KeepsTheRecentPastDenseAndTheDistantPastSparse) {
    std::vector<pid_t> all;
    {
        Snapshots snapshots(uint64_t(1) << 40, nullptr, true);
        uint64_t at = 0;
        for (int i = 0; i < 200; ++i, at += Snapshots::kSpacing) snapshots.at_scheduling_point({at, at / 10000});
        const auto &kept = snapshots.kept();
        ASSERT_GT(kept.size(), 8u);
        EXPECT_LE(kept.size(), Snapshots::kMost) << "never more than the most allowed";
        EXPECT_EQ(kept.front().at.instructions, 0u) << "the oldest stays as far back as it goes";
        for (size_t i = 1; i < kept.size(); ++i)
            EXPECT_LT(kept[i - 1].at.instructions, kept[i].at.instructions) << "kept in order";
        uint64_t oldest_gap = kept[1].at.instructions - kept[0].at.instructions;
        uint64_t newest_gap = kept.back().at.instructions - kept[kept.size() - 2].at.instructions;
        EXPECT_GT(oldest_gap, newest_gap) << "thinned: older snapshots lie further apart";
        for (const auto &k : kept) {
            all.push_back(k.process);
            EXPECT_TRUE(alive(k.process)) << "each kept snapshot is a live copy";
        }
    }
    for (pid_t pid : all) EXPECT_FALSE(alive(pid)) << "a snapshot ends with the machine that kept it";
}

TEST(SnapshotPolicy, DropsOldOnesToStayWithinItsMemory) {
    // A bound below what one copy of this process holds once it has
    // written a few MiB: the keeper holds only the newest.
    Snapshots snapshots(1, nullptr, true);
    std::vector<char> scribble(8 << 20);
    uint64_t at = 0;
    for (int i = 0; i < 6; ++i, at += Snapshots::kSpacing) {
        snapshots.at_scheduling_point({at, 0});
        for (size_t b = 0; b < scribble.size(); b += 4096) scribble[b] = char(i + 1);
    }
    snapshots.at_scheduling_point({at, 0});
    EXPECT_EQ(snapshots.kept().size(), 1u);
    EXPECT_EQ(snapshots.kept().back().at.instructions, at) << "the newest is the one kept";
}

}  // namespace
}  // namespace d7e
