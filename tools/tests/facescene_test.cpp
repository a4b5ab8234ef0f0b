// The real-face scene: truth follows the motion, entries and exits; the pixels show the
// photo where the truth says and the untouched background elsewhere.
#include "FaceScene.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace vantra::faces {
namespace {

TEST(FaceScene, TruthFollowsMotionEntryAndExit) {
  SceneSpec spec;
  spec.actors = {
      // 1 s..3 s, moving right
      Actor{.face_px = 60, .start = {100, 200}, .velocity_px_s = {300, 0}, .enter_s = 1.0, .leave_s = 3.0},
      // walks in from the left
      Actor{.face_px = 120, .start = {-40, 400}, .velocity_px_s = {200, 0}},
  };
  const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);

  struct Case {
    int frame;
    size_t faces;
    float walker_x;     // face centre of actor 0, when present
    bool second_whole;  // actor 1 entirely inside the frame
  };
  const Case cases[] = {
      {0, 1, 0.0f, false},      // only the second, half outside
      {29, 1, 0.0f, true},      // just before the first enters
      {30, 2, 100.0f, true},    // the first enters; the second is inside by now
      {60, 2, 400.0f, true},    // one second later: 300 px further
      {89, 2, 690.0f, true},
      {90, 1, 0.0f, true},      // gone at leave_s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const auto truth = scene.Truth(c.frame);
    ASSERT_EQ(truth.size(), c.faces);
    if (c.faces == 2) {
      EXPECT_EQ(truth[0].actor, 0);
      EXPECT_NEAR(truth[0].face.x + truth[0].face.width / 2, c.walker_x, 1.0f);
      EXPECT_NEAR(truth[0].face.y + truth[0].face.height / 2, 200.0f, 1.0f);
      EXPECT_FLOAT_EQ(truth[0].face.width, 60.0f);
    }
    EXPECT_EQ(truth.back().actor, 1);
    EXPECT_EQ(truth.back().whole, c.second_whole);
  }
}

TEST(FaceScene, PixelsShowTheFaceWhereTheTruthSaysAndBackgroundElsewhere) {
  SceneSpec spec;
  spec.actors = {Actor{.face_px = 100, .start = {400, 300}, .enter_s = 1.0}};
  const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);
  cv::Mat empty, with_face;
  scene.RenderBGR(0, empty);
  scene.RenderBGR(60, with_face);
  ASSERT_EQ(with_face.size(), cv::Size(1280, 720));
  ASSERT_EQ(with_face.type(), CV_8UC3);

  const cv::Rect face(scene.Truth(60).at(0).face);
  cv::Mat diff;
  cv::absdiff(empty, with_face, diff);
  cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
  // The face region is changed almost everywhere; far from the sprite nothing is.
  EXPECT_GT(cv::countNonZero(diff(face) > 8), face.area() * 9 / 10);
  EXPECT_EQ(cv::countNonZero(diff(cv::Rect(800, 0, 480, 720))), 0);
  // Skin: the face centre is warmer (more red than blue) than the grey-blue background.
  const cv::Vec3b skin = with_face.at<cv::Vec3b>(face.y + face.height / 2, face.x + face.width / 2);
  EXPECT_GT(skin[2], skin[0] + 20);
}

TEST(FaceScene, WarmProbeFindsTheFaceOnThePlainBackdrop) {
  SceneSpec spec;
  spec.textured = false;
  spec.actors = {Actor{.face_px = 90, .start = {300, 360}}};
  const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);
  cv::Mat frame;
  scene.RenderBGR(0, frame);
  const cv::Rect2f face = scene.Truth(0).at(0).face;
  cv::Point2f centroid(-1, -1);
  EXPECT_GT(WarmShare(frame, cv::Rect(face), centroid), 0.5);
  EXPECT_NEAR(centroid.x, face.x + face.width / 2, face.width * 0.1f);
  cv::Point2f untouched(-1, -1);
  EXPECT_EQ(WarmShare(frame, cv::Rect(640, 0, 640, 720), untouched), 0.0);
  EXPECT_EQ(untouched, cv::Point2f(-1, -1));
  EXPECT_EQ(WarmShare(frame, cv::Rect(2000, 0, 10, 10), untouched), 0.0);  // outside the picture
}

TEST(FaceScene, Nv12MatchesTheBgrFrame) {
  const FaceScene scene(FaceScene::DefaultPhotoPath(), FaceScene::Demo());
  cv::Mat bgr, i420;
  std::vector<uint8_t> nv12;
  scene.RenderBGR(45, bgr);
  scene.RenderNV12(45, nv12);
  ASSERT_EQ(nv12.size(), 1280u * 720u * 3u / 2u);
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const uint8_t* ref = i420.ptr<uint8_t>();
  EXPECT_TRUE(std::equal(ref, ref + 1280 * 720, nv12.begin()));
  const size_t quarter = 1280 * 720 / 4;
  for (size_t i : {size_t{0}, quarter / 3, quarter - 1}) {
    EXPECT_EQ(nv12[1280 * 720 + 2 * i], ref[1280 * 720 + i]);                // U
    EXPECT_EQ(nv12[1280 * 720 + 2 * i + 1], ref[1280 * 720 + quarter + i]);  // V
  }
}

// People not facing the camera: the head box sits on the hair, mirrored or not, and is 1.35
// face boxes high like a frontal one.
TEST(FaceScene, HeadsOfPeopleSeenFromTheSideAndBehindLieOnTheirHair) {
  for (const Person person : {Person::kProfile, Person::kBack}) {
    for (const bool mirrored : {false, true}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(person) << (mirrored ? " mirrored" : ""));
      SceneSpec spec;
      spec.textured = false;
      spec.actors = {Actor{.face_px = 80, .person = person, .start = {640, 300}, .mirrored = mirrored}};
      const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);
      const auto truth = scene.Truth(0);
      ASSERT_EQ(truth.size(), 1u);
      const cv::Rect2f head = truth[0].head;
      EXPECT_NEAR(head.height, 1.35f * 80.0f, 1.0f);
      EXPECT_TRUE(truth[0].whole);
      cv::Mat bgr, grey;
      scene.RenderBGR(0, bgr);
      cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
      // Dark hair fills the top third of the head box; beside the head, one head width
      // away on either side, lies no more of it than a little collar or coat.
      auto dark_share = [&](float dx) {
        const cv::Rect top(cv::Rect2f(head.x + dx, head.y, head.width, head.height / 3));
        cv::Mat dark = grey(top) < 60;
        return cv::countNonZero(dark) / static_cast<double>(top.area());
      };
      EXPECT_GT(dark_share(0), 0.4);
      EXPECT_LT(dark_share(-head.width), 0.2);
      EXPECT_LT(dark_share(head.width), 0.2);
    }
  }
}

TEST(FaceScene, RefusesWhatItCannotRender) {
  SceneSpec odd;
  odd.size = {1281, 720};
  SceneSpec tiny_face;
  tiny_face.actors = {Actor{.face_px = 4}};
  EXPECT_THROW(FaceScene("/nonexistent/astronaut.png", SceneSpec{}), std::runtime_error);
  EXPECT_THROW(FaceScene(FaceScene::DefaultPhotoPath(), odd), std::runtime_error);
  EXPECT_THROW(FaceScene(FaceScene::DefaultPhotoPath(), tiny_face), std::runtime_error);
}

}  // namespace
}  // namespace vantra::faces
