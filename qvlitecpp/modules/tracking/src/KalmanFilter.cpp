/*
 * Tracks a box as an eight-element state, four measured values followed by their per-frame
 * velocities. A track's state is set up by initiate() from its first measurement, then moved on by
 * predict() and corrected by update(), which calls project() to compare state and measurement in
 * the same four values. Noise grows with the box height, so large boxes may move by more pixels.
 */
#include "KalmanFilter.h"

#include <Eigen/Cholesky>

namespace byte_track {

KalmanFilter::KalmanFilter(float position_weight, float velocity_weight)
    : position_weight_(position_weight), velocity_weight_(velocity_weight) {
  motion_.setIdentity();
  // One step adds each velocity to its value, so the time unit is one predict() call.
  for (int i = 0; i < 4; ++i) motion_(i, i + 4) = 1.f;
  observation_.setZero();
  observation_.leftCols<4>().setIdentity();
}

void KalmanFilter::initiate(Mean& mean, Covariance& covariance, const Measurement& z) const {
  mean.head<4>() = z;
  mean.tail<4>().setZero();
  const float h = z(3);
  // With the default weights and a height of 100, p is 10 and v is 6.25, giving variances of 100
  // and about 39.
  const float p = 2 * position_weight_ * h;
  const float v = 10 * velocity_weight_ * h;
  Mean std;
  std << p, p, 1e-2f, p, v, v, 1e-5f, v;
  covariance = std.array().square().matrix().asDiagonal();
}

void KalmanFilter::predict(Mean& mean, Covariance& covariance) const {
  // The height is read before the mean moves on, so the noise follows the previous state.
  const float h = mean(3);
  const float p = position_weight_ * h;
  const float v = velocity_weight_ * h;
  Mean std;
  std << p, p, 1e-2f, p, v, v, 1e-5f, v;
  const Covariance motion_cov = std.array().square().matrix().asDiagonal();
  mean = motion_ * mean;
  covariance = motion_ * covariance * motion_.transpose() + motion_cov;
}

void KalmanFilter::project(const Mean& mean, const Covariance& covariance,
                           Measurement& projected_mean,
                           MeasurementCovariance& projected_covariance) const {
  const float h = mean(3);
  const float p = position_weight_ * h;
  Measurement std;
  std << p, p, 1e-1f, p;
  const MeasurementCovariance innovation_cov = std.array().square().matrix().asDiagonal();
  projected_mean = observation_ * mean;
  projected_covariance = observation_ * covariance * observation_.transpose() + innovation_cov;
}

bool KalmanFilter::update(Mean& mean, Covariance& covariance, const Measurement& z) const {
  Measurement projected_mean;
  MeasurementCovariance s;
  project(mean, covariance, projected_mean, s);
  // The gain is P H^T S^-1. As S is symmetric, solving S X = H P and transposing X gives it
  // without inverting S.
  const Eigen::Matrix<float, 4, 8> b = (covariance * observation_.transpose()).transpose();
  const Eigen::LLT<MeasurementCovariance> llt(s);
  if (llt.info() != Eigen::Success) return false;
  const Eigen::Matrix<float, 8, 4> gain = llt.solve(b).transpose();
  const Measurement innovation = z - projected_mean;
  const Mean new_mean = mean + gain * innovation;
  const Covariance new_cov = covariance - gain * s * gain.transpose();
  // Results stay in locals until they prove finite, so an overflow or NaN cannot reach the
  // caller's state.
  if (!new_mean.allFinite() || !new_cov.allFinite()) return false;
  mean = new_mean;
  covariance = new_cov;
  return true;
}

KalmanFilter::Measurement KalmanFilter::toMeasurement(float left, float top, float width,
                                                       float height) {
  // The height must not be zero, since the aspect divides by it.
  Measurement z;
  z << left + width / 2, top + height / 2, width / height, height;
  return z;
}

void KalmanFilter::toBox(const Mean& mean, float box_tlwh[4]) {
  // A mean starting 50, 60, 0.5, 40 gives width 20, left 40 and top 40.
  const float w = mean(2) * mean(3);
  const float h = mean(3);
  box_tlwh[0] = mean(0) - w / 2;
  box_tlwh[1] = mean(1) - h / 2;
  box_tlwh[2] = w;
  box_tlwh[3] = h;
}

}  // namespace byte_track
