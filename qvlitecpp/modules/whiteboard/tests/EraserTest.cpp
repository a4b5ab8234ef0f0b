#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "EraserKernels.h"
#include "WhiteBoardHumanEraser.h"
#include "WhiteboardTestSupport.h"
#include "platform/testing/temp_dir.h"

namespace {

constexpr int kWaitMs = 120000;

cv::Mat whiteFrame(bool stroke) {
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(230, 230, 230));
  if (stroke) cv::rectangle(frame, cv::Rect(600, 534, 700, 12), cv::Scalar(60, 60, 60), cv::FILLED);
  return frame;
}

// Processes `count` frames; the worker is idle at every hand-over, so none is dropped.
void feed(WhiteBoardHumanEraser& e, const cv::Mat& frame, int count, cv::Mat& out, cv::Size size = {640, 360}) {
  const cv::UMat u = frame.getUMat(cv::ACCESS_READ);
  for (int i = 0; i < count; ++i) {
    const uint64_t before = e.handOvers();
    ASSERT_TRUE(e.process(u, size.width, size.height, out));
    if (e.handOvers() != before) {
      ASSERT_TRUE(e.waitForWorkerRuns(e.handOvers(), kWaitMs));
    }
  }
}

}  // namespace

TEST(EraserTest, TablesFollowTheGammaCurves) {
  const cv::Mat sat = wb::saturationTable(), val = wb::valueTable();
  const std::pair<int, int> sats[] = {{0, 0}, {29, 35}, {30, 37}, {59, 120}, {60, 123}, {255, 255}};
  for (const auto& [s, want] : sats) EXPECT_EQ(want, sat.at<uint8_t>(0, s)) << "s " << s;
  struct Cell {
    int s, v, want;
  };
  const Cell cells[] = {{0, 199, 198}, {0, 255, 255}, {29, 100, 62}, {30, 200, 188}, {59, 255, 240},
                        {60, 200, 192}, {255, 255, 245}};
  for (const Cell& c : cells) EXPECT_EQ(c.want, val.at<uint8_t>(c.s, c.v)) << c.s << "," << c.v;
}

TEST(EraserTest, TransparencyIsClampedAndCornersSetTheWorkMapping) {
  WhiteBoardHumanEraser e(wb_test::segExecutor());
  EXPECT_FLOAT_EQ(0.55f, e.transparency());
  e.setTransparency(1.7f);
  EXPECT_FLOAT_EQ(1.f, e.transparency());
  e.setTransparency(-0.2f);
  EXPECT_FLOAT_EQ(0.f, e.transparency());

  e.setBoardCorners({{100, 100}, {1000, 100}, {1000, 600}, {100, 600}}, 1920, 1080);
  const std::vector<cv::Point2f> outer{{82, 90}, {1018, 90}, {1018, 610}, {82, 610}};
  EXPECT_EQ(outer, wb::expandQuad({{100, 100}, {1000, 100}, {1000, 600}, {100, 600}}, 0.02f, 1920, 1080));
  std::vector<cv::Point2f> mapped;
  cv::perspectiveTransform(outer, mapped, e.boardToWork());
  const std::vector<cv::Point2f> rect{{0, 7}, {1920, 7}, {1920, 1073}, {0, 1073}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(rect[i].x, mapped[i].x, 1e-3);
    EXPECT_NEAR(rect[i].y, mapped[i].y, 1e-3);
  }
  EXPECT_FALSE(e.segTransform().empty());
  const wb::BoardBox box = e.boardBox();
  EXPECT_GT(box.min_x, 0.f);
  EXPECT_LT(box.max_y, 1073.f);

  // Anything but four usable corners is no board.
  for (const auto& corners : std::vector<std::vector<cv::Point2f>>{{}, {{5, 5}, {5, 5}, {5, 5}, {5, 5}}}) {
    e.setBoardCorners(corners, 1920, 1080);
    EXPECT_TRUE(e.boardToWork().empty());
    EXPECT_EQ(3840.f, e.boardBox().max_x);
  }
}

