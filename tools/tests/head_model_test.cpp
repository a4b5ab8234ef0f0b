// The generated real head model, run through ONNX Runtime's C API: the layout the head
// detector and the tracker expect, real faces found where the scene puts them, and the same
// answer as the graph that scales its input in a layer of its own (testdata, generated too).
#include "FaceScene.h"

#include <onnxruntime_c_api.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantra::faces {
namespace {

const OrtApi* Api() { return OrtGetApiBase()->GetApi(15); }

std::string Take(OrtStatus* status) {
  if (status == nullptr) return {};
  std::string text = Api()->GetErrorMessage(status);
  Api()->ReleaseStatus(status);
  return text;
}

void Ok(OrtStatus* status) { EXPECT_EQ(Take(status), ""); }

template <typename T, void (*Release)(T*)>
struct Deleter {
  void operator()(T* p) const { Release(p); }
};
void ReleaseEnv(OrtEnv* p) { Api()->ReleaseEnv(p); }
void ReleaseSession(OrtSession* p) { Api()->ReleaseSession(p); }
void ReleaseValue(OrtValue* p) { Api()->ReleaseValue(p); }
void ReleaseTypeInfo(OrtTypeInfo* p) { Api()->ReleaseTypeInfo(p); }
using Env = std::unique_ptr<OrtEnv, Deleter<OrtEnv, ReleaseEnv>>;
using Session = std::unique_ptr<OrtSession, Deleter<OrtSession, ReleaseSession>>;
using Value = std::unique_ptr<OrtValue, Deleter<OrtValue, ReleaseValue>>;

constexpr int kW = 640, kH = 384;

// One decoded row of an output: cx, cy, w, h, score, class 1, class 2.
struct Row {
  float cx, cy, w, h, score, c1, c2;
  cv::Rect2f box() const { return {cx - w / 2, cy - h / 2, w, h}; }
};

class HeadModel : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    OrtEnv* env = nullptr;
    ASSERT_EQ(Take(Api()->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "faces", &env)), "");
    env_.reset(env);
    const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    session_ = Open(bin / "models/faces/head_faces.onnx");
    unfolded_ = Open(bin / "testdata/faces/head_faces_unfolded.onnx");
  }
  static void TearDownTestSuite() {
    unfolded_.reset();
    session_.reset();
    env_.reset();
  }

  static Session Open(const std::filesystem::path& path) {
    OrtSessionOptions* options = nullptr;
    Ok(Api()->CreateSessionOptions(&options));
    Ok(Api()->SetIntraOpNumThreads(options, 1));
    OrtSession* session = nullptr;
    const std::string error = Take(Api()->CreateSession(env_.get(), path.c_str(), options, &session));
    Api()->ReleaseSessionOptions(options);
    EXPECT_EQ(error, "") << path;
    return Session(session);
  }

  static std::vector<int64_t> Shape(bool input, size_t index) {
    OrtTypeInfo* info = nullptr;
    EXPECT_EQ(Take(input ? Api()->SessionGetInputTypeInfo(session_.get(), index, &info)
                         : Api()->SessionGetOutputTypeInfo(session_.get(), index, &info)),
              "");
    std::unique_ptr<OrtTypeInfo, Deleter<OrtTypeInfo, ReleaseTypeInfo>> guard(info);
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    Ok(Api()->CastTypeInfoToTensorInfo(info, &tensor));
    size_t n = 0;
    Ok(Api()->GetDimensionsCount(tensor, &n));
    std::vector<int64_t> dims(n);
    Ok(Api()->GetDimensions(tensor, dims.data(), n));
    return dims;
  }

  // Runs the planar blob; returns the (companions, heads) rows.
  static std::array<std::vector<Row>, 2> Run(std::vector<float>& blob, OrtSession* session = session_.get()) {
    OrtMemoryInfo* memory = nullptr;
    Ok(Api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    const std::array<int64_t, 4> shape{1, 3, kH, kW};
    OrtValue* input = nullptr;
    const std::string error =
        Take(Api()->CreateTensorWithDataAsOrtValue(memory, blob.data(), blob.size() * sizeof(float), shape.data(), 4,
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input));
    Api()->ReleaseMemoryInfo(memory);
    EXPECT_EQ(error, "");
    Value in(input);
    const char* in_names[] = {"images"};
    const char* out_names[] = {"companions", "heads"};
    std::array<OrtValue*, 2> outs{};
    EXPECT_EQ(Take(Api()->Run(session, nullptr, in_names, &input, 1, out_names, 2, outs.data())), "");
    std::array<std::vector<Row>, 2> rows;
    for (size_t k = 0; k < 2; ++k) {
      Value out(outs[k]);
      if (!out) continue;
      OrtTensorTypeAndShapeInfo* info = nullptr;
      Ok(Api()->GetTensorTypeAndShape(out.get(), &info));
      size_t count = 0;
      Ok(Api()->GetTensorShapeElementCount(info, &count));
      Api()->ReleaseTensorTypeAndShapeInfo(info);
      float* data = nullptr;
      Ok(Api()->GetTensorMutableData(out.get(), reinterpret_cast<void**>(&data)));
      for (size_t i = 0; i + 7 <= count; i += 7)
        rows[k].push_back({data[i], data[i + 1], data[i + 2], data[i + 3], data[i + 4], data[i + 5], data[i + 6]});
    }
    return rows;
  }

  static Env env_;
  static Session session_;
  static Session unfolded_;
};
Env HeadModel::env_;
Session HeadModel::session_;
Session HeadModel::unfolded_;

