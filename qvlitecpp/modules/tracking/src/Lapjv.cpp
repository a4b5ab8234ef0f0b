// Dense Jonker-Volgenant: column reduction with reduction transfer, two passes of augmenting
// row reduction, then shortest augmenting paths for the rows still free.
#include <new>
#include <stdexcept>
#include <vector>

#include "Assignment.h"

namespace byte_track {
namespace {

// Starting value for the minimum searches: a cost or reduced cost takes part only when it is below
// this.
constexpr double kLarge = 1000000;

// A view of an n x n matrix stored row by row. It does not own the values, so the caller's buffer
// must outlive it.
struct Dense {
  int n;
  const double* cost;
  double at(int i, int j) const { return cost[static_cast<size_t>(i) * n + j]; }
};

// Column reduction: every column goes to its cheapest row; a row that is the cheapest of
// several columns keeps the last one scanned and loses its reduction transfer.
int columnReduction(const Dense& d, std::vector<int>& free_rows, int* x, int* y,
                    std::vector<double>& v) {
  const int n = d.n;
  for (int i = 0; i < n; ++i) {
    x[i] = -1;
    y[i] = -1;
    v[i] = kLarge;
  }
  std::vector<int> cheapest(n, 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double c = d.at(i, j);
      // The strict comparison lets the lowest row index win a tie.
      if (c < v[j]) {
        v[j] = c;
        cheapest[j] = i;
      }
    }
  }
  std::vector<char> unique(n, 1);
  // Going down from the last column, a row that is cheapest for several columns gets the
  // highest-numbered one; the others stay unassigned for the later steps.
  for (int j = n - 1; j >= 0; --j) {
    const int i = cheapest[j];
    if (x[i] < 0) {
      x[i] = j;
      y[j] = i;
    } else {
      unique[i] = 0;
    }
  }
  int n_free = 0;
  for (int i = 0; i < n; ++i) {
    if (x[i] < 0) {
      free_rows[n_free++] = i;
    } else if (unique[i]) {
      const int j = x[i];
      // The row's reduced cost at its own column is 0 here. Lowering v[j] by the smallest reduced
      // cost elsewhere makes the two equal, the most it can drop with j still a cheapest choice.
      // For a row {1, 4} with v = {1, 2}, min is 2 and v[0] becomes -1, so both reduced costs are
      // 2.
      double min = kLarge;
      for (int j2 = 0; j2 < n; ++j2) {
        if (j2 == j) continue;
        const double c = d.at(i, j2) - v[j2];
        if (c < min) min = c;
      }
      v[j] -= min;
    }
  }
  return n_free;
}

// Gives each free row its cheapest column by reduced cost, pushing out the previous owner, and
// returns how many rows are still free. Those rows are written to the front of free_rows; new_free
// never passes current, so no unread entry is overwritten.
int augmentingRowReduction(const Dense& d, int n_free, std::vector<int>& free_rows, int* x,
                           int* y, std::vector<double>& v) {
  const int n = d.n;
  int current = 0;
  int new_free = 0;
  long long rr_count = 0;
  while (current < n_free) {
    ++rr_count;
    const int free_i = free_rows[current++];
    int j1 = 0;
    double v1 = d.at(free_i, 0) - v[0];
    int j2 = -1;
    double v2 = kLarge;
    for (int j = 1; j < n; ++j) {
      const double c = d.at(free_i, j) - v[j];
      // After the loop v1 and v2 are the smallest and second smallest reduced costs. For 3, 1, 4
      // that is v1 = 1 in column 1 and v2 = 3 in column 0, so v[1] drops by 2 and the row finds
      // both columns equally good.
      if (c < v2) {
        if (c >= v1) {
          v2 = c;
          j2 = j;
        } else {
          v2 = v1;
          v1 = c;
          j2 = j1;
          j1 = j;
        }
      }
    }
    int i0 = y[j1];
    const double v1_new = v[j1] - (v2 - v1);
    // Compared after the subtraction, so a gap too small to change the stored price counts as a
    // tie.
    const bool v1_lowers = v1_new < v[j1];
    // Limits the work: once the count reaches current * n, prices are no longer lowered and a
    // displaced row waits for the next pass. Without it, tiny price drops could keep rows
    // displacing each other for very long.
    if (rr_count < static_cast<long long>(current) * n) {
      if (v1_lowers) {
        // On a tie with an owned column the second one is just as cheap and may be unowned, so it
        // is taken instead.
        v[j1] = v1_new;
      } else if (i0 >= 0 && j2 >= 0) {
        j1 = j2;
        i0 = y[j2];
      }
      if (i0 >= 0) {
        if (v1_lowers) {
          // The price dropped, so the displaced row is retried at once in the slot just consumed.
          free_rows[--current] = i0;
        } else {
          free_rows[new_free++] = i0;
        }
      }
    } else if (i0 >= 0) {
      free_rows[new_free++] = i0;
    }
    if (i0 >= 0) x[i0] = -1;
    x[free_i] = j1;
    y[j1] = free_i;
  }
  return new_free;
}

// Moves the columns of minimal distance to the front of the unscanned part; returns the new end.
int findMinimal(int n, int lo, const std::vector<double>& dist, std::vector<int>& cols) {
  // cols[lo..hi) holds the minima found so far, and a strictly smaller distance restarts that
  // range. For distances 4, 2, 2, 5 with lo = 0, cols becomes 1, 2, 0, 3 and the result is 2.
  int hi = lo + 1;
  double mind = dist[cols[lo]];
  for (int k = hi; k < n; ++k) {
    const int j = cols[k];
    if (dist[j] <= mind) {
      if (dist[j] < mind) {
        hi = lo;
        mind = dist[j];
      }
      cols[k] = cols[hi];
      cols[hi++] = j;
    }
  }
  return hi;
}

// Takes each column in cols[lo..hi), goes to the row that owns it and shortens the distances of
// columns from hi on. Returns an unassigned column reached at the current minimum, or -1 once the
// range is used up.
int scan(const Dense& d, int& lo_ref, int& hi_ref, std::vector<double>& dist,
         std::vector<int>& cols, std::vector<int>& pred, const int* y,
         const std::vector<double>& v) {
  const int n = d.n;
  int lo = lo_ref;
  int hi = hi_ref;
  while (lo != hi) {
    int j = cols[lo++];
    const int i = y[j];
    const double mind = dist[j];
    const double h = d.at(i, j) - v[j] - mind;
    for (int k = hi; k < n; ++k) {
      j = cols[k];
      const double reduced = d.at(i, j) - v[j] - h;
      if (reduced < dist[j]) {
        dist[j] = reduced;
        pred[j] = i;
        if (reduced == mind) {
          // Returns without writing lo_ref and hi_ref back, so findPath() still has lo at the
          // start of the current minimum group and reads the right distance from it.
          if (y[j] < 0) return j;
          cols[k] = cols[hi];
          cols[hi++] = j;
        }
      }
    }
  }
  lo_ref = lo;
  hi_ref = hi;
  return -1;
}

// Dijkstra-style search from a free row to the nearest unassigned column. cols is split into
// finished columns before lo, columns to scan up to hi, and the rest; pred records the row each
// column was reached from.
int findPath(const Dense& d, int start_i, const int* y, std::vector<double>& v,
             std::vector<int>& pred) {
  const int n = d.n;
  int lo = 0;
  int hi = 0;
  int final_j = -1;
  int n_ready = 0;
  std::vector<int> cols(n);
  std::vector<double> dist(n);
  for (int j = 0; j < n; ++j) {
    cols[j] = j;
    pred[j] = start_i;
    dist[j] = d.at(start_i, j) - v[j];
  }
  while (final_j == -1) {
    if (lo == hi) {
      n_ready = lo;
      hi = findMinimal(n, lo, dist, cols);
      for (int k = lo; k < hi; ++k) {
        const int j = cols[k];
        if (y[j] < 0) final_j = j;
      }
    }
    if (final_j == -1) final_j = scan(d, lo, hi, dist, cols, pred, y, v);
  }
  const double mind = dist[cols[lo]];
  // Only columns finished before the last minimum group change price. Their distance is at most
  // mind, so prices go down or stay, which keeps existing assignments optimal once the path is
  // flipped.
  for (int k = 0; k < n_ready; ++k) {
    const int j = cols[k];
    v[j] += dist[j] - mind;
  }
  return final_j;
}

void augment(const Dense& d, int n_free, const std::vector<int>& free_rows, int* x, int* y,
             std::vector<double>& v) {
  const int n = d.n;
  std::vector<int> pred(n);
  for (int f = 0; f < n_free; ++f) {
    const int free_i = free_rows[f];
    int i = -1;
    int k = 0;
    int j = findPath(d, free_i, y, v, pred);
    if (j < 0) throw std::runtime_error("Error occured in _ca_dense(): j < 0");
    if (j >= n) throw std::runtime_error("Error occured in _ca_dense(): j >= n");
    // Walks back from the unassigned column. Each row takes column j, and the swap hands back the
    // column it held before, which the preceding row takes next; the walk ends at the free row,
    // which held none.
    while (i != free_i) {
      i = pred[j];
      y[j] = i;
      std::swap(j, x[i]);
      if (++k >= n) throw std::runtime_error("Error occured in _ca_dense(): k >= n");
    }
  }
}

}  // namespace