TEST(EraserTest, WeightedRepaintsDarkerRememberedStrokes) {
  // One pixel per case: picture, remembered colour, memory, alpha -> output.
  struct Case {
    cv::Vec3b img, bg;
    uint8_t mem;
    float alpha;
    cv::Vec3b want;
  };
  const Case cases[] = {
      {{100, 150, 150}, {100, 100, 100}, 255, 0.5f, {100, 100, 100}},  // sums 400 > 300: stroke shown
      {{50, 100, 100}, {100, 100, 100}, 255, 0.5f, {75, 100, 100}},    // sums 250 < 300: blend
      {{100, 150, 150}, {100, 100, 100}, 0, 0.5f, {177, 202, 202}},    // not remembered: faded
      {{100, 150, 150}, {100, 100, 100}, 0, 1.f, {100, 150, 150}},
      {{100, 150, 150}, {100, 100, 100}, 0, 0.f, {255, 255, 255}},
      {{10, 10, 10}, {250, 250, 250}, 255, 0.f, {250, 250, 250}},  // bg sum above 600: blend
  };
  for (const Case& c : cases) {
    cv::Mat img(3, 3, CV_8UC3, cv::Scalar(c.img)), bg(3, 3, CV_8UC3, cv::Scalar(c.bg));
    cv::Mat mem(3, 3, CV_8UC1, cv::Scalar(c.mem)), dst(3, 3, CV_8UC3, cv::Scalar::all(0));
    wb::weightedCpu(img, bg, mem, dst, c.alpha, 0.f, 3840.f, 0.f, 2160.f);
    EXPECT_EQ(c.want, dst.at<cv::Vec3b>(1, 1)) << c.img << " " << c.bg << " " << int(c.mem);
    // Pixels on the box edge count as outside: faded whatever is remembered.
    const cv::Vec3b faded = dst.at<cv::Vec3b>(0, 0);
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_EQ(static_cast<int>(c.alpha * c.img[ch] + static_cast<float>(static_cast<int>((1 - c.alpha) * 255))),
                faded[ch]);
  }
}

TEST(EraserTest, StrokeThresholdSaturatesAtZero) {
  // One pixel per case: grey value, person, bright neighbourhood, reference (weighted mean
  // or blur) -> stroke. A reference below 10 never wraps around to a high threshold.
  struct Case {
    uint8_t s, person, bright;
    float reference;
    uint8_t want;
  };
  const Case cases[] = {{3, 0, 255, 5.f, 0},   {0, 0, 255, 5.f, 255},  {100, 0, 255, 120.f, 255},
                        {111, 0, 255, 120.f, 0}, {100, 0, 0, 120.f, 255}, {3, 0, 0, 5.f, 0},
                        {100, 255, 255, 200.f, 0}};
  for (const Case& c : cases) {
    cv::Mat s(1, 1, CV_8UC1, cv::Scalar(c.s)), p(1, 1, CV_8UC1, cv::Scalar(c.person));
    cv::Mat bright(1, 1, CV_8UC1, cv::Scalar(c.bright));
    cv::Mat num(1, 1, CV_32FC1, cv::Scalar(c.reference * 2.f)), den(1, 1, CV_32FC1, cv::Scalar(2.f));
    cv::Mat d(1, 1, CV_8UC1, cv::Scalar(static_cast<uint8_t>(c.reference)));
    wb::thresholdCpu(s, p, d, num, den, bright);
    EXPECT_EQ(c.want, d.at<uint8_t>(0, 0)) << int(c.s) << " " << c.reference << " " << int(c.bright);
  }
}

TEST(EraserTest, WorkerWakesOnTheFirstAndEveryEighteenthFrame) {
  WhiteBoardHumanEraser e(wb_test::segExecutor());
  cv::Mat out;
  const cv::UMat frame = whiteFrame(false).getUMat(cv::ACCESS_READ);
  ASSERT_TRUE(e.process(frame, 320, 180, out));
  EXPECT_EQ(1u, e.handOvers());
  ASSERT_TRUE(e.waitForWorkerRuns(1, kWaitMs));
  for (int call = 2; call <= 18; ++call) ASSERT_TRUE(e.process(frame, 320, 180, out));
  EXPECT_EQ(1u, e.handOvers());
  ASSERT_TRUE(e.process(frame, 320, 180, out));
  EXPECT_EQ(2u, e.handOvers());
  ASSERT_TRUE(e.waitForWorkerRuns(2, kWaitMs));
}

