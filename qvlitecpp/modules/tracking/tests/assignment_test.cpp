/*
 * Checks both assignment solvers against exhaustive search on small matrices, next to a few cases
 * worked out by hand. The random tests use fixed seeds and compare total costs instead of pairs,
 * because several assignments can share the best total. Sizes stop at seven, which keeps the
 * exhaustive search affordable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

#include "Assignment.h"

using namespace byte_track;

namespace {

// Cheapest total over every partial matching: a matched pair costs its cell, every row or
// column left alone costs limit / 2.
double bruteForceWithLimit(const CostMatrix& cost, int rows, int cols, float limit) {
  // Rounded through float exactly as solveLapjv() does, so both sides charge the same for a lone
  // row or column.
  const double half = static_cast<float>(limit / 2.0);
  std::vector<char> used(cols, 0);
  double best = std::numeric_limits<double>::max();
  // Tries each row alone and with every unused column, undoing the mark after each branch.
  std::function<void(int, double, int)> go = [&](int r, double sum, int matched) {
    if (r == rows) {
      // For 2 rows, 3 columns and one pair at 0.1 under limit 0.5, three lines are left alone: 0.1
      // + 3 * 0.25 = 0.85.
      best = std::min(best, sum + (rows - matched + cols - matched) * half);
      return;
    }
    go(r + 1, sum, matched);
    for (int c = 0; c < cols; ++c) {
      if (used[c]) continue;
      used[c] = 1;
      go(r + 1, sum + cost[r][c], matched + 1);
      used[c] = 0;
    }
  };
  go(0, 0, 0);
  return best;
}

// Cheapest total matching min(rows, cols) pairs.
double bruteForceFull(const std::vector<double>& m, int rows, int cols) {
  std::vector<char> used(cols, 0);
  double best = std::numeric_limits<double>::max();
  const int need = std::min(rows, cols);
  std::function<void(int, double, int)> go = [&](int r, double sum, int matched) {
    // Drops a branch once the remaining rows cannot reach the required pairs. With 3 rows and 2
    // columns one row may be skipped; skipping a second leaves 0 + 1 < 2.
    if (matched + (rows - r) < need) return;
    if (r == rows) {
      best = std::min(best, sum);
      return;
    }
    go(r + 1, sum, matched);
    for (int c = 0; c < cols; ++c) {
      if (used[c]) continue;
      used[c] = 1;
      go(r + 1, sum + m[static_cast<size_t>(r) * cols + c], matched + 1);
      used[c] = 0;
    }
  };
  go(0, 0, 0);
  return best;
}

// The generator is passed by reference so that successive calls yield different matrices.
CostMatrix randomMatrix(std::mt19937& rng, int rows, int cols, float max) {
  std::uniform_real_distribution<float> dist(0.f, max);
  CostMatrix m(rows, std::vector<float>(cols));
  for (auto& row : m) {
    for (auto& v : row) v = dist(rng);
  }
  return m;
}

}  // namespace

// The empty case takes its sizes from rows and cols, as the matrix has none. In "crossed" the
// off-diagonal pairs cost 0.3 against 1.8 on the diagonal.
TEST(AssignmentTest, Cases) {
  struct Case {
    const char* name;
    CostMatrix cost;
    int rows, cols;
    float threshold;
    std::vector<Match> matches;
    std::vector<int> unmatched_rows, unmatched_cols;
  };
  const Case cases[] = {
      {"empty", {}, 3, 2, 0.5f, {}, {0, 1, 2}, {0, 1}},
      {"below limit", {{0.3f}}, 1, 1, 0.5f, {{0, 0}}, {}, {}},
      {"above limit", {{0.6f}}, 1, 1, 0.5f, {}, {0}, {0}},
      {"crossed", {{0.9f, 0.1f}, {0.2f, 0.9f}}, 2, 2, 0.5f, {{0, 1}, {1, 0}}, {}, {}},
      {"one of two rows", {{0.1f, 0.9f, 0.9f}, {0.9f, 0.9f, 0.9f}}, 2, 3, 0.5f, {{0, 0}}, {1}, {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<Match> matches;
    std::vector<int> ur, uc;
    assignWithThreshold(c.cost, c.rows, c.cols, c.threshold, matches, ur, uc);
    EXPECT_EQ(matches, c.matches) << c.name;
    EXPECT_EQ(ur, c.unmatched_rows) << c.name;
    EXPECT_EQ(uc, c.unmatched_cols) << c.name;
  }
}

TEST(AssignmentTest, ThresholdedMatchesAreOptimalOnRandomRectangles) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 300; ++trial) {
    // 49 consecutive trials cover every shape from 1x1 to 7x7. As 49 is odd, a shape meets the
    // other limit on its next round.
    const int rows = 1 + trial % 7;
    const int cols = 1 + (trial / 7) % 7;
    const float limit = trial % 2 ? 0.7f : 1.25f;
    const CostMatrix cost = randomMatrix(rng, rows, cols, 1.5f);
    std::vector<Match> matches;
    std::vector<int> ur, uc;
    assignWithThreshold(cost, rows, cols, limit, matches, ur, uc);
    // With the uniqueness checks below, these counts show that no row or column is lost or
    // reported twice.
    ASSERT_EQ(matches.size() + ur.size(), static_cast<size_t>(rows));
    ASSERT_EQ(matches.size() + uc.size(), static_cast<size_t>(cols));
    double total = (ur.size() + uc.size()) * static_cast<double>(static_cast<float>(limit / 2.0));
    std::vector<char> row_seen(rows, 0), col_seen(cols, 0);
    for (const auto& [r, c] : matches) {
      // The post-increment yields the old mark, so a second use of the same row fails.
      ASSERT_FALSE(row_seen[r]++);
      ASSERT_FALSE(col_seen[c]++);
      EXPECT_LT(cost[r][c], limit);
      total += cost[r][c];
    }
    EXPECT_NEAR(total, bruteForceWithLimit(cost, rows, cols, limit), 1e-5)
        << rows << "x" << cols << " trial " << trial;
  }
}

TEST(AssignmentTest, DenseCoreIsOptimalOnRandomSquares) {
  std::mt19937 rng(99);
  // Whole costs from 0 to 4 repeat often, which exercises the equal-distance paths of the solver.
  std::uniform_int_distribution<int> coarse(0, 4);  // many ties
  std::uniform_real_distribution<double> fine(0, 100);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + trial % 7;
    std::vector<double> m(static_cast<size_t>(n) * n);
    for (auto& v : m) v = trial % 2 ? coarse(rng) : fine(rng);
    std::vector<int> x(n), y(n);
    ASSERT_EQ(lapjvDense(n, m.data(), x.data(), y.data()), 0);
    double total = 0;
    for (int i = 0; i < n; ++i) {
      ASSERT_GE(x[i], 0);
      // Holding for every i, this shows that x is a permutation and y its inverse.
      ASSERT_EQ(y[x[i]], i);
      total += m[static_cast<size_t>(i) * n + x[i]];
    }
    EXPECT_NEAR(total, bruteForceFull(m, n, n), 1e-9) << "n " << n << " trial " << trial;
  }
}

TEST(AssignmentTest, FailedCoreLeavesEverythingUnmatched) {
  std::vector<int> rows, cols;
  const auto failing = [](int, const double*, int* x, int* y) {
    // If these zeros were read back, row 0 would appear matched to column 0 instead of -1.
    x[0] = y[0] = 0;  // garbage that must not be read back
    return -1;
  };
  EXPECT_EQ(solveLapjv({{0.1f, 0.2f}}, 0.5f, rows, cols, failing), 0);
  EXPECT_EQ(rows, (std::vector<int>{-1}));
  EXPECT_EQ(cols, (std::vector<int>{-1, -1}));
}

TEST(HungarianTest, OptimalOnRandomRectangles) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(0, 1);
  for (int trial = 0; trial < 300; ++trial) {
    const int rows = 1 + trial % 7;
    const int cols = 1 + (trial / 7) % 7;
    std::vector<double> m(static_cast<size_t>(rows) * cols);
    // Every third trial sets about half the cells to 1000, so a full assignment may have to accept
    // an expensive cell; the count check below makes sure it does.
    for (auto& v : m) v = trial % 3 ? dist(rng) : (dist(rng) < 0.5 ? 1000.0 : dist(rng));
    std::vector<int> assignment;
    const double total = solveHungarian(m, rows, cols, assignment);
    ASSERT_EQ(assignment.size(), static_cast<size_t>(rows));
    std::vector<char> used(cols, 0);
    int assigned = 0;
    for (int a : assignment) {
      if (a < 0) continue;
      ASSERT_FALSE(used[a]++);
      ++assigned;
    }
    EXPECT_EQ(assigned, std::min(rows, cols));
    EXPECT_NEAR(total, bruteForceFull(m, rows, cols), 1e-9) << rows << "x" << cols;
  }
}

TEST(HungarianTest, ThreeByTwoLeavesOneRow) {
  // Four stale entries for three rows show that the old content and length are replaced.
  std::vector<int> assignment{9, 9, 9, 9};
  // The best pairs are 0.1 in row 0 and 0.2 in row 1; swapping their columns would cost 0.5 + 0.7,
  // and row 2 is dearer in both columns.
  const double total = solveHungarian({0.5, 0.1, 0.2, 0.7, 0.9, 0.9}, 3, 2, assignment);
  EXPECT_EQ(assignment, (std::vector<int>{1, 0, -1}));
  EXPECT_DOUBLE_EQ(total, 0.3);
}