// The head detector's preparation of a BGR frame: letterbox into 640 x 384 with grey bars,
// optional BGR -> RGB, planar values / 255. Returns the frame -> network scale and dy.
std::vector<float> Letterbox(const cv::Mat& frame, bool to_rgb, float& scale, int& dy) {
  scale = static_cast<float>(kW) / frame.cols;
  const int rows = static_cast<int>(std::lround(frame.rows * scale));
  dy = (kH - rows) / 2;
  cv::Mat small;
  cv::resize(frame, small, cv::Size(kW, rows));
  if (to_rgb) cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
  std::vector<float> blob(3 * kW * kH, 114.0f / 255.0f);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < kW; ++x)
      for (int k = 0; k < 3; ++k)
        blob[k * kW * kH + (y + dy) * kW + x] = small.at<cv::Vec3b>(y, x)[k] / 255.0f;
  return blob;
}

// A scene frame as the head detector would hand it over, and the model's answer.
struct Shot {
  float scale = 0;
  int dy = 0;
  std::array<std::vector<Row>, 2> rows;
};

Shot Detect(const FaceScene& scene, int frame_index, bool to_rgb) {
  cv::Mat frame;
  scene.RenderBGR(frame_index, frame);
  Shot shot;
  auto blob = Letterbox(frame, to_rgb, shot.scale, shot.dy);
  shot.rows = HeadModel::Run(blob);
  return shot;
}

cv::Rect2f ToFrame(const cv::Rect2f& r, float scale, int dy) {
  return {r.x / scale, (r.y - dy) / scale, r.width / scale, r.height / scale};
}

float Cover(const cv::Rect2f& outer, const cv::Rect2f& inner) { return (outer & inner).area() / inner.area(); }

TEST_F(HeadModel, OffersThePlanarInputAndTwoSevenValueOutputs) {
  EXPECT_EQ(Shape(true, 0), (std::vector<int64_t>{1, 3, kH, kW}));
  const auto companions = Shape(false, 0), heads = Shape(false, 1);
  ASSERT_EQ(companions.size(), 3u);
  EXPECT_EQ(companions, heads);  // equal float counts: the first output is read with stride 7
  EXPECT_EQ(companions[2], 7);
  EXPECT_EQ(companions[1], (kW / 16) * (kH / 16) * 2 + (kW / 32) * (kH / 32) * 6);
}