TEST(EraserTest, OutputHasABlackOnePixelBorderAndFollowsTheTransparency) {
  WhiteBoardHumanEraser e(wb_test::segExecutor());
  const cv::Mat grey(1080, 1920, CV_8UC3, cv::Scalar(100, 100, 100));
  for (const auto& [t, want] : {std::pair{1.f, 100}, std::pair{0.f, 255}}) {
    e.setTransparency(t);
    cv::Mat out;
    ASSERT_TRUE(e.process(grey.getUMat(cv::ACCESS_READ), 97, 55, out));
    ASSERT_EQ(cv::Size(97, 55), out.size());
    EXPECT_EQ(0, cv::countNonZero(out.row(0).reshape(1)));
    EXPECT_EQ(0, cv::countNonZero(out.row(54).reshape(1)));
    EXPECT_EQ(0, cv::countNonZero(out.col(0).reshape(1)));
    EXPECT_EQ(0, cv::countNonZero(out.col(96).reshape(1)));
    // Float rounding of the sharpening may cost one level.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(want, out.at<cv::Vec3b>(27, 48)[c], 1) << t;
  }
}

TEST(EraserTest, StrokeMemoryNeedsTwoRunsAndPeopleFreezeIt) {
  std::atomic<bool> person{false};
  auto seg = wb_test::segExecutor([&person](int, int) { return person.load(); });
  WhiteBoardHumanEraser e(seg, wb::EraserOptions{false, ""});
  cv::Mat out;
  auto memoryAtStroke = [&] { return e.strokeMemory().at<uint8_t>(540, 950); };
  feed(e, whiteFrame(true), 1, out);
  EXPECT_EQ(0, memoryAtStroke());
  feed(e, whiteFrame(true), 18, out);
  EXPECT_EQ(255, memoryAtStroke());
  EXPECT_EQ(0, e.strokeMemory().at<uint8_t>(300, 300));
  feed(e, whiteFrame(false), 18, out);
  EXPECT_EQ(255, memoryAtStroke());
  // A person in front: nothing changes, however long the stroke is hidden.
  person = true;
  feed(e, whiteFrame(false), 36, out);
  EXPECT_EQ(255, memoryAtStroke());
  person = false;
  feed(e, whiteFrame(false), 18, out);
  EXPECT_EQ(0, memoryAtStroke());
}

TEST(EraserTest, OpenCLAndProcessorGiveTheSamePicture) {
  auto presenter = [](int x, int y) { return x > 80 && x < 120 && y > 40; };
  WhiteBoardHumanEraser gpu(wb_test::segExecutor(presenter));
  if (!gpu.usesOpenCL()) GTEST_SKIP() << "no OpenCL device";
  WhiteBoardHumanEraser cpu(wb_test::segExecutor(presenter), wb::EraserOptions{false, ""});
  const std::vector<cv::Point> corners{{300, 120}, {1600, 180}, {1560, 960}, {260, 900}};
  cv::Mat scene = wb_test::boardScene({1920, 1080}, corners);
  cv::rectangle(scene, cv::Rect(850, 400, 200, 680), cv::Scalar(40, 60, 90), cv::FILLED);
  std::vector<cv::Point2f> quad(corners.begin(), corners.end());
  cv::Mat a, b;
  for (WhiteBoardHumanEraser* e : {&gpu, &cpu}) {
    e->setBoardCorners(quad, 1920, 1080);
    e->setTransparency(0.3f);
    feed(*e, scene, 37, e == &gpu ? a : b, {1280, 720});
  }
  // OpenCV's own filters and warps round differently on the two paths: a few stroke pixels differ.
  EXPECT_NEAR(cv::countNonZero(gpu.strokeMemory()), cv::countNonZero(cpu.strokeMemory()),
              cv::countNonZero(gpu.strokeMemory()) / 200);
  ASSERT_GT(cv::countNonZero(cpu.strokeMemory()), 1000);
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  EXPECT_LT(cv::mean(diff)[0], 1.0);
  EXPECT_LT(cv::countNonZero(diff.reshape(1) > 24), static_cast<int>(diff.total()) / 200);
}

