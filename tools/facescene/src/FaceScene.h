// Real-face test scenes: frames composed from real photographs, cut to head-and-shoulders
// sprites whose faces are 40 to 200 px high, moving, entering and leaving over a textured
// background that holds no face, with the truth (face and whole-head boxes) of every frame.
//
// The photographs are astronaut.png (facing the camera), cameraman.png (seen from the side)
// and backview.png (seen from behind), which the model scripts copy to
// <exe dir>/testdata/faces/. A scene is a pure function of its spec and the frame number.
// Threading: a constructed scene is never changed, so its const members may be called from
// any number of threads at once.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantra::faces {

// Whom an actor shows: a person cut from one of the photographs.
enum class Person {
  kFrontal = 1,  // astronaut.png: the face towards the camera
  kProfile,      // cameraman.png: seen from the side
  kBack,         // backview.png: the back of the head, an ear and a cheek showing
};

// One person of the scene. Actors are drawn in order, a later one over an earlier one; the
// truth knows nothing of such cover, so scenes that need exact truth keep their actors apart. The face centre moves on a straight line: at time t (seconds)
// it is start + velocity_px_s * (t - enter_s), while enter_s <= t < leave_s. Start outside
// the frame to walk in, let the line leave it to walk out.
struct Actor {
  int face_px = 80;                // face box height (and width) in frame pixels; the whole
                                   // head is 1.35 times as high, whichever the person
  Person person = Person::kFrontal;
  cv::Point2f start{640.0f, 360.0f};
  cv::Point2f velocity_px_s{0.0f, 0.0f};
  double enter_s = 0.0;
  double leave_s = std::numeric_limits<double>::infinity();
  bool mirrored = false;           // a second person: the photo flipped left to right
  float gain = 1.0f;               // brightness of the sprite
};

struct SceneSpec {
  cv::Size size{1280, 720};        // even width and height (NV12)
  double fps = 30.0;
  uint32_t seed = 1;               // background texture
  bool textured = true;            // false: a plain cool-blue backdrop (for pixel probes)
  std::vector<Actor> actors;
};

// One face in one frame, in frame pixels.
struct FaceTruth {
  int actor = -1;                  // index into SceneSpec::actors
  cv::Rect2f face;                 // the face box, possibly reaching past the frame (of a
                                   // person not facing the camera: where it would be)
  cv::Rect2f head;                 // the whole head, hair to chin
  bool whole = false;              // the face box lies entirely inside the frame
};

// An 8-bit BGR picture of even size as NV12 in one buffer (luma, then interleaved chroma).
void BgrToNv12(const cv::Mat& bgr, std::vector<uint8_t>& out);

// Pixel probe for pictures made from plain-backdrop scenes: the share of warm pixels (skin,
// hair and suit are red-dominant; the backdrop is blue-dominant) in the region of an 8-bit
// BGR picture, and their centroid in picture coordinates (left unchanged when there is none).
double WarmShare(const cv::Mat& bgr, const cv::Rect& region, cv::Point2f& centroid);

class FaceScene {
 public:
  // Throws std::runtime_error when a photo cannot be read or the spec is unusable
  // (odd or empty size, fps <= 0, face_px outside 8..400). The photos of people not facing
  // the camera are read from the folder of photo_path.
  FaceScene(const std::string& photo_path, SceneSpec spec);

  const SceneSpec& spec() const { return spec_; }
  double TimeOf(int frame) const { return frame / spec_.fps; }

  // Faces present in the frame (at least partly inside it), in actor order.
  std::vector<FaceTruth> Truth(int frame) const;

  // The frame as 8-bit BGR (out is reallocated when its size or type differs).
  void RenderBGR(int frame, cv::Mat& out) const;
  // The frame as NV12 in one buffer: width x height luma, then interleaved chroma.
  void RenderNV12(int frame, std::vector<uint8_t>& out) const;

  // <exe dir>/testdata/faces/astronaut.png
  static std::string DefaultPhotoPath();
  // The demonstration scene of duration_s seconds: three people with faces of 40, 90 and
  // 180 px; the small one walks in from the right, the medium one drifts slowly and leaves
  // at three quarters of the scene, the large one holds still.
  static SceneSpec Demo(double duration_s = 12.0);
  // The spec for a frame of another size: positions, speeds and face sizes scale with the
  // width (sizes of the same aspect keep the composition).
  static SceneSpec Scaled(SceneSpec spec, cv::Size size);

 private:
  struct Sprite {
    cv::Mat bgr;                   // CV_32FC3
    cv::Mat alpha;                 // CV_32FC1, 0..1
    cv::Point2f face_centre;       // in sprite pixels
    cv::Rect2f head;               // in sprite pixels
  };

  cv::Point2f CentreAt(const Actor& actor, double t) const;

  SceneSpec spec_;
  cv::Mat background_;             // CV_8UC3, spec_.size
  std::vector<Sprite> sprites_;    // one per actor
};

}  // namespace vantra::faces
