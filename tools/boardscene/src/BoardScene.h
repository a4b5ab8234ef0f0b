// A whiteboard with writing, seen at an angle on a darker wall, and a presenter (the
// person of the test photograph, cut out) standing or walking in front of it. Frames are
// 1920 x 1080 BGR.
//
// Thread safety: a Presenter is read-only after construction; the functions keep no state.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vantraplus.h"

namespace boardscene {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The board's corners from the top-left clockwise.
const std::vector<cv::Point>& boardCorners();

// Where the writing is, as a mask of the frame.
cv::Mat writingMask();

class Presenter {
 public:
  // The person of `photo_path` (astronaut.png) at `size`; empty when the file is missing.
  Presenter(const std::string& photo_path, cv::Size size);
  bool empty() const { return picture_.empty(); }
  cv::Size size() const { return picture_.size(); }
  // Paints the presenter with its top-left corner at `at`, clipped to the frame.
  void paint(cv::Mat& frame, cv::Point at) const;

 private:
  cv::Mat picture_;
  cv::Mat mask_;
};

// The scene without anyone in front of the board.
cv::Mat emptyScene();

// The C interface's record of a BGR picture (format 1) over its pixels.
TrackerImage bgrRecord(cv::Mat& picture);

}  // namespace boardscene
