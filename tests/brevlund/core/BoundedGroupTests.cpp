/*
 * Puts numbered tasks through runSideBySide and checks two promises: every result lands at its
 * task's index, and when several tasks fail, the error that comes out is the one standing first in
 * the requested order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "brevlund/core/BoundedGroup.hpp"

using namespace brevlund;

TEST(SideBySide, ResultsInTaskOrderEvenWhereTheyShareAWord) {
    // Results of bool are packed several to a word: every task's own value
    // must arrive, whichever tasks end at the same moment.
    for (int round = 0; round < 200; ++round) {
        const std::vector<bool> results =
            runSideBySide<bool>(256, 8, [](std::size_t k) { return k % 3 != 0; });
        ASSERT_EQ(results.size(), 256u);
        for (std::size_t k = 0; k < results.size(); ++k)
            ASSERT_EQ(results[k], k % 3 != 0) << round << " " << k;
    }
    const std::vector<std::string> texts =
        runSideBySide<std::string>(5, 3, [](std::size_t k) { return std::string(k, 'x'); });
    EXPECT_EQ(texts, (std::vector<std::string>{"", "x", "xx", "xxx", "xxxx"}));
}

TEST(SideBySide, TheErrorTheLoopWouldMeetFirst) {
    auto failing = [](std::size_t k) -> int {
        if (k == 1 || k == 3)
            throw std::runtime_error("task " + std::to_string(k));
        return static_cast<int>(k);
    };
    // Tasks 1 and 3 both throw. An empty order means index order, so task 1 must win; in the order
    // 4, 3, 2, 1, 0 task 3 stands first, whichever of them happens to throw earlier.
    for (const auto& [order, expected] : std::vector<std::pair<std::vector<std::size_t>, std::string>>{
             {{}, "task 1"}, {{4, 3, 2, 1, 0}, "task 3"}}) {
        try {
            runSideBySide<int>(5, 2, failing, order);
            FAIL() << expected;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}
