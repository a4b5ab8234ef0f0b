#pragma once
// KalmanFilter: the constant-velocity filter over (cx, cy, aspect, height) that every track
// carries. The mean and covariance belong to the caller; the filter only holds its noise
// weights and fixed matrices. A plain value: no locks, no allocation.

#include <Eigen/Core>

namespace byte_track {

class KalmanFilter {
 public:
  using Mean = Eigen::Matrix<float, 8, 1>;
  using Covariance = Eigen::Matrix<float, 8, 8>;
  using Measurement = Eigen::Matrix<float, 4, 1>;
  using MeasurementCovariance = Eigen::Matrix<float, 4, 4>;

  KalmanFilter(float position_weight = 1.f / 20, float velocity_weight = 1.f / 160);

  void initiate(Mean& mean, Covariance& covariance, const Measurement& z) const;
  void predict(Mean& mean, Covariance& covariance) const;
  void project(const Mean& mean, const Covariance& covariance, Measurement& projected_mean,
               MeasurementCovariance& projected_covariance) const;
  // Returns false, and leaves mean and covariance untouched, when the innovation covariance is
  // not positive definite (a degenerate box).
  bool update(Mean& mean, Covariance& covariance, const Measurement& z) const;

  // (left, top, width, height) <-> (cx, cy, aspect, height).
  static Measurement toMeasurement(float left, float top, float width, float height);
  static void toBox(const Mean& mean, float box_tlwh[4]);

 private:
  float position_weight_;
  float velocity_weight_;
  Eigen::Matrix<float, 8, 8> motion_;
  Eigen::Matrix<float, 4, 8> observation_;
};

}  // namespace byte_track
