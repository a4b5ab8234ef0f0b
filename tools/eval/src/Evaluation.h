// Evaluation of tracking and framing on clips of people.
//
// A clip (a video file or a composed real-face scene) runs through the vision library's C
// interface in live mode, as the camera service drives it: NV12 frames pushed at the clip's
// frame rate, the framed picture and the current tracks taken after every push. The tiles
// are judged on the crops of the people renderer, replayed in this process on the tracks
// the library reported. The result is scored against the clip's truth: hand-marked head
// boxes of some frames (interpolated between marks), or the exact heads of a composed scene.
//
// Threading: every function may run on any thread; RunClip runs one session of its own, so
// several clips may run at once on separate threads.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FaceScene.h"

namespace vantra::eval {

// One person's whole head (hair to chin) in frame pixels.
struct Head {
  int person = 0;
  cv::Rect2f box;
};

// Hand-marked heads: lines "frame person x1 y1 x2 y2", '#' starts a comment.
class GroundTruth {
 public:
  // Throws std::runtime_error naming the line of a malformed entry.
  static GroundTruth Parse(std::istream& in);

  // Heads at a frame: a person's box is interpolated between two of its marks at most
  // max_gap frames apart. Empty outside [first, last] mark.
  std::vector<Head> At(int frame) const;
  // The frame is marked, or lies between two marked frames at most max_gap apart.
  bool Covers(int frame) const;
  int first() const { return marks_.begin()->first; }
  int last() const { return marks_.rbegin()->first; }
  bool empty() const { return marks_.empty(); }
  // Scales every box (for a clip fed at another size).
  void Scale(float sx, float sy);
  int max_gap = 50;

 private:
  std::map<int, std::vector<Head>> marks_;
};

struct TrackBox {
  int32_t id = 0;
  cv::Rect2f box;
};

// A person tile: whose id it shows and the source rectangle it was cut from.
struct Tile {
  int32_t id = 0;
  cv::Rect crop;
};

// What the library reported after one frame, with the frame's truth.
struct FrameRecord {
  int frame = 0;
  double t = 0;  // seconds since the clip started
  std::vector<TrackBox> tracks;
  std::vector<Tile> tiles;
  bool judged = false;  // the truth covers this frame
  std::vector<Head> truth;
};

struct Clip {
  std::string name;
  std::string video;                       // a video file, or
  std::optional<faces::SceneSpec> scene;   // a composed scene of real faces
  std::optional<GroundTruth> truth;        // hand-marked heads of the video
  double seconds = 30.0;                   // at most this much of the clip
  int height = 720;                        // frames are scaled to this height (even width)
};

struct RunOptions {
  std::string config = "config.json";
  std::optional<int> detect_fps;
  cv::Size output{1280, 720};
  std::string head_model;                  // "models/DIR/NAME.onnx" beside the program; empty: configured
  // Live: frames pushed at the clip's rate, the tracking stage takes what it can (as in the
  // service). Not live: every frame that the detection rate selects is processed on the
  // caller's thread (static_Track), and the replayed framing reads the clip's time, so the
  // result does not depend on the machine's load.
  bool live = true;
};

// The clips of <exe dir>/testdata: "cap12_edit", "cap13_edit2", "vtest" (videos),
// "demo", "walk" (composed, facing the camera), "sideback" (composed, people seen from the
// side and from behind). Throws std::runtime_error for an unknown name or missing file.
Clip NamedClip(const std::string& name, double seconds);
std::vector<std::string> ClipNames();

// Runs the clip in live mode; throws std::runtime_error when the library refuses it.
std::vector<FrameRecord> RunClip(const Clip& clip, const RunOptions& options);

struct Score {
  int frames = 0;             // frames judged against the truth
  int duplicate_frames = 0;   // judged frames in which one person holds two or more tracks
  double duplicate_share = 0;
  int false_tracks = 0;       // runs of a track on no person lasting more than 0.5 s
  double longest_false_s = 0;
  double coverage = 0;        // share of judged person-frames with a track on the person
  std::map<int, double> person_coverage;  // the same for each person
  // Seconds from a person's first judged frame to the first track on them; -1: never.
  std::map<int, double> first_track_s;
  double worst_first_track_s = 0;  // -1 when someone was never tracked
  int tile_frames = 0;        // settled tile-frames judged
  double whole_head_share = 1;  // of those, tiles whose crop holds the whole head
  // Medians over tracks on a person: track height / head height, track width / head width,
  // and the vertical offset of the track's centre in head heights (negative: above).
  double height_ratio = 0, width_ratio = 0, centre_offset = 0;
  int all_frames = 0;
  int overlap_frames = 0;     // frames with two tracks, one centred on the other (no truth needed)
  int ids = 0;                // distinct track ids
  double ids_per_minute = 0;
};

// Scores the records: a track is on a person when its centre lies on the person's head box
// grown by a quarter on every side. A tile counts once it has shown its id for settle_s.
Score ScoreRecords(const std::vector<FrameRecord>& records, double settle_s = 2.0);

// One line per figure, for people.
std::string Describe(const std::string& name, const Score& score);

}  // namespace vantra::eval