// Before any stroke is remembered the two paths differ only in the blend and sharpening
// kernels: on noise, at sizes whose rows do not split into whole vectors, they agree exactly.
// The two paths render at once, each in an eraser of its own, several times over: neither
// reaches the other's OpenCL choice.
TEST(EraserTest, KernelsMatchTheirProcessorTwinsOnNoise) {
  cv::Mat noise(1080, 1920, CV_8UC3);
  cv::randu(noise, 0, 256);
  const cv::Size sizes[] = {cv::Size(1920, 1080), cv::Size(97, 55), cv::Size(3, 3)};
  // The first frame wakes the worker; the frames after its run report whether its kernels ran.
  const auto render = [&](wb::EraserOptions options, std::vector<cv::Mat>& pictures) {
    const cv::Mat frame = noise.clone();
    WhiteBoardHumanEraser eraser(wb_test::segExecutor(), options);
    if (eraser.usesOpenCL() != options.allow_opencl) return false;
    eraser.setTransparency(0.7f);
    pictures.assign(std::size(sizes), cv::Mat());
    for (size_t i = 0; i < std::size(sizes); ++i) {
      if (!eraser.process(frame.getUMat(cv::ACCESS_READ), sizes[i].width, sizes[i].height, pictures[i])) return false;
      if (i == 0 && !eraser.waitForWorkerRuns(1, kWaitMs)) return false;
    }
    return true;
  };
  if (!WhiteBoardHumanEraser(wb_test::segExecutor()).usesOpenCL()) GTEST_SKIP() << "no OpenCL device";
  for (int round = 0; round < 4; ++round) {
    std::vector<cv::Mat> a, b;
    bool kernels_ok = false;
    std::thread kernels([&] { kernels_ok = render(wb::EraserOptions{}, a); });
    const bool processor_ok = render(wb::EraserOptions{false, ""}, b);
    kernels.join();
    ASSERT_TRUE(kernels_ok) << "round " << round;
    ASSERT_TRUE(processor_ok) << "round " << round;
    for (size_t i = 0; i < std::size(sizes); ++i)
      EXPECT_EQ(0, cv::norm(a[i], b[i], cv::NORM_INF)) << sizes[i] << " round " << round;
  }
}

// OpenCV hands a thread that has not yet read its OpenCL switch the one last set on any
// thread, and an eraser's worker is such a thread. OpenCL held off elsewhere (by a thread of
// the caller's, by a processor-path eraser at work) must not reach an OpenCL eraser.
TEST(EraserTest, OpenCLTurnedOffElsewhereLeavesTheKernelsAlone) {
  if (!WhiteBoardHumanEraser(wb_test::segExecutor()).usesOpenCL()) GTEST_SKIP() << "no OpenCL device";
  const cv::Mat frame = whiteFrame(true);
  // Built on a new thread too: the eraser's choice does not follow that thread's first reading.
  const auto kernelsRun = [&](const char* holder) {
    std::thread fresh([&] {
      SCOPED_TRACE(holder);
      WhiteBoardHumanEraser e(wb_test::segExecutor());
      EXPECT_TRUE(e.usesOpenCL());
      cv::Mat out;
      feed(e, frame, 2, out);  // the worker's run, then a frame that reports it
    });
    fresh.join();
  };
  {
    std::promise<void> off, done;
    std::thread caller([&] {
      cv::ocl::useOpenCL();  // a thread that has read its switch, then turns OpenCL off
      cv::ocl::setUseOpenCL(false);
      off.set_value();
      done.get_future().wait();
      cv::ocl::setUseOpenCL(true);
    });
    off.get_future().wait();
    kernelsRun("a caller's thread");
    done.set_value();
    caller.join();
  }
  {
    auto seg = wb_test::segExecutor();
    std::promise<void> busy, release;
    std::shared_future<void> released = release.get_future().share();
    seg->answer = [&busy, released, first = std::make_shared<std::atomic<bool>>(true),
                   answer = seg->answer](std::vector<std::vector<float>>& out) {
      if (first->exchange(false)) {
        busy.set_value();
        released.wait();
      }
      answer(out);
    };
    WhiteBoardHumanEraser processor(seg, wb::EraserOptions{false, ""});
    cv::Mat out;
    EXPECT_TRUE(processor.process(frame.getUMat(cv::ACCESS_READ), 320, 180, out));
    busy.get_future().wait();
    kernelsRun("a processor-path eraser's worker");
    release.set_value();
    EXPECT_TRUE(processor.waitForWorkerRuns(1, kWaitMs));
  }
}

