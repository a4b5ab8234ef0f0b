/*
 * Checks the box record and the Kalman filter that tracking rests on. The TrackedBox tests build
 * boxes from detection lists and from a SingleTrack and read the fields back. The filter tests
 * follow one order of calls: initiate fills mean and covariance from a measurement, predict
 * advances both in place, and update corrects them in place and returns whether it succeeded. The
 * state has eight entries, four measured values followed by their velocities, with the height at
 * index 3 scaling most of the noise.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "COMPTracker.h"
#include "KalmanFilter.h"
#include "TrackedBox.h"

using byte_track::KalmanFilter;

namespace {

KalmanFilter::Measurement box(float l, float t, float w, float h) {
  return KalmanFilter::toMeasurement(l, t, w, h);
}

}  // namespace

// A four-value detection has no score, so 0.6 is filled in. With six values the fifth is the
// score, and the sixth is dropped again by toDetection, which returns five.
TEST(TrackedBoxTest, FromDetectionUsesScoreOrDefault) {
  const TrackedBox four({1, 2, 3, 4}, 7);
  EXPECT_FLOAT_EQ(four.score, 0.6f);
  EXPECT_EQ(four.id, 7);
  EXPECT_EQ(four.state, kTrackedBoxNew);
  const TrackedBox given({1, 2, 3, 4, 0.9f, 0.9f}, 3, kTrackedBoxGiven);
  EXPECT_FLOAT_EQ(given.coordinate(4), 0.9f);
  EXPECT_FLOAT_EQ(given.coordinate(2), 3.f);
  EXPECT_EQ(given.state, kTrackedBoxGiven);
  EXPECT_EQ(given.toDetection(), (std::vector<float>{1, 2, 3, 4, 0.9f}));
}

TEST(TrackedBoxTest, CopyKeepsCompanion) {
  TrackedBox a({1, 2, 3, 4, 0.5f}, 1);
  a.companion_x1 = 10;
  a.companion_y2 = 40;
  a.companion_score = 0.7f;
  const TrackedBox b = a;
  EXPECT_FLOAT_EQ(b.companion_x1, 10.f);
  EXPECT_FLOAT_EQ(b.companion_y2, 40.f);
  EXPECT_FLOAT_EQ(b.companion_score, 0.7f);
}

// The 64-bit track id is narrowed to the box's id: 2^32 + 5 comes out as 5. The track is built
// from left, top, width and height, so y2 is 20 + 40 = 60.
TEST(TrackedBoxTest, FromTrackMapsStateAndBox) {
  byte_track::SingleTrack t(10, 20, 30, 40, 0.8f);
  EXPECT_EQ(TrackedBox(t).state, kTrackedBoxNew);
  t.start(1, (1ull << 32) + 5);
  const TrackedBox tracked(t);
  EXPECT_EQ(tracked.state, kTrackedBoxTracked);
  EXPECT_EQ(tracked.id, 5);
  EXPECT_NEAR(tracked.x1, 10, 1e-4);
  EXPECT_NEAR(tracked.y2, 60, 1e-4);
  EXPECT_FLOAT_EQ(tracked.score, 0.8f);
  t.markLost();
  EXPECT_EQ(TrackedBox(t).state, kTrackedBoxLost);
  t.markRemoved();
  EXPECT_EQ(TrackedBox(t).state, kTrackedBoxRemoved);
}

// Noise deviations scale with height, so at height 0 only the fixed aspect terms remain: 1e-2
// squared is 1e-4, and 1e-5 squared is 1e-10. Prediction adds both again and also feeds the
// velocity variance into the aspect, giving 2e-4 + 1e-10.
TEST(KalmanFilterTest, InitiateFromZeroHeightKeepsOnlyAspectNoise) {
  const KalmanFilter kf;
  KalmanFilter::Mean m;
  KalmanFilter::Covariance p;
  KalmanFilter::Measurement z;
  z << 50, 60, 1, 0;
  kf.initiate(m, p, z);
  KalmanFilter::Covariance expected = KalmanFilter::Covariance::Zero();
  expected(2, 2) = 1e-4f;
  expected(6, 6) = 1e-10f;
  EXPECT_TRUE(p.isApprox(expected));
  kf.predict(m, p);
  expected(2, 2) = 2e-4f;
  expected(6, 6) = 2e-10f;
  expected(2, 6) = expected(6, 2) = 1e-10f;
  expected(2, 2) += 1e-10f;
  EXPECT_TRUE(p.isApprox(expected, 1e-5f)) << p;
}

TEST(KalmanFilterTest, MatchesDoubleReference) {
  const KalmanFilter kf;
  KalmanFilter::Mean m;
  KalmanFilter::Covariance p;
  kf.initiate(m, p, box(100, 50, 40, 80));
  // Reference in double with an explicit inverse.
  Eigen::Matrix<double, 8, 1> md = m.cast<double>();
  Eigen::Matrix<double, 8, 8> pd = p.cast<double>();
  Eigen::Matrix<double, 8, 8> f = Eigen::Matrix<double, 8, 8>::Identity();
  for (int i = 0; i < 4; ++i) f(i, i + 4) = 1;
  Eigen::Matrix<double, 4, 8> h = Eigen::Matrix<double, 4, 8>::Zero();
  h.leftCols<4>().setIdentity();
  const double pw = 1.0 / 20, vw = 1.0 / 160;
  const float steps[][4] = {{104, 52, 40, 80}, {109, 55, 41, 82}, {113, 57, 42, 83}};
  for (const auto& s : steps) {
    kf.predict(m, p);
    // Process noise takes the height from before the prediction, so it must be read before md is
    // advanced. Measurement noise below uses the predicted height, hence the second read.
    double hh = md(3);
    Eigen::Matrix<double, 8, 1> q;
    q << pw * hh, pw * hh, 1e-2, pw * hh, vw * hh, vw * hh, 1e-5, vw * hh;
    md = f * md;
    pd = f * pd * f.transpose() + Eigen::Matrix<double, 8, 8>(q.array().square().matrix().asDiagonal());

    const KalmanFilter::Measurement z = box(s[0], s[1], s[2], s[3]);
    ASSERT_TRUE(kf.update(m, p, z));
    hh = md(3);
    Eigen::Matrix<double, 4, 1> r;
    r << pw * hh, pw * hh, 1e-1, pw * hh;
    const Eigen::Matrix<double, 4, 4> sd =
        h * pd * h.transpose() + Eigen::Matrix<double, 4, 4>(r.array().square().matrix().asDiagonal());
    const Eigen::Matrix<double, 8, 4> k = pd * h.transpose() * sd.inverse();
    md += k * (z.cast<double>() - h * md);
    pd -= k * sd * k.transpose();
  }
  // The tolerance is absolute near zero and relative for large values, since the filter runs in
  // float and the reference in double.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(m(i), md(i), 1e-3 * (1 + std::fabs(md(i)))) << i;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) EXPECT_NEAR(p(i, j), pd(i, j), 1e-3 * (1 + std::fabs(pd(i, j))));
  }
}

TEST(KalmanFilterTest, UpdateWithProjectedMeanShrinksCovarianceOnly) {
  const KalmanFilter kf;
  KalmanFilter::Mean m;
  KalmanFilter::Covariance p;
  kf.initiate(m, p, box(10, 10, 20, 40));
  kf.predict(m, p);
  KalmanFilter::Measurement projected;
  KalmanFilter::MeasurementCovariance s;
  kf.project(m, p, projected, s);
  const KalmanFilter::Mean before_mean = m;
  const KalmanFilter::Covariance before_cov = p;
  ASSERT_TRUE(kf.update(m, p, projected));
  EXPECT_TRUE(m.isApprox(before_mean));
  for (int i : {0, 1, 2, 3, 4, 5, 7}) EXPECT_LT(p(i, i), before_cov(i, i)) << i;
  // The aspect velocity variance may stay equal: its reduction is about (1e-10)^2 / 1e-2 = 1e-18,
  // too small to change a float near 2e-10.
  EXPECT_LE(p(6, 6), before_cov(6, 6));
}

// Zero height and zero covariance leave a singular innovation covariance, and the measurement
// holds a NaN. The return value is left open; what counts is that neither reaches the state.
TEST(KalmanFilterTest, DegenerateUpdateLeavesStateFinite) {
  const KalmanFilter kf;
  KalmanFilter::Mean m = KalmanFilter::Mean::Zero();
  KalmanFilter::Covariance p = KalmanFilter::Covariance::Zero();
  KalmanFilter::Measurement z;
  z << 1, 1, std::nanf(""), 0;
  kf.update(m, p, z);
  EXPECT_TRUE(m.allFinite());
  EXPECT_TRUE(p.allFinite());
}
