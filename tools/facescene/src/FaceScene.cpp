#include "FaceScene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace vantra::faces {
namespace {

// A person's whole head from the face box: the face box runs from the brows to below the
// chin; the hair reaches about half its height above it, the ears a fifth of its width beside.
cv::Rect2f HeadOfFace(const cv::Rect2f& f) {
  return {f.x - 0.2f * f.width, f.y - 0.55f * f.height, 1.4f * f.width, 1.35f * f.height};
}

// Where a face facing the camera would be on a whole head: the square whose head is as high.
cv::Rect2f FaceOfHead(const cv::Rect2f& h) {
  const float side = h.height / 1.35f;
  return {h.x + h.width / 2 - side / 2, h.y + 0.55f * side, side, side};
}

// Each photographed person: the head-and-shoulders part cut from the photo (other people,
// the flag and the model at the sides stay out), the whole head marked by hand in photo
// pixels, and the face box (measured on the frontal face, derived from the head otherwise).
struct Photo {
  const char* file;
  cv::Rect cut;
  cv::Rect2f head;
  cv::Rect2f face;
  int oval_dy;  // the soft oval sits this far below the cut's centre
};

Photo PhotoOf(Person person) {
  switch (person) {
    case Person::kProfile: {
      const cv::Rect2f head(156.0f, 66.0f, 114.0f, 128.0f);
      return {"cameraman.png", cv::Rect(40, 20, 340, 400), head, FaceOfHead(head), 0};
    }
    case Person::kBack: {
      const cv::Rect2f head(511.0f, 22.0f, 98.0f, 105.0f);
      return {"backview.png", cv::Rect(410, 0, 230, 400), head, FaceOfHead(head), 0};
    }
    case Person::kFrontal:
      break;
  }
  const cv::Rect2f face(172.0f, 74.0f, 105.0f, 105.0f);
  return {"astronaut.png", cv::Rect(105, 0, 240, 275), HeadOfFace(face), face, 10};
}

cv::Mat MakeBackground(cv::Size size, uint32_t seed, bool textured) {
  cv::Mat bg(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    const double v = static_cast<double>(y) / size.height;
    bg.row(y).setTo(textured ? cv::Scalar(120 - 40 * v, 110 - 20 * v, 95 + 30 * v)
                             : cv::Scalar(170 - 30 * v, 120 - 20 * v, 70 - 10 * v));
  }
  if (!textured) return bg;
  // Furniture-like blocks and a little grain: texture for the detector, no face in it.
  cv::RNG rng(seed);
  for (int i = 0; i < 24; ++i) {
    const int w = rng.uniform(size.width / 20, size.width / 4);
    const int h = rng.uniform(size.height / 20, size.height / 3);
    const cv::Rect r(rng.uniform(0, size.width - w), rng.uniform(0, size.height - h), w, h);
    bg(r).setTo(cv::Scalar(rng.uniform(30, 220), rng.uniform(30, 220), rng.uniform(30, 220)));
  }
  cv::Mat grain(size, CV_8UC3);
  rng.fill(grain, cv::RNG::NORMAL, 0, 6);
  cv::GaussianBlur(bg, bg, cv::Size(5, 5), 0);
  cv::add(bg, grain, bg, cv::noArray(), CV_8UC3);
  return bg;
}

}  // namespace

void BgrToNv12(const cv::Mat& bgr, std::vector<uint8_t>& out) {
  if (bgr.type() != CV_8UC3 || bgr.cols % 2 || bgr.rows % 2)
    throw std::runtime_error("BgrToNv12: needs an 8-bit BGR picture of even size");
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const size_t w = static_cast<size_t>(bgr.cols), h = static_cast<size_t>(bgr.rows);
  out.resize(w * h * 3 / 2);
  const uint8_t* src = i420.ptr<uint8_t>();
  std::copy(src, src + w * h, out.begin());
  const uint8_t* u = src + w * h;
  const uint8_t* v = u + w * h / 4;
  for (size_t i = 0; i < w * h / 4; ++i) {
    out[w * h + 2 * i] = u[i];
    out[w * h + 2 * i + 1] = v[i];
  }
}

