// The vision library on real faces, through its C interface only: generated NV12 scenes
// of real faces pushed into sessions made from the default configuration (the real head
// model), tracks checked against the scene's truth, framed tiles checked by pixel probes.
//
// The tracking session is a static one: static_Track runs the tracking stage's iteration
// for every pushed frame on this thread, so the frames the detection rate selects are all
// processed and the result does not depend on timing.
#include "FaceScene.h"
#include "vantraplus.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantra::faces {
namespace {

constexpr int kFps = 30;

class Session {
 public:
  Session() { EXPECT_EQ(HumanTracker_static_Init(&handle_, "config.json"), 0); }
  ~Session() { HumanTracker_static_Release(&handle_); }
  int64_t handle() const { return handle_; }
  int32_t Set(const char* key, const char* value) { return HumanTracker_static_SetAttr(handle_, key, value); }

 private:
  int64_t handle_ = -1;
};

struct Box {
  int32_t id;
  cv::Rect2f rect;
};

std::vector<Box> Track(const Session& s, std::vector<uint8_t>& nv12, int index, cv::Size size) {
  TrackerImage in{0, index, 3, size.width, size.height * 3 / 2, 1, size.width, nv12.data()};
  HumanTrackerBox* boxes = nullptr;
  int32_t count = 0;
  EXPECT_EQ(HumanTracker_static_Track(s.handle(), &in, &boxes, &count), 0);
  std::vector<Box> out;
  for (int32_t i = 0; i < count; ++i)
    out.push_back({boxes[i].track_id, cv::Rect2f(static_cast<float>(boxes[i].left), static_cast<float>(boxes[i].top),
                                                 static_cast<float>(boxes[i].width),
                                                 static_cast<float>(boxes[i].height))});
  HumanTracker_FreeBoxes(&boxes, &count);
  return out;
}

// A head track belongs to a face when its centre lies on the face (grown by a quarter for
// the hair above it) and its size is a head's for that face.
bool OnFace(const cv::Rect2f& head, const cv::Rect2f& face) {
  const cv::Point2f c(head.x + head.width / 2, head.y + head.height / 2);
  const cv::Rect2f grown(face.x - face.width * 0.25f, face.y - face.height * 0.5f, face.width * 1.5f,
                         face.height * 1.75f);
  return grown.contains(c) && head.height > face.height * 0.8f && head.height < face.height * 2.5f;
}

TEST(FacesPipeline, TracksEveryFaceWithOneStableIdAndNothingElse) {
  // 8 s at 1280 x 720: a 40 px face walks in from the right and crosses slowly, a 64 px
  // face drifts down, a 150 px face holds still and leaves at 6 s, a 100 px face appears
  // at 2.5 s. Their sprites never overlap.
  SceneSpec spec;
  spec.seed = 3;
  spec.actors = {
      Actor{.face_px = 40, .start = {1300, 100}, .velocity_px_s = {-45, 0}},
      Actor{.face_px = 64, .start = {200, 330}, .velocity_px_s = {0, 8}, .mirrored = true},
      Actor{.face_px = 150, .start = {700, 420}, .leave_s = 6.0},
      Actor{.face_px = 100, .start = {1100, 450}, .velocity_px_s = {-5, 0}, .enter_s = 2.5, .mirrored = true},
  };
  const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);
  const int frames = 8 * kFps;
  // Every frame is processed (30 detections a second, the configured rate), and the tracker
  // reports a person from its 31st processed frame.
  const int warmup = 45;

