// Cell-by-cell comparison of two boards with a readable account of where
// they differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host_game.h"

namespace pit {

// The colour is shown beside the character because blank cells can differ in colour alone: a blank
// of colour 0x60 reads ' '/0x60.
inline std::string describe(const Cell &c) {
    char text[32];
    std::snprintf(text, sizeof text, "'%c'/0x%02x", c.ch, c.color);
    return text;
}

// The sizes are compared first, because the loops below use the expected board's bounds to index
// both boards.
inline ::testing::AssertionResult same_board(const Board &expected, const Board &actual) {
    if (expected.cols != actual.cols || expected.rows != actual.rows)
        return ::testing::AssertionFailure() << "board size " << actual.cols << "x" << actual.rows
                                             << ", expected " << expected.cols << "x" << expected.rows;
    std::string diffs;
    int count = 0;
    // The count goes up before it is held against 12, so 20 differences are counted as 20 while
    // only the first twelve are spelled out.
    for (int r = 0; r < expected.rows; r++)
        for (int c = 0; c < expected.cols; c++)
            if (!(expected.at(r, c) == actual.at(r, c)) && ++count <= 12)
                diffs += "\n  row " + std::to_string(r) + " col " + std::to_string(c) + ": " +
                         describe(actual.at(r, c)) + ", expected " + describe(expected.at(r, c));
    if (count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " cells differ:" << diffs;
}

}  // namespace pit