FaceScene::FaceScene(const std::string& photo_path, SceneSpec spec) : spec_(std::move(spec)) {
  if (spec_.size.width <= 0 || spec_.size.height <= 0 || spec_.size.width % 2 || spec_.size.height % 2)
    throw std::runtime_error("FaceScene: the frame size must be even and not empty");
  if (!(spec_.fps > 0.0)) throw std::runtime_error("FaceScene: fps must be above 0");
  const std::filesystem::path folder = std::filesystem::path(photo_path).parent_path();
  std::map<Person, std::pair<cv::Mat, cv::Mat>> cuts;  // the cut and its soft oval, per person
  auto cut_of = [&](Person person) -> const std::pair<cv::Mat, cv::Mat>& {
    auto& [cut, oval] = cuts[person];
    if (!cut.empty()) return cuts[person];
    const Photo photo = PhotoOf(person);
    const std::string path = person == Person::kFrontal ? photo_path : (folder / photo.file).string();
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty() || image.cols < photo.cut.br().x || image.rows < photo.cut.br().y)
      throw std::runtime_error("FaceScene: cannot read the photo " + path);
    image(photo.cut).convertTo(cut, CV_32FC3);
    // A soft oval: the sprite melts into the background instead of showing a rectangle.
    oval = cv::Mat(photo.cut.size(), CV_32FC1, cv::Scalar(0));
    cv::ellipse(oval, cv::Point(photo.cut.width / 2, photo.cut.height / 2 + photo.oval_dy),
                cv::Size(photo.cut.width / 2 - 6, photo.cut.height / 2 - 2), 0, 0, 360, cv::Scalar(1), cv::FILLED);
    cv::GaussianBlur(oval, oval, cv::Size(0, 0), 5.0);
    return cuts[person];
  };
  cut_of(Person::kFrontal);
  background_ = MakeBackground(spec_.size, spec_.seed, spec_.textured);
  for (const Actor& a : spec_.actors) {
    if (a.face_px < 8 || a.face_px > 400) throw std::runtime_error("FaceScene: face_px must be 8..400");
    const Photo photo = PhotoOf(a.person);
    const auto& [cut, oval] = cut_of(a.person);
    const double scale = a.face_px / static_cast<double>(photo.face.height);
    Sprite s;
    cv::resize(cut, s.bgr, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::resize(oval, s.alpha, s.bgr.size(), 0, 0, cv::INTER_AREA);
    s.bgr *= a.gain;
    const auto k = static_cast<float>(scale);
    const cv::Point2f offset(photo.cut.tl());
    cv::Point2f centre = (photo.face.tl() + cv::Point2f(photo.face.width, photo.face.height) * 0.5f - offset) * k;
    s.head = cv::Rect2f((photo.head.tl() - offset) * k, photo.head.size() * k);
    if (a.mirrored) {
      cv::flip(s.bgr, s.bgr, 1);
      cv::flip(s.alpha, s.alpha, 1);
      centre.x = s.bgr.cols - centre.x;
      s.head.x = s.bgr.cols - s.head.br().x;
    }
    s.face_centre = centre;
    sprites_.push_back(std::move(s));
  }
}

cv::Point2f FaceScene::CentreAt(const Actor& actor, double t) const {
  const float dt = static_cast<float>(t - actor.enter_s);
  return actor.start + actor.velocity_px_s * dt;
}

std::vector<FaceTruth> FaceScene::Truth(int frame) const {
  std::vector<FaceTruth> out;
  const double t = TimeOf(frame);
  const cv::Rect2f bounds(0.0f, 0.0f, static_cast<float>(spec_.size.width), static_cast<float>(spec_.size.height));
  for (size_t i = 0; i < spec_.actors.size(); ++i) {
    const Actor& a = spec_.actors[i];
    if (t < a.enter_s || t >= a.leave_s) continue;
    const cv::Point2f c = CentreAt(a, t);
    const float side = static_cast<float>(a.face_px);
    // Where the sprite's pixels land: the face moves with the sprite's whole-pixel origin.
    const cv::Point origin(static_cast<int>(std::lround(c.x - sprites_[i].face_centre.x)),
                           static_cast<int>(std::lround(c.y - sprites_[i].face_centre.y)));
    const cv::Point2f centre = cv::Point2f(origin) + sprites_[i].face_centre;
    const cv::Rect2f face(centre.x - side / 2, centre.y - side / 2, side, side);
    const cv::Rect2f head(cv::Point2f(origin) + sprites_[i].head.tl(), sprites_[i].head.size());
    // Of a person not facing the camera only the head shows.
    const cv::Rect2f& shown = a.person == Person::kFrontal ? face : head;
    if ((shown & bounds).area() <= 0.0f) continue;
    out.push_back({static_cast<int>(i), face, head, (shown & bounds).area() == shown.area()});
  }
  return out;
}

