/*
 * Runs the real HeadDetector against a scripted network. The tests write shapes, answers and
 * failure switches into the global g_script; the registered creator then hands the detector an
 * executor that plays them back and records the input blob it received. A script must hold its
 * shapes before the detector is made, because construction checks them, and its answers before
 * infer. The tests then compare the recorded blob and the returned boxes with values worked out by
 * hand or by a plain OpenCV reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "HeadDetector.h"
#include "NNExecutor.h"

using qvlite::ByteBuffer;
using qvlite::ShapeList;

namespace {

// What the next executor made through the registry looks like and answers.
struct Script {
  // Shapes are batch, channels, height, width for the input and batch, rows, values per row for
  // the output.
  ShapeList inputs{{1, 3, 384, 640}};
  ShapeList outputs{{1, 2, 7}};
  // One flat float vector per network output, in output order. Left empty, infer succeeds with no
  // outputs at all.
  std::vector<std::vector<float>> answers;
  bool fail = false;
  bool no_executor = false;
  // The blob of the latest infer call, overwritten by the next one.
  std::vector<float> last_input;
};
// Global because the detector creates its executor itself, so a test has no other way to reach it.
Script g_script;

// Reads g_script at each call and keeps no state of its own, so a test can change answers or
// switch failure on after the detector exists.
class ScriptedExecutor : public qvlite::NNExecutor {
 public:
  bool infer(const std::vector<ByteBuffer>& inputs, std::vector<ByteBuffer>& outputs) override {
    // Buffers are counted in bytes, hence the division by four for floats. Recording happens
    // before the failure switch is looked at, so a failing call still leaves its input behind.
    g_script.last_input.resize(inputs.at(0).size() / 4);
    std::memcpy(g_script.last_input.data(), inputs[0].data(), inputs[0].size());
    if (g_script.fail) return false;
    // Results of an earlier call may still be in the list; the answers have to start at index 0.
    outputs.clear();
    for (const auto& a : g_script.answers) {
      ByteBuffer b(a.size() * 4);
      std::memcpy(b.data(), a.data(), b.size());
      outputs.push_back(std::move(b));
    }
    return true;
  }
  void getInputShapes(ShapeList& shapes) override {
    // Appends to the caller's list and does not clear it.
    shapes.insert(shapes.end(), g_script.inputs.begin(), g_script.inputs.end());
  }
  void getOutputShapes(ShapeList& shapes) override {
    shapes.insert(shapes.end(), g_script.outputs.begin(), g_script.outputs.end());
  }
};

class ScriptedCreator : public qvlite::NNCreateFunctor {
 public:
  std::unique_ptr<qvlite::NNExecutor> create(const qvlite::NNConfig&) override {
    // A null result stands for a backend that cannot be created; the constructor has to turn it
    // into an exception.
    if (g_script.no_executor) return nullptr;
    return std::make_unique<ScriptedExecutor>();
  }
};

// Puts the scripted creator into the executor registry and resets the script before each test, so
// no shape, answer or failure switch leaks from one test to the next.
class HeadDetectorTest : public testing::Test {
 protected:
  void SetUp() override {
    qvlite::NNExecutorCreator::init();
    qvlite::NNExecutorCreator::registerFunc("PLUS", std::make_unique<ScriptedCreator>());
    g_script = Script{};
  }
  static std::unique_ptr<HeadDetector> make() {
    // The returned raw pointer is taken over here, so the detector is deleted when the test ends.
    // 640 x 384 is the requested size, which the model's own shape can override.
    return std::unique_ptr<HeadDetector>(HeadDetector::create("head.onnx", "CPU", 640, 384));
  }
  // With the default class values 1 and 0 the objectness times the best class equals the
  // objectness itself, so a test can read the score straight from its row.
  static std::vector<float> row(float cx, float cy, float w, float h, float obj, float c1 = 1, float c2 = 0) {
    return {cx, cy, w, h, obj, c1, c2};
  }
};

}  // namespace

// Each case breaks one condition, and the full exception text is compared. Three outputs are
// refused with the text "len != 1", yet two are accepted, as the two-output tests below rely on.
TEST_F(HeadDetectorTest, ConstructionChecksTheModel) {
  struct Case {
    const char* name;
    ShapeList inputs;
    ShapeList outputs;
    bool no_executor;
    std::string error;
  };
  const std::string prefix = "HeadDetector::HeadDetector(): ";
  const Case cases[] = {
      {"no executor", {{1, 3, 384, 640}}, {{1, 2, 7}}, true, prefix + "NNExecutorCreator::create(...) failed"},
      {"two inputs", {{1, 3, 384, 640}, {1}}, {{1, 2, 7}}, false, prefix + "executor->getInputShapes() len != 1"},
      {"no output", {{1, 3, 384, 640}}, {}, false, prefix + "executor->getOutputShapes() len != 1"},
      {"three outputs", {{1, 3, 384, 640}}, {{1, 2, 7}, {1, 2, 7}, {1, 2, 7}}, false,
       prefix + "executor->getOutputShapes() len != 1"},
      {"one-channel input", {{1, 1, 384, 640}}, {{1, 2, 7}}, false, prefix + "unsupported input shape"},
      {"rows too short", {{1, 3, 384, 640}}, {{1, 2, 4}}, false, prefix + "unsupported output shape"},
      {"empty output", {{1, 3, 384, 640}}, {{1, 0, 7}}, false, prefix + "unsupported output shape"},
  };
  for (const auto& c : cases) {
    // Set before make(), since the constructor asks the executor for its shapes at once.
    g_script.inputs = c.inputs;
    g_script.outputs = c.outputs;
    g_script.no_executor = c.no_executor;
    try {
      make();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::runtime_error& e) {
      // The expected side is a std::string, so this compares characters and not pointers.
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
  }
}

// The model says height 256 and width 320 while make() asks for 640 x 384; the model wins. The
// shape lists height first, cv::Size width first.
TEST_F(HeadDetectorTest, ModelShapeSetsTheInputSize) {
  g_script.inputs = {{1, 3, 256, 320}};
  auto detector = make();
  EXPECT_EQ(static_cast<HeadDetectorVINOImpl*>(detector.get())->inputSize(), cv::Size2d(320, 256));
}

// The frame is halved to 640 x 360 under a bar of 12 rows. The box top goes from 112 to 112 - 12 =
// 100 and then times 2 to 200; its bottom from 152 to 140 to 280. The x values have no bar to
// remove: 100 and 140 become 200 and 280.
TEST_F(HeadDetectorTest, BgrFrameIsLetterboxedAndMappedBack) {
  g_script.answers = {row(120, 132, 40, 40, 0.9f)};  // network y1 = 112
  auto detector = make();
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<DetectionRoi> out;
  ASSERT_EQ(detector->infer(frame, out, 0.5f, 0.5f), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0][1], 200.f);
  EXPECT_FLOAT_EQ(out[0][0], 200.f);
  EXPECT_FLOAT_EQ(out[0][2], 280.f);
  EXPECT_FLOAT_EQ(out[0][3], 280.f);
  const auto& blob = g_script.last_input;
  const size_t plane = 640 * 384;
  EXPECT_NEAR(blob[11 * 640], 0.447059f, 1e-6);
  EXPECT_NEAR(blob[2 * plane + 383 * 640 + 639], 0.447059f, 1e-6);
  EXPECT_NEAR(blob[12 * 640], 10 * yolo::kPixelScale, 1e-6);
  EXPECT_NEAR(blob[2 * plane + 12 * 640], 30 * yolo::kPixelScale, 1e-6);

  // With the swap flag the planes come in RGB order.
  detector->setBGR2RGBConvert(true);
  ASSERT_EQ(detector->infer(frame, out, 0.5f, 0.5f), 0);
  EXPECT_NEAR(g_script.last_input[12 * 640], 30 * yolo::kPixelScale, 1e-6);
}

// A 1280 x 720 picture in NV12 has 720 luma rows and 360 chroma rows, 1080 in all. It is stretched
// to the whole input, so the two axes scale back differently: x by 1280 / 640 = 2, y by 720 / 384
// = 1.875, with no offset.
TEST_F(HeadDetectorTest, Nv12FrameIsStretchedWithoutBars) {
  g_script.answers = {row(100, 100, 40, 40, 0.9f)};
  auto detector = make();
  detector->setBGR2RGBConvert(true);  // ignored for NV12
  cv::Mat nv12(1080, 1280, CV_8UC1, cv::Scalar(128));
  nv12.rowRange(0, 720).setTo(200);
  std::vector<DetectionRoi> out;
  ASSERT_EQ(detector->infer(nv12, out, 0.5f, 0.5f), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0][0], 80 * 2.0f);
  EXPECT_FLOAT_EQ(out[0][1], 80 * 1.875f);
  EXPECT_FLOAT_EQ(out[0][3], 120 * 1.875f);
  // A bar would read about 0.447 here, well under the bound.
  EXPECT_GT(g_script.last_input[0], 0.7f);  // a picture pixel, not a bar
  EXPECT_GT(g_script.last_input[383 * 640], 0.7f);
}

// The input as the detector used to build it, written out with plain OpenCV steps: NV12
// planes resized apart and joined to BGR at the network size; a BGR frame resized to its
// letterbox, swapped when asked; then scaled floats, split into planes, inside pad bars.
std::vector<float> EarlierInput(const cv::Mat& frame, bool swap, int w, int h) {
  cv::Mat bgr;
  if (frame.channels() == 1) {
    // Two thirds of the rows are luma: 1080 gives 720.
    const int rows = frame.rows * 2 / 3;
    // A header over the frame's own chroma bytes, without a copy, so it must not outlive the
    // frame. It takes the frame's step, because rows may be spaced wider than their pixels.
    const cv::Mat uv(rows / 2, frame.cols / 2, CV_8UC2, const_cast<uint8_t*>(frame.ptr(rows)), frame.step);
    cv::Mat y_small, uv_small;
    cv::resize(frame.rowRange(0, rows), y_small, cv::Size(w, h));
    cv::resize(uv, uv_small, cv::Size(w / 2, h / 2));
    cv::cvtColorTwoPlane(y_small, uv_small, bgr, cv::COLOR_YUV2BGR_NV12);
  } else {
    const yolo::Letterbox box = yolo::letterboxGeometry(frame.cols, frame.rows, w, h);
    cv::resize(frame, bgr, cv::Size(box.new_width, box.new_height));
    if (swap) cv::cvtColor(bgr, bgr, cv::COLOR_BGR2RGB);
  }
  // Computed again from the resized picture. For NV12 that already is w x h, so the bars come out
  // as zero; a 640 x 360 picture gets its 12 rows back at scale 1.
  const yolo::Letterbox box = yolo::letterboxGeometry(bgr.cols, bgr.rows, w, h);
  cv::Mat scaled, padded;
  bgr.convertTo(scaled, CV_32F, yolo::kPixelScale);
  // The lower and right bars take whatever remains, so an odd leftover row or column lands there
  // and the total is exactly w x h.
  cv::copyMakeBorder(scaled, padded, box.dy, h - box.dy - bgr.rows, box.dx, w - box.dx - bgr.cols,
                     cv::BORDER_CONSTANT, cv::Scalar::all(yolo::kPadValue));
  std::vector<cv::Mat> planes;
  cv::split(padded, planes);
  std::vector<float> blob;
  for (const auto& plane : planes) blob.insert(blob.end(), plane.ptr<float>(), plane.ptr<float>() + plane.total());
  return blob;
}

// One detector serves all the cases, so this also covers changing frame format, frame size and
// swap flag between calls. No answers are scripted; infer still returns 0 and only the input is
// examined.
TEST_F(HeadDetectorTest, InputIsBitForBitTheEarlierOne) {
  struct Case {
    const char* name;
    cv::Size frame;
    bool nv12, swap;
  } cases[] = {
      {"NV12 720p", {1280, 720}, true, true},     {"NV12 at the network size", {640, 384}, true, false},
      {"BGR 720p", {1280, 720}, false, false},    {"BGR 720p swapped", {1280, 720}, false, true},
      {"BGR portrait", {720, 1280}, false, true}, {"BGR at the network size", {640, 384}, false, true},
  };
  auto detector = make();
  for (const auto& c : cases) {
    cv::Mat frame(c.nv12 ? c.frame.height * 3 / 2 : c.frame.height, c.frame.width, c.nv12 ? CV_8UC1 : CV_8UC3);
    cv::randu(frame, 0, 256);
    detector->setBGR2RGBConvert(c.swap);
    std::vector<DetectionRoi> out;
    ASSERT_EQ(detector->infer(frame, out, 0.5f, 0.5f), 0) << c.name;
    // The swap flag has no effect on NV12, so the reference is built without it there.
    const auto expected = EarlierInput(frame, c.swap && !c.nv12, 640, 384);
    ASSERT_EQ(g_script.last_input.size(), expected.size()) << c.name;
    // A byte comparison, stricter than comparing floats with a tolerance: a different rounding in
    // the last bit fails it.
    EXPECT_EQ(std::memcmp(g_script.last_input.data(), expected.data(), expected.size() * sizeof(float)), 0) << c.name;
  }
}

// With two outputs of equal shape the first gives records of 6 values, the second records of 8.
// The frame has the network's size, so coordinates need no mapping. The first output's records
// come first even though 0.8 is below the 0.81 of the second.
TEST_F(HeadDetectorTest, TwoOutputsGiveCompanionAndHeadRecords) {
  g_script.outputs = {{1, 2, 7}, {1, 2, 7}};
  g_script.answers = {row(100, 100, 60, 80, 0.8f, 0, 0), row(100, 90, 40, 40, 0.9f, 0.9f, 0.1f)};
  // The shape promises two rows of 7; the added zeros form a second row whose score of 0 drops
  // out.
  g_script.answers[0].resize(14, 0.f);
  g_script.answers[1].resize(14, 0.f);
  auto detector = make();
  cv::Mat frame(384, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<DetectionRoi> out;
  ASSERT_EQ(detector->infer(frame, out, 0.5f, 0.5f), 0);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 6u);
  // The first output's class values are both 0, yet its row survives: it is judged by objectness
  // alone, and the score is repeated in the sixth value.
  EXPECT_FLOAT_EQ(out[0][5], out[0][4]);
  ASSERT_EQ(out[1].size(), 8u);
  // Here objectness and best class are multiplied: 0.9 * 0.9.
  EXPECT_FLOAT_EQ(out[1][4], 0.81f);
  EXPECT_FLOAT_EQ(out[1][7], -1.f);
}

TEST_F(HeadDetectorTest, UnequalOutputsReadTheFirstWithStride16) {
  g_script.outputs = {{1, 2, 7}, {1, 1, 7}};
  std::vector<float> first(32, 0.f);
  const auto r = row(100, 100, 40, 40, 0.9f);
  // The box sits in the second row of 16 values. Read with a stride of 7, the row starting at 14
  // would take 0, 0, 100, 100 as its box and 40 as its score.
  std::copy(r.begin(), r.end(), first.begin() + 16);
  g_script.answers = {first, row(300, 100, 40, 40, 0.9f)};
  auto detector = make();
  std::vector<DetectionRoi> out;
  ASSERT_EQ(detector->infer(cv::Mat(384, 640, CV_8UC3, cv::Scalar(0)), out, 0.5f, 0.5f), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0][0], 80.f);
  EXPECT_EQ(out[0].size(), 6u);
  EXPECT_FLOAT_EQ(out[1][0], 280.f);
}

// Network failure and unusable frames both return -1, and the caller's earlier records must
// survive. The list starts non-empty so that a premature clear is noticed.
TEST_F(HeadDetectorTest, FailuresLeaveTheListAlone) {
  auto detector = make();
  const std::vector<DetectionRoi> before{{1, 2, 3, 4, 5}};
  std::vector<DetectionRoi> out = before;
  g_script.fail = true;
  EXPECT_EQ(detector->infer(cv::Mat(720, 1280, CV_8UC3), out, 0.5f, 0.5f), -1);
  g_script.fail = false;
  EXPECT_EQ(detector->infer(cv::Mat(), out, 0.5f, 0.5f), -1);
  // One row leaves 1 * 2 / 3 = 0 luma rows in integer arithmetic.
  EXPECT_EQ(detector->infer(cv::Mat(1, 8, CV_8UC1), out, 0.5f, 0.5f), -1);  // no whole NV12 row
  EXPECT_EQ(detector->infer(cv::Mat(1081, 1279, CV_8UC1), out, 0.5f, 0.5f), -1);  // odd NV12
  EXPECT_EQ(out, before);
}