// x[i] receives the column of row i and y[j] the row of column j; both need room for n entries.
// The cheap reduction passes run first so that few rows, or none, need a path search.
int lapjvDense(int n, const double* cost, int* x, int* y) {
  if (n <= 0) return 0;
  const Dense d{n, cost};
  std::vector<int> free_rows;
  std::vector<double> v;
  try {
    free_rows.resize(n);
    v.resize(n);
  } catch (const std::bad_alloc&) {
    // solveLapjv() reads a nonzero result as nothing matched.
    return -1;
  }
  int n_free = columnReduction(d, free_rows, x, y, v);
  for (int pass = 0; n_free > 0 && pass < 2; ++pass) {
    n_free = augmentingRowReduction(d, n_free, free_rows, x, y, v);
  }
  if (n_free > 0) augment(d, n_free, free_rows, x, y, v);
  return 0;
}

double solveLapjv(const CostMatrix& cost, float cost_limit, std::vector<int>& row_solution,
                  std::vector<int>& column_solution, const LapjvCore& core) {
  const int r = static_cast<int>(cost.size());
  const int c = r > 0 ? static_cast<int>(cost[0].size()) : 0;
  row_solution.assign(r, -1);
  column_solution.assign(c, -1);
  const int n = r + c;
  if (n == 0) return 0;
  // An unmatched row and an unmatched column cost half the limit each, so a pair is worth making
  // only below the full limit. At limit 0.5, a lone cost of 0.6 loses to 0.25 + 0.25, while 0.3
  // wins.
  const float half = static_cast<float>(cost_limit / 2.0);
  std::vector<double> extended(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      float value = half;
      if (i < r && j < c) {
        value = cost[i][j];
      } else if (i >= r && j >= c) {
        // Padding rows and columns left over pair up for free, so the square matrix can be filled
        // completely.
        value = 0.f;
      }
      extended[static_cast<size_t>(i) * n + j] = value;
    }
  }
  std::vector<int> x(n, -1);
  std::vector<int> y(n, -1);
  // Both solutions still hold -1 here, so a failed core leaves everything unmatched.
  if (core(n, extended.data(), x.data(), y.data()) != 0) return 0;
  double total = 0;
  for (int i = 0; i < r; ++i) {
    // Columns from c on are padding, so landing there means the row stays alone. The total counts
    // real pairs only, without the half-limit charges.
    row_solution[i] = x[i] >= c ? -1 : x[i];
    if (row_solution[i] >= 0) total += extended[static_cast<size_t>(i) * n + row_solution[i]];
  }
  for (int j = 0; j < c; ++j) column_solution[j] = y[j] >= r ? -1 : y[j];
  return total;
}

// Appends to the three output lists without clearing them.
void assignWithThreshold(const CostMatrix& cost, int rows, int columns, float threshold,
                         std::vector<Match>& matches, std::vector<int>& unmatched_rows,
                         std::vector<int>& unmatched_columns) {
  // An empty matrix cannot tell how many columns there were, so the counts come from the
  // arguments; otherwise the sizes come from the matrix itself.
  if (cost.empty()) {
    for (int i = 0; i < rows; ++i) unmatched_rows.push_back(i);
    for (int j = 0; j < columns; ++j) unmatched_columns.push_back(j);
    return;
  }
  std::vector<int> row_solution;
  std::vector<int> column_solution;
  solveLapjv(cost, threshold, row_solution, column_solution);
  for (size_t i = 0; i < row_solution.size(); ++i) {
    if (row_solution[i] >= 0) {
      matches.emplace_back(static_cast<int>(i), row_solution[i]);
    } else {
      unmatched_rows.push_back(static_cast<int>(i));
    }
  }
  for (size_t j = 0; j < column_solution.size(); ++j) {
    if (column_solution[j] < 0) unmatched_columns.push_back(static_cast<int>(j));
  }
}

}  // namespace byte_track
