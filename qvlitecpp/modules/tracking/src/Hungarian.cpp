// Munkres' method for rectangular matrices: star a maximal set of independent zeros, cover
// their columns, and prime/augment/adjust until as many columns are covered as the smaller
// side has lines.
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "Assignment.h"

namespace byte_track {
namespace {

// One object solves one matrix: the constructor copies it, solve() reduces the copy and reads the
// answer off the stars. Between steps a star or prime sits on a zero of dist_, and no row or
// column holds two stars, which is what makes the stars a valid assignment.
class Munkres {
 public:
  // `matrix` is read row by row and needs rows * columns values. Both counts must be positive,
  // since solve() reads row 0 and column 0 without checking.
  Munkres(const std::vector<double>& matrix, int rows, int columns)
      : rows_(rows),
        columns_(columns),
        dist_(static_cast<size_t>(rows) * columns),
        star_(dist_.size(), 0),
        new_star_(dist_.size(), 0),
        prime_(dist_.size(), 0),
        covered_rows_(rows, 0),
        covered_columns_(columns, 0) {
    // Column by column, as the classic formulation keeps it.
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) at(dist_, r, c) = matrix[static_cast<size_t>(r) * columns + c];
    }
  }

  void solve(std::vector<int>& assignment) {
    // The minimum is taken along the side whose lines all get matched. Each row is then used once,
    // so lowering a whole row shifts every full assignment equally and leaves the cheapest one
    // unchanged.
    if (rows_ <= columns_) {
      min_dim_ = rows_;
      for (int r = 0; r < rows_; ++r) {
        double min = at(dist_, r, 0);
        for (int c = 1; c < columns_; ++c) min = std::min(min, at(dist_, r, c));
        for (int c = 0; c < columns_; ++c) at(dist_, r, c) -= min;
      }
      for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
          // covered_columns_ only marks columns that already hold a star here;
          // coverStarredColumns() computes it afresh.
          if (isZero(at(dist_, r, c)) && !covered_columns_[c]) {
            at(star_, r, c) = 1;
            covered_columns_[c] = 1;
            break;
          }
        }
      }
    } else {
      // Costs {0.5, 0.1}, {0.2, 0.7}, {0.9, 0.9} have column minima 0.2 and 0.1. The zeros at (1,
      // 0) and (0, 1) are starred at once, both columns are covered, and row 2 ends as -1.
      min_dim_ = columns_;
      for (int c = 0; c < columns_; ++c) {
        double min = at(dist_, 0, c);
        for (int r = 1; r < rows_; ++r) min = std::min(min, at(dist_, r, c));
        for (int r = 0; r < rows_; ++r) at(dist_, r, c) -= min;
      }
      for (int c = 0; c < columns_; ++c) {
        for (int r = 0; r < rows_; ++r) {
          if (isZero(at(dist_, r, c)) && !covered_rows_[r]) {
            at(star_, r, c) = 1;
            covered_columns_[c] = 1;
            covered_rows_[r] = 1;
            break;
          }
        }
      }
      // These marks only kept two stars out of one row. primeZeros() takes a covered row as one
      // that already holds a prime, so it must start with none covered.
      std::fill(covered_rows_.begin(), covered_rows_.end(), 0);
    }
    coverStarredColumns();
    assignment.assign(rows_, -1);
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) {
        if (at(star_, r, c)) {
          assignment[r] = c;
          break;
        }
      }
    }
  }

 private:
  // Repeated additions and subtractions leave rounding residue, so an exact comparison could miss
  // a zero.
  static bool isZero(double v) { return std::fabs(v) < DBL_EPSILON; }
  template <typename T>
  T& at(std::vector<T>& m, int r, int c) {
    return m[static_cast<size_t>(c) * rows_ + r];
  }

  // Step 4: cover the starred columns; done when enough are covered.
  void coverStarredColumns() {
    for (;;) {
      int covered = 0;
      for (int c = 0; c < columns_; ++c) {
        covered_columns_[c] = 0;
        for (int r = 0; r < rows_; ++r) {
          if (at(star_, r, c)) {
            covered_columns_[c] = 1;
            break;
          }
        }
        covered += covered_columns_[c];
      }
      // A primeZeros() call adds exactly one star, so at most min_dim_ calls are needed.
      if (covered == min_dim_) return;
      primeZeros();
    }
  }

  // Steps 5 and 7: prime uncovered zeros until one has no star in its row, then augment.
  void primeZeros() {
    for (;;) {
      bool found = false;
      for (int c = 0; c < columns_ && !found; ++c) {
        if (covered_columns_[c]) continue;
        for (int r = 0; r < rows_; ++r) {
          if (covered_rows_[r] || !isZero(at(dist_, r, c))) continue;
          at(prime_, r, c) = 1;
          int star_column = -1;
          for (int c2 = 0; c2 < columns_; ++c2) {
            if (at(star_, r, c2)) {
              star_column = c2;
              break;
            }
          }
          if (star_column < 0) {
            augmentPath(r, c);
            return;
          }
          // Covering the row hides its star, and uncovering the star's column exposes the other
          // zeros there. The cover has changed, so the search restarts at column 0.
          covered_rows_[r] = 1;
          covered_columns_[star_column] = 0;
          found = true;
          break;
        }
      }
      if (!found) adjust();
    }
  }

  // Step 6: flip stars along the alternating path that starts at the primed zero (r, c).
  void augmentPath(int row, int column) {
    // The walk reads the old stars while changes go to the copy; flipping in place would let a
    // star just set be found as the next one on the path.
    new_star_ = star_;
    at(new_star_, row, column) = 1;
    int star_column = column;
    for (;;) {
      int star_row = -1;
      for (int r = 0; r < rows_; ++r) {
        if (at(star_, r, star_column)) {
          star_row = r;
          break;
        }
      }
      if (star_row < 0) break;
      at(new_star_, star_row, star_column) = 0;
      int prime_column = -1;
      for (int c = 0; c < columns_; ++c) {
        // The column of this star was uncovered only because a zero in its row was primed, so a
        // prime is there to find.
        if (at(prime_, star_row, c)) {
          prime_column = c;
          break;
        }
      }
      at(new_star_, star_row, prime_column) = 1;
      star_column = prime_column;
    }
    star_ = new_star_;
    std::fill(prime_.begin(), prime_.end(), 0);
    std::fill(covered_rows_.begin(), covered_rows_.end(), 0);
  }

  // Step 7: add the smallest uncovered value to covered rows and take it from uncovered columns.
  void adjust() {
    double h = std::numeric_limits<double>::max();
    for (int r = 0; r < rows_; ++r) {
      if (covered_rows_[r]) continue;
      for (int c = 0; c < columns_; ++c) {
        if (!covered_columns_[c]) h = std::min(h, at(dist_, r, c));
      }
    }
    // Stars and primes get either no change or +h and -h, so they stay zero, while the smallest
    // uncovered entry becomes zero. With {0, 1}, {0, 3} and column 0 covered, h is 1 and the
    // matrix becomes {0, 0}, {0, 2}.
    for (int r = 0; r < rows_; ++r) {
      if (!covered_rows_[r]) continue;
      for (int c = 0; c < columns_; ++c) at(dist_, r, c) += h;
    }
    for (int c = 0; c < columns_; ++c) {
      if (covered_columns_[c]) continue;
      for (int r = 0; r < rows_; ++r) at(dist_, r, c) -= h;
    }
  }

  int rows_;
  int columns_;
  int min_dim_ = 0;
  std::vector<double> dist_;
  std::vector<char> star_;
  std::vector<char> new_star_;
  std::vector<char> prime_;
  std::vector<char> covered_rows_;
  std::vector<char> covered_columns_;
};

}  // namespace

double solveHungarian(const std::vector<double>& matrix, int rows, int columns,
                      std::vector<int>& assignment) {
  assignment.clear();
  if (rows <= 0) return 0;
  if (columns <= 0) {
    assignment.assign(rows, -1);
    return 0;
  }
  Munkres munkres(matrix, rows, columns);
  munkres.solve(assignment);
  // The sum uses the caller's matrix because the copy inside Munkres has been reduced.
  double total = 0;
  for (int r = 0; r < rows; ++r) {
    if (assignment[r] >= 0) total += matrix[static_cast<size_t>(r) * columns + assignment[r]];
  }
  return total;
}

}  // namespace byte_track
