#pragma once
// Rectangular assignment solvers used by the tracker. Pure functions: no state between calls,
// safe to call from any number of threads at once.

#include <functional>
#include <utility>
#include <vector>

namespace byte_track {

using CostMatrix = std::vector<std::vector<float>>;
using Match = std::pair<int, int>;

// The dense Jonker-Volgenant core on an n x n matrix (row-major, n * n values). Fills x (the
// column of every row) and y (the row of every column). Returns 0 on success and -1 when its
// working memory cannot be obtained; throws std::runtime_error on an inconsistent augmenting
// path.
int lapjvDense(int n, const double* cost, int* x, int* y);

using LapjvCore = std::function<int(int, const double*, int*, int*)>;

// Extends the r x c matrix to (r + c)^2 with limit / 2 for leaving a row or column
// unmatched, solves it and returns the total cost of the real pairs. When the core fails,
// every row and column is left unmatched (-1) and the total is 0.
double solveLapjv(const CostMatrix& cost, float cost_limit, std::vector<int>& row_solution,
                  std::vector<int>& column_solution, const LapjvCore& core = lapjvDense);

// Pairs whose cost reaches the threshold stay unmatched. The counts are passed separately
// because an empty matrix carries no dimensions.
void assignWithThreshold(const CostMatrix& cost, int rows, int columns, float threshold,
                         std::vector<Match>& matches, std::vector<int>& unmatched_rows,
                         std::vector<int>& unmatched_columns);

// Munkres' method on a rows x columns matrix (row-major). Fills one entry per row: the
// assigned column or -1. Returns the total cost of the assigned cells.
double solveHungarian(const std::vector<double>& matrix, int rows, int columns,
                      std::vector<int>& assignment);

}  // namespace byte_track