  Session session;
  ASSERT_EQ(session.Set("QVLITE::head_detection_fps", "30"), 0);
  std::vector<uint8_t> nv12;
  std::map<int, std::set<int32_t>> ids_of_actor;  // over each actor's checked frames
  std::map<int, int> checked_frames;
  std::map<int, int> first_whole;
  for (int f = 0; f < frames; ++f) {
    scene.RenderNV12(f, nv12);
    const auto boxes = Track(session, nv12, f, spec.size);
    const auto truth = scene.Truth(f);
    // No track where no face is.
    for (const Box& b : boxes) {
      bool on_a_face = false;
      for (const FaceTruth& t : truth) on_a_face = on_a_face || OnFace(b.rect, t.face);
      EXPECT_TRUE(on_a_face) << "frame " << f << " track " << b.id << " at " << b.rect;
    }
    // Every whole face, once it has been seen for the warm-up, has its track.
    for (const FaceTruth& t : truth) {
      if (!t.whole) {
        first_whole.erase(t.actor);
        continue;
      }
      const int since = f - first_whole.emplace(t.actor, f).first->second;
      if (since < warmup) continue;
      int matches = 0;
      for (const Box& b : boxes) {
        if (!OnFace(b.rect, t.face)) continue;
        ++matches;
        ids_of_actor[t.actor].insert(b.id);
      }
      EXPECT_EQ(matches, 1) << "frame " << f << " actor " << t.actor;
      ++checked_frames[t.actor];
    }
  }
  for (int a = 0; a < static_cast<int>(spec.actors.size()); ++a) {
    SCOPED_TRACE(a);
    EXPECT_EQ(ids_of_actor[a].size(), 1u);  // one stable id per face
  }
  // The long-lived faces were followed for at least 5 s each, the late one for 4 s.
  EXPECT_GE(checked_frames[0], 5 * kFps);
  EXPECT_GE(checked_frames[1], 5 * kFps);
  EXPECT_GE(checked_frames[3], 4 * kFps);
  // Every face had an id of its own.
  std::set<int32_t> all;
  for (const auto& [actor, ids] : ids_of_actor) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), ids_of_actor.size());
}

TEST(FacesPipeline, PeopleTilesAreCentredOnTheFaces) {
  // Three still faces on a plain backdrop; person tiles only (setting 3), in arrival order,
  // which is left to right.
  SceneSpec spec;
  spec.textured = false;
  spec.actors = {
      Actor{.face_px = 56, .start = {220, 300}},
      Actor{.face_px = 110, .start = {640, 380}, .mirrored = true},
      Actor{.face_px = 80, .start = {1040, 330}},
  };
  const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);
  const cv::Size out_size(1280, 720);

  Session session;
  ASSERT_EQ(session.Set("QVLITE::head_detection_fps", "30"), 0);
  ASSERT_EQ(session.Set("QVLITE::autoframe_output_resolution", "[1280,720]"), 0);
  ASSERT_EQ(session.Set("AutoFrame::PEOPLE6VERT::kPeople6VertSetting", "3"), 0);
  std::vector<uint8_t> nv12, out(static_cast<size_t>(out_size.area()) * 3 / 2);
  cv::Mat framed;

  // The framing promotes people after they stood still for 2 s of its own clock; render
  // until three centred tiles hold for 10 frames in a row, at most 20 s of scene.
  int good_in_a_row = 0;
  std::string last_failure;
  for (int f = 0; f < 20 * kFps && good_in_a_row < 10; ++f) {
    scene.RenderNV12(f, nv12);
    TrackerImage in{0, f, 3, spec.size.width, spec.size.height * 3 / 2, 1, spec.size.width, nv12.data()};
    TrackerImage output{0, 0, 3, out_size.width, out_size.height * 3 / 2, 1, out_size.width, out.data()};
    HumanTrackerBox* boxes = nullptr;
    int32_t count = 0;
    ASSERT_EQ(HumanTracker_static_Track(session.handle(), &in, &boxes, &count), 0);
    ASSERT_EQ(HumanTracker_static_AutoFrame(session.handle(), "PEOPLE6VERT", &in, &boxes, &count, &output), 0);
    HumanTracker_FreeBoxes(&boxes, &count);
    cv::cvtColor(cv::Mat(out_size.height * 3 / 2, out_size.width, CV_8UC1, out.data()), framed,
                 cv::COLOR_YUV2BGR_NV12);

    bool good = true;
    for (int i = 0; i < 3 && good; ++i) {
      const int x0 = out_size.width * i / 3, x1 = out_size.width * (i + 1) / 3;
      const cv::Rect tile(x0, 0, x1 - x0, out_size.height);
      cv::Point2f c(-1, -1);
      const double share = WarmShare(framed, tile, c);
      const float centre = (x0 + x1) / 2.0f;
      if (share < 0.05 || std::abs(c.x - centre) > tile.width * 0.1f || c.y > out_size.height * 0.75f) {
        good = false;
        last_failure = "frame " + std::to_string(f) + " tile " + std::to_string(i) + ": warm share " +
                       std::to_string(share) + ", centroid " + std::to_string(c.x) + "," + std::to_string(c.y);
      }
    }
    good_in_a_row = good ? good_in_a_row + 1 : 0;
  }
  EXPECT_EQ(good_in_a_row, 10) << last_failure;
}

}  // namespace
}  // namespace vantra::faces