TEST_F(HeadModel, FindsEveryFaceFrom40To200PxWithItsHeadAndShoulders) {
  SceneSpec spec;
  const int sizes[] = {40, 56, 80, 120, 200};
  const float xs[] = {90, 260, 470, 730, 1080};
  for (int i = 0; i < 5; ++i) {
    Actor a;
    a.face_px = sizes[i];
    a.start = {xs[i], 300.0f + static_cast<float>(i % 2) * 40.0f};
    a.mirrored = i % 2 == 1;
    spec.actors.push_back(a);
  }
  const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);
  const Shot shot = Detect(scene, 0, true);
  const auto& rows = shot.rows;
  const float scale = shot.scale;
  const int dy = shot.dy;
  ASSERT_EQ(rows[0].size(), rows[1].size());

  ASSERT_EQ(scene.Truth(0).size(), 5u);
  for (const FaceTruth& t : scene.Truth(0)) {
    SCOPED_TRACE(t.face.height);
    // The best head whose centre lies on the face.
    int best = -1;
    for (size_t i = 0; i < rows[1].size(); ++i) {
      const cv::Rect2f head = ToFrame(rows[1][i].box(), scale, dy);
      const cv::Point2f c(head.x + head.width / 2, head.y + head.height / 2);
      if (t.face.contains(c) && (best < 0 || rows[1][i].score > rows[1][best].score)) best = static_cast<int>(i);
    }
    ASSERT_GE(best, 0);
    const Row& h = rows[1][best];
    EXPECT_GE(h.score, 0.6f);  // enough to start a track
    EXPECT_EQ(h.c1, 1.0f);      // counts as a head for the tracker
    EXPECT_EQ(h.c2, 0.0f);
    const cv::Rect2f head = ToFrame(h.box(), scale, dy);
    // A head: about the face's width and more, reaching above it (hair).
    EXPECT_GT(Cover(head, t.face), 0.7f);
    EXPECT_GT(head.height, t.face.height * 1.1f);
    EXPECT_LT(head.height, t.face.height * 2.2f);
    EXPECT_LT(head.y, t.face.y);
    // Its companion (same row of the first output): below and around, covering the head.
    const Row& c = rows[0][best];
    EXPECT_EQ(c.score, h.score);
    const cv::Rect2f comp = ToFrame(c.box(), scale, dy);
    EXPECT_GT(Cover(comp, head), 0.8f);
    EXPECT_GT(comp.br().y, head.br().y + head.height * 0.5f);
    EXPECT_GT(comp.width, head.width * 1.5f);
  }
}

// A face in profile has a small face box while the hair and the back of the head reach far
// behind it: its head box still holds the whole head, as a frontal face's does.
TEST_F(HeadModel, HeadBoxHoldsTheWholeHeadOfAFaceInProfile) {
  SceneSpec spec;
  spec.actors = {Actor{.face_px = 60, .person = Person::kProfile, .start = {250, 330}},
                 Actor{.face_px = 100, .person = Person::kProfile, .start = {700, 330}, .mirrored = true},
                 Actor{.face_px = 80, .start = {1100, 330}}};
  const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);
  const Shot shot = Detect(scene, 0, true);
  ASSERT_EQ(scene.Truth(0).size(), 3u);
  for (const FaceTruth& t : scene.Truth(0)) {
    SCOPED_TRACE(t.actor);
    int best = -1;
    for (size_t i = 0; i < shot.rows[1].size(); ++i) {
      const cv::Rect2f head = ToFrame(shot.rows[1][i].box(), shot.scale, shot.dy);
      const cv::Point2f c(head.x + head.width / 2, head.y + head.height / 2);
      if (t.head.contains(c) && (best < 0 || shot.rows[1][i].score > shot.rows[1][best].score))
        best = static_cast<int>(i);
    }
    ASSERT_GE(best, 0);
    EXPECT_GE(shot.rows[1][best].score, 0.6f);
    const cv::Rect2f head = ToFrame(shot.rows[1][best].box(), shot.scale, shot.dy);
    EXPECT_GT(Cover(head, t.head), 0.85f);
    EXPECT_LT(head.height, t.head.height * 1.3f);
  }
}