// process works under the eraser's own context and gives the calling thread back its own
// OpenCL switch, whatever another thread has set the shared one to meanwhile.
TEST(EraserTest, ProcessLeavesTheCallersOpenCLSwitchAsItWas) {
  WhiteBoardHumanEraser kernels(wb_test::segExecutor());
  if (!kernels.usesOpenCL()) GTEST_SKIP() << "no OpenCL device";
  WhiteBoardHumanEraser processor(wb_test::segExecutor(), wb::EraserOptions{false, ""});
  const cv::UMat frame = whiteFrame(false).getUMat(cv::ACCESS_READ);
  for (const bool caller_on : {true, false}) {
    cv::ocl::setUseOpenCL(caller_on);
    std::promise<void> set, done;
    std::thread other([&] {
      cv::ocl::useOpenCL();  // only a thread that has read its switch sets the shared one
      cv::ocl::setUseOpenCL(!caller_on);
      set.set_value();
      done.get_future().wait();
      cv::ocl::setUseOpenCL(true);
    });
    set.get_future().wait();
    for (WhiteBoardHumanEraser* e : {&kernels, &processor}) {
      cv::Mat out;
      EXPECT_TRUE(e->process(frame, 320, 180, out));
      EXPECT_EQ(caller_on, cv::ocl::useOpenCL()) << "OpenCL eraser " << e->usesOpenCL();
    }
    done.set_value();
    other.join();
    cv::ocl::setUseOpenCL(true);
  }
}

// The processor path, and the OpenCL one on a processor-type device, render frames between
// hand-overs band by band; the hand-over frame goes step by step (there through the blend
// and sharpening kernels). Nothing is remembered after one worker run, so both show the same.
TEST(EraserTest, BandedRenderMatchesTheStepByStepOne) {
  const std::vector<cv::Point> corners{{300, 120}, {1600, 180}, {1560, 960}, {260, 900}};
  cv::Mat scene = wb_test::boardScene({1920, 1080}, corners);
  cv::Mat noise(scene.size(), CV_8UC3);
  cv::randu(noise, 0, 64);
  scene += noise;
  const cv::UMat frame = scene.getUMat(cv::ACCESS_READ);
  for (const bool opencl : {false, true}) {
    SCOPED_TRACE(opencl ? "OpenCL" : "processor");
    WhiteBoardHumanEraser e(wb_test::segExecutor(), wb::EraserOptions{opencl, ""});
    if (e.usesOpenCL() != opencl) continue;
    e.setBoardCorners(std::vector<cv::Point2f>(corners.begin(), corners.end()), 1920, 1080);
    cv::Mat step_by_step, banded;
    ASSERT_TRUE(e.process(frame, 1920, 1080, step_by_step));
    ASSERT_TRUE(e.waitForWorkerRuns(1, kWaitMs));
    ASSERT_TRUE(e.process(frame, 1920, 1080, banded));
    ASSERT_EQ(0, cv::countNonZero(e.strokeMemory()));
    EXPECT_EQ(0, cv::norm(step_by_step, banded, cv::NORM_INF));

    // New corners take effect on the next frame, as in a fresh eraser.
    const std::vector<cv::Point2f> moved{{200, 100}, {1700, 150}, {1650, 1000}, {150, 950}};
    e.setBoardCorners(moved, 1920, 1080);
    ASSERT_TRUE(e.process(frame, 1920, 1080, banded));
    WhiteBoardHumanEraser fresh(wb_test::segExecutor(), wb::EraserOptions{opencl, ""});
    fresh.setBoardCorners(moved, 1920, 1080);
    ASSERT_TRUE(fresh.process(frame, 1920, 1080, step_by_step));
    EXPECT_EQ(0, cv::norm(step_by_step, banded, cv::NORM_INF));
  }
}

// A failed kernel fails its own call, and the worker's the next call; once the kernels
// build again the eraser renders as before.
TEST(EraserTest, KernelThatCannotBuildFailsTheCallOnly) {
  WhiteBoardHumanEraser e(wb_test::segExecutor(), wb::EraserOptions{true, "-D BROKEN"});
  if (!e.usesOpenCL()) GTEST_SKIP() << "no OpenCL device";
  const cv::UMat frame = whiteFrame(false).getUMat(cv::ACCESS_READ);
  cv::Mat out;
  EXPECT_FALSE(e.process(frame, 320, 180, out));  // the hand-over: the worker's kernels fail too
  ASSERT_TRUE(e.waitForWorkerRuns(1, kWaitMs));
  e.setExtraBuildOptions("");
  EXPECT_FALSE(e.process(frame, 320, 180, out)) << "the worker's failure is reported";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.process(frame, 320, 180, out)) << "frame " << i;
  EXPECT_GT(cv::mean(out)[0], 150.0) << "a white board, not a black picture";
}