void FaceScene::RenderBGR(int frame, cv::Mat& out) const {
  background_.copyTo(out);
  const double t = TimeOf(frame);
  const cv::Rect bounds(0, 0, spec_.size.width, spec_.size.height);
  for (size_t i = 0; i < spec_.actors.size(); ++i) {
    const Actor& a = spec_.actors[i];
    if (t < a.enter_s || t >= a.leave_s) continue;
    const Sprite& s = sprites_[i];
    const cv::Point2f c = CentreAt(a, t);
    const cv::Point origin(static_cast<int>(std::lround(c.x - s.face_centre.x)),
                           static_cast<int>(std::lround(c.y - s.face_centre.y)));
    const cv::Rect placed = cv::Rect(origin, s.bgr.size()) & bounds;
    if (placed.empty()) continue;
    const cv::Rect src(placed.tl() - origin, placed.size());
    cv::Mat dst = out(placed);
    for (int y = 0; y < placed.height; ++y) {
      auto* d = dst.ptr<cv::Vec3b>(y);
      const auto* p = s.bgr.ptr<cv::Vec3f>(src.y + y) + src.x;
      const auto* al = s.alpha.ptr<float>(src.y + y) + src.x;
      for (int x = 0; x < placed.width; ++x) {
        for (int k = 0; k < 3; ++k)
          d[x][k] = cv::saturate_cast<uint8_t>(al[x] * p[x][k] + (1.0f - al[x]) * d[x][k]);
      }
    }
  }
}

double WarmShare(const cv::Mat& bgr, const cv::Rect& region, cv::Point2f& centroid) {
  const cv::Rect r = region & cv::Rect(0, 0, bgr.cols, bgr.rows);
  if (r.empty()) return 0.0;
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = r.y; y < r.br().y; ++y) {
    const auto* p = bgr.ptr<cv::Vec3b>(y);
    for (int x = r.x; x < r.br().x; ++x) {
      if (p[x][2] > p[x][0] + 30 && p[x][2] > 70) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  }
  if (n > 0) centroid = cv::Point2f(static_cast<float>(sx / n), static_cast<float>(sy / n));
  return static_cast<double>(n) / r.area();
}

void FaceScene::RenderNV12(int frame, std::vector<uint8_t>& out) const {
  cv::Mat bgr;
  RenderBGR(frame, bgr);
  BgrToNv12(bgr, out);
}

std::string FaceScene::DefaultPhotoPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "testdata/faces/astronaut.png").string();
}

SceneSpec FaceScene::Demo(double duration_s) {
  SceneSpec spec;
  // Small face: walks in from the right edge along the top, above the others, at a pace
  // the tracker confirms while it moves (about 1.3 px per frame).
  Actor small;
  small.face_px = 40;
  small.start = {1300.0f, 90.0f};
  small.velocity_px_s = {-40.0f, 0.0f};
  small.enter_s = 0.5;
  // Medium face: drifts slowly to the right and leaves at three quarters of the scene.
  Actor medium;
  medium.face_px = 90;
  medium.start = {300.0f, 420.0f};
  medium.velocity_px_s = {15.0f, 0.0f};
  medium.leave_s = duration_s * 0.75;
  medium.mirrored = true;
  medium.gain = 0.9f;
  // Large face: present from the start, still.
  Actor large;
  large.face_px = 180;
  large.start = {900.0f, 400.0f};
  spec.actors = {small, medium, large};
  return spec;
}

SceneSpec FaceScene::Scaled(SceneSpec spec, cv::Size size) {
  const float k = static_cast<float>(size.width) / static_cast<float>(spec.size.width);
  spec.size = size;
  for (Actor& a : spec.actors) {
    a.face_px = static_cast<int>(a.face_px * k);
    a.start *= k;
    a.velocity_px_s *= k;
  }
  return spec;
}

}  // namespace vantra::faces