TEST_F(HeadModel, GivesTheSameAnswerForEitherChannelOrder) {
  const FaceScene scene(FaceScene::DefaultPhotoPath(), FaceScene::Demo());
  const auto a = Detect(scene, 60, true).rows, b = Detect(scene, 60, false).rows;
  ASSERT_EQ(a[1].size(), b[1].size());
  float worst = 0;
  for (size_t i = 0; i < a[1].size(); ++i) worst = std::max(worst, std::abs(a[1][i].score - b[1][i].score));
  EXPECT_LT(worst, 1e-4f);
}

TEST_F(HeadModel, FindsNothingWhereNoFaceIs) {
  for (uint32_t seed : {1u, 7u, 42u}) {
    SceneSpec spec;
    spec.seed = seed;
    const FaceScene scene(FaceScene::DefaultPhotoPath(), spec);
    float top = 0;
    const Shot shot = Detect(scene, 0, true);
    for (const Row& r : shot.rows[1]) top = std::max(top, r.score);
    EXPECT_LT(top, 0.5f) << "seed " << seed;
  }
}

// The input scaling folded into the first convolution changes nothing, at the picture's
// borders either: there the convolution's padding must still mean mid-grey, not black. Every
// anchor of both outputs, on pictures with a black bar on the right (a 4:3 picture in a wide
// frame) or at the bottom and on the detector's own grey bars.
TEST_F(HeadModel, ScoresEveryAnchorAsTheUnfoldedGraph) {
  ASSERT_TRUE(session_ && unfolded_);
  const cv::Mat photo = cv::imread(FaceScene::DefaultPhotoPath(), cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  const size_t anchors = (kW / 16) * (kH / 16) * 2 + (kW / 32) * (kH / 32) * 6;
  struct Case {
    const char* name;
    bool textured;
    cv::Rect picture;  // in the 640 x 384 input
    float bar;         // value of the rest of the input
  };
  const Case cases[] = {
      {"photo, black bar right", true, {0, 0, 512, 384}, 0.0f},
      {"photo, black bar bottom", true, {0, 0, 640, 300}, 0.0f},
      {"flat, black bar right", false, {0, 0, 512, 384}, 0.0f},
      {"flat, black bar bottom", false, {0, 0, 640, 300}, 0.0f},
      {"photo, grey bars top and bottom", true, {0, 12, 640, 360}, 114.0f / 255.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat picture(c.picture.size(), CV_8UC3, cv::Scalar(40, 170, 215));  // a warm wall
    if (c.textured) cv::resize(photo, picture, c.picture.size());
    std::vector<float> blob(3 * kW * kH, c.bar);
    for (int y = 0; y < picture.rows; ++y)
      for (int x = 0; x < picture.cols; ++x)
        for (int k = 0; k < 3; ++k)
          blob[k * kW * kH + (y + c.picture.y) * kW + x + c.picture.x] = picture.at<cv::Vec3b>(y, x)[k] / 255.0f;
    const auto folded = Run(blob), reference = Run(blob, unfolded_.get());
    for (size_t k = 0; k < 2; ++k) {
      ASSERT_EQ(folded[k].size(), anchors);
      ASSERT_EQ(reference[k].size(), anchors);
      float worst_score = 0, worst_box = 0;
      size_t at = 0;
      for (size_t i = 0; i < folded[k].size(); ++i) {
        const Row &a = folded[k][i], &b = reference[k][i];
        const float d = std::abs(a.score - b.score);
        if (d > worst_score) worst_score = d, at = i;
        for (const auto& [u, v] : {std::pair{a.cx, b.cx}, {a.cy, b.cy}, {a.w, b.w}, {a.h, b.h}})
          worst_box = std::max(worst_box, std::abs(u - v));
      }
      EXPECT_LT(worst_score, 2e-5f) << "output " << k << ", anchor " << at << ", box centre ("
                                    << reference[k][at].cx << ", " << reference[k][at].cy << ")";
      EXPECT_LT(worst_box, 0.01f) << "output " << k;  // input pixels
    }
  }
}

}  // namespace
}  // namespace vantra::faces