// What an eraser queues on the OpenCL device ends with the eraser. PoCL compiles a kernel
// when it first runs it, on a thread of its own: work still queued at exit would run into
// the compiler's teardown. The child process starts with an empty kernel cache.
TEST(EraserTest, AProcessThatUsedAnEraserExitsCleanly) {
  if (std::getenv("ERASER_EXIT_CHILD") != nullptr) {
    WhiteBoardHumanEraser e(wb_test::segExecutor());
    cv::Mat out;
    EXPECT_TRUE(e.process(whiteFrame(false).getUMat(cv::ACCESS_READ), 320, 180, out));
    return;
  }
  if (!cv::ocl::useOpenCL()) GTEST_SKIP() << "no OpenCL device";
  const TempDir cache;
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=EraserTest.AProcessThatUsedAnEraserExitsCleanly";
  const std::string cache_env = "POCL_CACHE_DIR=" + cache.path().string();
  std::vector<std::string> env{"ERASER_EXIT_CHILD=1", cache_env};
  for (char** v = environ; *v != nullptr; ++v) {
    if (std::strncmp(*v, "POCL_CACHE_DIR=", 15) != 0) env.emplace_back(*v);
  }
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(0, posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " : "exit status ")
      << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
}

TEST(EraserTest, SegmentationShapesAreChecked) {
  using qvlite::ShapeList;
  EXPECT_THROW(WhiteBoardHumanEraser(std::make_shared<wb_test::ScriptedExecutor>(ShapeList{{1, 3, 192, 192}},
                                                                                   ShapeList{{1, 1, 192, 192}})),
               std::runtime_error);
  EXPECT_THROW(WhiteBoardHumanEraser(std::make_shared<wb_test::ScriptedExecutor>(ShapeList{{1, 3, 256, 256}},
                                                                                   ShapeList{{1, 2, 192, 192}})),
               std::runtime_error);
  EXPECT_THROW(WhiteBoardHumanEraser(std::shared_ptr<qvlite::NNExecutor>()), std::runtime_error);
}

// The converted person segmenter finds the astronaut of the test photograph.
TEST(EraserTest, GeneratedSegmenterFindsAPerson) {
  const std::string model = wb_test::modelPath("presenter_segmentation.onnx");
  const auto photo = wb_test::binDir() / "testdata" / "faces" / "astronaut.png";
  if (!std::filesystem::exists(model) || !std::filesystem::exists(photo)) GTEST_SKIP() << "no generated model";
  qvlite::NNExecutorCreator::init();
  qvlite::NNConfig config;
  qvlite::setAttr(config, "model_path", model);
  qvlite::setAttr(config, "device", "ONNXDML");
  auto executor = qvlite::NNExecutorCreator::create(config);
  ASSERT_TRUE(executor);
  cv::Mat img = cv::imread(photo.string()), small;
  cv::resize(img, small, cv::Size(192, 192), 0, 0, cv::INTER_AREA);
  std::vector<float> blob(192 * 192 * 3);
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 192; ++x)
      for (int c = 0; c < 3; ++c)
        blob[static_cast<size_t>(c * 192 * 192 + y * 192 + x)] = (small.at<cv::Vec3b>(y, x)[c] / 255.f - 0.5f) * 2.f;
  std::vector<qvlite::ByteBuffer> in(1, qvlite::ByteBuffer(blob.size() * 4)), out;
  std::memcpy(in[0].data(), blob.data(), in[0].size());
  ASSERT_TRUE(executor->infer(in, out));
  const auto* planes = reinterpret_cast<const float*>(out.at(0).data());
  auto person = [&](int x, int y) { return planes[192 * 192 + y * 192 + x] > planes[y * 192 + x]; };
  EXPECT_TRUE(person(84, 36));   // face
  EXPECT_TRUE(person(60, 130));  // suit
  EXPECT_FALSE(person(5, 5));    // flag
  EXPECT_FALSE(person(170, 20));  // wall
}
