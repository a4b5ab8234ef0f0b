/*
 * Draws a synthetic board picture with OpenCV primitives and pastes a cut-out person over it. The
 * scene and the writing mask go through the same drawing helper, so their strokes cover the same
 * pixels. A caller typically paints a presenter onto a scene frame, then wraps that frame in a
 * record that borrows its pixels.
 */
#include "BoardScene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace boardscene {
namespace {

void drawWriting(cv::Mat& frame, const cv::Scalar& colour) {
  for (int line = 0; line < 4; ++line)
    cv::putText(frame, "E = m c^2 + x", cv::Point(460, 290 + 140 * line), cv::FONT_HERSHEY_SIMPLEX, 2.4, colour, 6,
                cv::LINE_AA);
}

}  // namespace

const std::vector<cv::Point>& boardCorners() {
  static const std::vector<cv::Point> corners{{300, 120}, {1600, 180}, {1560, 960}, {260, 900}};
  return corners;
}

cv::Mat writingMask() {
  cv::Mat mask = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
  drawWriting(mask, cv::Scalar(255));
  return mask;
}

cv::Mat emptyScene() {
  cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(70, 75, 80));
  cv::fillConvexPoly(frame, boardCorners(), cv::Scalar(228, 232, 230), cv::LINE_AA);
  drawWriting(frame, cv::Scalar(120, 50, 40));
  return frame;
}

// Nothing is copied: picture must keep its pixels alive and unreallocated while the record is in
// use. The stride is in bytes, 5760 for a continuous frame 1920 pixels wide.
TrackerImage bgrRecord(cv::Mat& picture) {
  TrackerImage t{};
  t.format = 1;
  t.width = picture.cols;
  t.height = picture.rows;
  t.channels = 3;
  t.stride = static_cast<int32_t>(picture.step);
  t.rgb_buffer = picture.data;
  return t;
}

Presenter::Presenter(const std::string& photo_path, cv::Size size) {
  const cv::Mat photo = cv::imread(photo_path);
  // An unreadable file gives a Mat with no rows, so this also leaves picture_ empty; the size
  // check keeps the crop below inside the photograph.
  if (photo.rows < 512 || photo.cols < 380) return;
  // The photograph's person: head and suit, without the flag and the model rocket.
  cv::resize(photo(cv::Rect(0, 0, 380, 512)), picture_, size);
  mask_ = cv::Mat::zeros(size, CV_8UC1);
  // Mask points are given in the 380 x 512 crop and scaled to size: at 190 x 256, (110, 160)
  // becomes (55, 80).
  const double sx = size.width / 380.0, sy = size.height / 512.0;
  auto at = [&](int x, int y) { return cv::Point(static_cast<int>(x * sx), static_cast<int>(y * sy)); };
  cv::ellipse(mask_, at(225, 95), cv::Size(at(78, 88)), 0, 0, 360, 255, cv::FILLED);
  std::vector<cv::Point> suit{at(110, 160), at(330, 160), at(370, 330), at(360, 512), at(20, 512), at(25, 300)};
  cv::fillConvexPoly(mask_, suit, 255);
}

void Presenter::paint(cv::Mat& frame, cv::Point at) const {
  // With a 380 x 512 picture at (-50, 900) on a 1920 x 1080 frame, area is 330 x 180 from (0, 900)
  // and local starts at (50, 0).
  const cv::Rect area = cv::Rect(at, picture_.size()) & cv::Rect(0, 0, frame.cols, frame.rows);
  if (area.empty()) return;
  const cv::Rect local(area.tl() - at, area.size());
  picture_(local).copyTo(frame(area), mask_(local));
}

}  // namespace boardscene
