#include "WhiteBoardHumanEraser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "EraserKernels.h"
#include "NNExecutor.h"
#include "VisionLog.h"
#include "WBDetector.h"

using qvlite::Logger;

namespace wb {

namespace {

// OpenCV picks only GPU devices unless told otherwise; an empty type takes a GPU first, then
// a processor device. A user's own choice stays. Set while the library loads, before main
// and before any thread of the library's: setenv beside a thread reading the environment
// is a race.
[[maybe_unused]] const bool kAnyOpenCLDevice = ::setenv("OPENCV_OPENCL_DEVICE", "::", 0) == 0;

}  // namespace

std::vector<cv::Point2f> expandQuad(const std::vector<cv::Point2f>& q, float f, int fw, int fh) {
  std::vector<cv::Point2f> e(q);
  e[0].x = q[0].x - (q[1].x - q[0].x) * f;
  e[1].x = q[1].x + (q[1].x - q[0].x) * f;
  e[3].x = q[3].x - (q[2].x - q[3].x) * f;
  e[2].x = q[2].x + (q[2].x - q[3].x) * f;
  e[0].y = q[0].y - (q[3].y - q[0].y) * f;
  e[3].y = q[3].y + (q[3].y - q[0].y) * f;
  e[1].y = q[1].y - (q[2].y - q[1].y) * f;
  e[2].y = q[2].y + (q[2].y - q[1].y) * f;
  for (auto& p : e) {
    p.x = std::clamp(p.x, 0.f, static_cast<float>(fw - 1));
    p.y = std::clamp(p.y, 0.f, static_cast<float>(fh - 1));
  }
  return e;
}

cv::Mat saturationTable() {
  cv::Mat t(1, 256, CV_8UC1);
  for (int s = 0; s < 256; ++s) {
    const double g = s < 30 ? 1.1 - 0.2 * s / 30.0 : s < 60 ? 0.9 - 0.4 * (s - 30) / 30.0 : 0.5;
    t.at<uint8_t>(0, s) = static_cast<uint8_t>(std::pow(s / 255.0, g) * 255.0);
  }
  return t;
}

cv::Mat valueTable() {
  cv::Mat t(256, 256, CV_8UC1);
  for (int s = 0; s < 256; ++s) {
    for (int v = 0; v < 256; ++v) {
      int entry;
      if (s < 30) {
        const double g = v < 200 ? 2.0 - v / 200.0 : std::pow(1.0 - (v - 200) / 55.0 * 0.5, 2.0);
        entry = static_cast<int>(std::pow(v / 255.0, g) * 255.0);
      } else if (s < 60) {
        entry = static_cast<int>(static_cast<float>(v) / 255.f * 240.f);
      } else {
        entry = static_cast<int>(static_cast<float>(v) / 255.f * 245.f);
      }
      t.at<uint8_t>(s, v) = static_cast<uint8_t>(entry);
    }
  }
  return t;
}

}  // namespace wb

namespace {

constexpr const char* kCreateFailed = "WhiteBoardHumanEraser::NNExecutor::create(...) all failed";
constexpr size_t kSegPixels = WhiteBoardHumanEraser::kSegSize * WhiteBoardHumanEraser::kSegSize;

size_t elementCount(const std::vector<uint64_t>& shape) {
  size_t n = 1;
  for (uint64_t d : shape) n *= static_cast<size_t>(d);
  return n;
}

std::shared_ptr<qvlite::NNExecutor> makeSegExecutor(const std::string& path) {
  qvlite::NNConfig config;
  qvlite::setAttr(config, "model_path", path);
  qvlite::setAttr(config, "device", "GPU");
  auto executor = qvlite::NNExecutorCreator::create(config);
  if (!executor) {
    // No device takes the network as "GPU" here: it runs wherever the device policy finds room.
    static std::once_flag once;
    std::call_once(once, [] {
      Logger::log(true, true, "[WhiteBoardHumanEraser]: no GPU for the segmentation network, it runs on %s", "AUTO");
    });
    qvlite::setAttr(config, "device", "AUTO");
    executor = qvlite::NNExecutorCreator::create(config);
  }
  if (!executor) throw std::runtime_error(kCreateFailed);
  return executor;
}

cv::Size roundUp16(cv::Size s) { return {(s.width + 15) / 16 * 16, (s.height + 15) / 16 * 16}; }

// Resizes src into dst at dst's size (a copy at the same size); dst keeps its buffer. On the
// host it is OpenCV's processor code over the images' host memory, with OpenCL on or off.
void resizeInto(const cv::UMat& src, cv::UMat& dst, bool on_host) {
  if (on_host) {
    const cv::Mat s = src.getMat(cv::ACCESS_READ);
    cv::Mat d = dst.getMat(cv::ACCESS_WRITE);
    if (s.size() == d.size())
      s.copyTo(d);
    else
      cv::resize(s, d, d.size(), 0, 0, cv::INTER_LINEAR);
  } else if (src.size() == dst.size()) {
    src.copyTo(dst);
  } else {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
  }
}

// Puts the calling thread under an eraser's execution context for a scope, then gives it
// back exactly its own context and OpenCL switch. Binding sets a thread's switch from the
// bound context's, so the old switch comes back through the eraser's context that holds it
// (on or off) and the thread's own context is then put back as it stands: setting the switch
// through that context would set it for the threads that share it.
class ContextScope {
 public:
  ContextScope(const cv::ocl::OpenCLExecutionContext& bound, const cv::ocl::OpenCLExecutionContext& on,
               const cv::ocl::OpenCLExecutionContext& off)
      : on_(on), off_(off) {
    if (bound.empty()) return;
    was_on_ = cv::ocl::useOpenCL();
    saved_ = cv::ocl::OpenCLExecutionContext::getCurrent();
    bound.bind();
    active_ = true;
  }
  ~ContextScope() {
    if (!active_) return;
    (was_on_ ? on_ : off_).bind();
    cv::ocl::OpenCLExecutionContext::getCurrentRef() = saved_;
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  const cv::ocl::OpenCLExecutionContext& on_;
  const cv::ocl::OpenCLExecutionContext& off_;
  cv::ocl::OpenCLExecutionContext saved_;
  bool was_on_ = false;
  bool active_ = false;
};

void blackBorder(cv::Mat& out) {
  out.row(0).setTo(cv::Scalar::all(0));
  out.row(out.rows - 1).setTo(cv::Scalar::all(0));
  out.col(0).setTo(cv::Scalar::all(0));
  out.col(out.cols - 1).setTo(cv::Scalar::all(0));
}

}  // namespace

WhiteBoardHumanEraser::WhiteBoardHumanEraser(const std::string& seg_model_path, wb::EraserOptions options)
    : WhiteBoardHumanEraser(makeSegExecutor(seg_model_path), std::move(options)) {}

WhiteBoardHumanEraser::WhiteBoardHumanEraser(std::shared_ptr<qvlite::NNExecutor> executor,
                                             wb::EraserOptions options)
    : options_(std::move(options)), executor_(std::move(executor)) {
  if (!executor_) throw std::runtime_error(kCreateFailed);
  // A network of another layout would be read (or written) out of bounds.
  qvlite::ShapeList in, out;
  executor_->getInputShapes(in);
  executor_->getOutputShapes(out);
  if (in.size() != 1 || elementCount(in[0]) != kSegPixels * 3)
    throw std::runtime_error("WhiteBoardHumanEraser::WhiteBoardHumanEraser(): segmentation input shape mismatch");
  if (out.empty() || elementCount(out[0]) != kSegPixels * 2)
    throw std::runtime_error("WhiteBoardHumanEraser::WhiteBoardHumanEraser(): segmentation output shape mismatch");
  inputs_.emplace_back(kSegPixels * 3 * sizeof(float), 0);

  // OpenCV keeps the OpenCL switch in an execution context its threads share: a thread that
  // turns OpenCL off turns it off for every thread yet to read its own (a new worker, say),
  // and images made there have no OpenCL buffer for a kernel. So the choice follows the
  // device alone, and the eraser works under contexts of its own on that device.
  const cv::ocl::OpenCLExecutionContext current = cv::ocl::OpenCLExecutionContext::getCurrent();
  std::string device;
  if (!current.empty() && current.getDevice().available()) {
    device = current.getDevice().name();
    ocl_on_ = cv::ocl::OpenCLExecutionContext::create(current.getContext(), current.getDevice(), current.getQueue());
    ocl_off_ = cv::ocl::OpenCLExecutionContext::create(current.getContext(), current.getDevice(), current.getQueue());
    ocl_off_.setUseOpenCL(false);
    // Settled here: other threads only read the two switches.
    use_ocl_ = ocl_on_.useOpenCL() && options_.allow_opencl;
    processor_device_ = use_ocl_ && current.getDevice().type() == cv::ocl::Device::TYPE_CPU;
  }
  Logger::log(true, true, "[WhiteBoardHumanEraser]: Default OpenCL device: %s", device.c_str());
  {
    const ContextScope scope(oclContext(), ocl_on_, ocl_off_);
    init();
  }
  worker_ = std::thread([this] { workerLoop(); });
}

WhiteBoardHumanEraser::~WhiteBoardHumanEraser() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_ = true;
  }
  wake_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  // The device may still be running (or, on PoCL, still compiling on a thread of its own)
  // what the eraser queued; it ends here, not during the process's exit, where it would run
  // into the compiler's and the runtime's teardown.
  if (!ocl_on_.empty()) ocl_on_.getQueue().finish();
}

void WhiteBoardHumanEraser::init() {
  const cv::Size work(kWorkWidth, kWorkHeight), seg(seg_width_, seg_height_);
  stroke_count_ = cv::UMat::zeros(work, CV_8UC1);
  stroke_memory_ = cv::UMat::zeros(work, CV_8UC1);
  remembered_hsv_ = cv::UMat(work, CV_8UC3, cv::Scalar::all(255));
  remembered_bgr_ = cv::UMat(work, CV_8UC3, cv::Scalar::all(255));
  board_person_mask_ = cv::UMat::zeros(work, CV_8UC1);
  // The images the worker's kernels take are made here, with device buffers: on a
  // processor-type device the worker's filters write them in place from the processor.
  grey_ = cv::UMat::zeros(work, CV_8UC1);
  threshold_ = cv::UMat::zeros(work, CV_8UC1);
  th_bright_mask_ = cv::UMat::zeros(work, CV_8UC1);
  th_num_ = cv::UMat::zeros(work, CV_32FC1);
  th_den_ = cv::UMat::zeros(work, CV_32FC1);
  hsv_ = cv::UMat::zeros(work, CV_8UC3);
  board_ = cv::UMat::zeros(work, CV_8UC3);
  blended_ = cv::UMat::zeros(work, CV_8UC3);
  handover_board_ = cv::UMat::zeros(work, CV_8UC3);
  seg_frame_ = cv::UMat::zeros(seg, CV_8UC3);
  person_mask_ = cv::UMat::zeros(seg, CV_8UC1);
  sat_table_ = wb::saturationTable();
  val_table_ = wb::valueTable();
  sat_table_.copyTo(sat_table_dev_);
  val_table_.copyTo(val_table_dev_);
  gauss_1d_ = cv::getGaussianKernel(25, -1, CV_32F);
  dilate_element_ = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11));
  clahe_ = cv::createCLAHE();
  clahe_->setClipLimit(2.0);
  clahe_->setTilesGridSize(cv::Size(3, 3));
}

void WhiteBoardHumanEraser::setBoardCorners(const std::vector<cv::Point2f>& corners, int fw, int fh) {
  cv::Mat seg_t, work_t;
  wb::BoardBox box;
  std::vector<cv::Point2f> seg_rect, work_rect;
  if (corners.size() == 4 && fw > 0 && fh > 0) {
    const auto outer = wb::expandQuad(corners, 0.02f, fw, fh);
    const auto inner = wb::expandQuad(corners, -0.015f, fw, fh);
    std::vector<cv::Point2f> seg_points;
    for (const auto& p : outer)
      seg_points.emplace_back(p.x * static_cast<float>(kSegSize) / static_cast<float>(fw),
                              p.y * static_cast<float>(kSegSize) / static_cast<float>(fh));
    // A degenerate quadrilateral has no rectangle: it counts as no board.
    if (wb::fitRectangle(seg_points, cv::Size(kSegSize, kSegSize), seg_rect) &&
        wb::fitRectangle(outer, cv::Size(kWorkWidth, kWorkHeight), work_rect)) {
      seg_t = cv::getPerspectiveTransform(seg_points, seg_rect);
      work_t = cv::getPerspectiveTransform(outer, work_rect);
      std::vector<cv::Point2f> mapped;
      cv::perspectiveTransform(inner, mapped, work_t);
      box.min_x = box.max_x = mapped[0].x;
      box.min_y = box.max_y = mapped[0].y;
      for (const auto& p : mapped) {
        box.min_x = std::min(box.min_x, p.x);
        box.max_x = std::max(box.max_x, p.x);
        box.min_y = std::min(box.min_y, p.y);
        box.max_y = std::max(box.max_y, p.y);
      }
    }
  }
  if (seg_t.empty() || work_t.empty()) {
    seg_t = cv::Mat();
    work_t = cv::Mat();
    box = wb::BoardBox{};
  }
  std::lock_guard<std::mutex> lock(data_mutex_);
  seg_transform_ = seg_t;
  board_to_work_ = work_t;
  box_ = box;
}

void WhiteBoardHumanEraser::setExtraBuildOptions(const std::string& options) {
  std::lock_guard<std::mutex> lock(options_mutex_);
  options_.extra_build_options = options;
}

void WhiteBoardHumanEraser::setTransparency(float t) {
  if (std::isnan(t)) return;
  transparency_.store(std::clamp(t, 0.f, 1.f));
}

bool WhiteBoardHumanEraser::process(const cv::UMat& frame, int ow, int oh, cv::Mat& out) {
  if (frame.empty()) throw std::runtime_error("img is empty");
  if (frame.type() != CV_8UC3 || ow <= 0 || oh <= 0) return false;
  const ContextScope scope(oclContext(), ocl_on_, ocl_off_);
  const cv::Size work(kWorkWidth, kWorkHeight), out_size(ow, oh);
  if (output_size_ != out_size) {
    // The processor path and a processor-type device sharpen straight into out; the work
    // size needs no resize.
    resized_ = out_size != work ? cv::UMat::zeros(out_size, CV_8UC3) : cv::UMat();
    sharpened_ = use_ocl_ && !processor_device_ ? cv::UMat::zeros(out_size, CV_8UC3) : cv::UMat();
    output_size_ = out_size;
  }
  if (out.size() != out_size || out.type() != frame.type()) out.create(out_size, frame.type());

  cv::Mat board_to_work;
  wb::BoardBox box;
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    board_to_work = board_to_work_;
    box = box_;
  }
  const bool has_board = !board_to_work.empty();
  const bool hand_over = (frame_counter_ + 1) % kCadence == 0;
  // On the processor (and on an OpenCL device that is the processor itself) the warp, copy
  // and resize are OpenCV's processor code over host memory, and the warp is a remap over
  // maps made once per transform: several times faster than OpenCV's OpenCL warp.
  const bool host_steps = !use_ocl_ || processor_device_;
  const bool host_warp = has_board && host_steps;
  if (host_warp) warp_maps_.build(board_to_work, work);
  if (host_steps && has_board && out_size == work && !hand_over) {
    // Only a hand-over needs the board picture: the other frames are warped, blended and
    // sharpened band by band in one pass while the bands are in cache. On a processor-type
    // device this is the same arithmetic as the blend and sharpening kernels, without their
    // two trips through memory and the device's queue.
    const cv::Mat src = frame.getMat(cv::ACCESS_READ);
    {
      std::lock_guard<std::mutex> lock(data_mutex_);
      const wb::Blend blend(work.width, transparency_.load(), box.min_x, box.max_x, box.min_y, box.max_y);
      wb::warpBlendSharpenCpu(src, warp_maps_, remembered_bgr_.getMat(cv::ACCESS_READ),
                              stroke_memory_.getMat(cv::ACCESS_READ), blend, 0.8f, out);
    }
    blackBorder(out);
    ++frame_counter_;
    return !worker_kernel_failed_.exchange(false);
  }
  if (host_warp) {
    const cv::Mat src = frame.getMat(cv::ACCESS_READ);
    cv::Mat dst = board_.getMat(cv::ACCESS_WRITE);
    warp_maps_.warp(src, dst);
  } else if (has_board) {
    cv::warpPerspective(frame, board_, board_to_work, work, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  } else {
    resizeInto(frame, board_, host_steps);
  }

  bool ok;
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    ok = weighted(board_, blended_, box, transparency_.load());
  }
  // At the work size the resize is the identity: the blend is sharpened as it stands.
  const cv::UMat* picture = &blended_;
  if (out_size != work) {
    // OpenCV's processor resize is faster than its OpenCL one on a processor device too.
    resizeInto(blended_, resized_, host_steps);
    picture = &resized_;
  }
  ok = usm(*picture, out, 0.8f) && ok;

  if (++frame_counter_ % kCadence == 0) {
    frame_counter_ = 0;
    {
      std::lock_guard<std::mutex> lock(data_mutex_);
      cv::resize(has_board ? frame : board_, seg_frame_, cv::Size(seg_width_, seg_height_), 0, 0, cv::INTER_LINEAR);
      board_.copyTo(handover_board_);
    }
    hand_overs_.fetch_add(1);
    {
      // A wake while the worker is busy is dropped: it takes the next hand-over.
      std::lock_guard<std::mutex> lock(wake_mutex_);
      if (idle_) pending_ = true;
    }
    wake_cv_.notify_all();
  }
  return !worker_kernel_failed_.exchange(false) && ok;
}

bool WhiteBoardHumanEraser::waitForWorkerRuns(uint64_t runs, int timeout_ms) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  return runs_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return worker_runs_.load() >= runs && idle_; });
}

wb::BoardBox WhiteBoardHumanEraser::boardBox() {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return box_;
}

cv::Mat WhiteBoardHumanEraser::boardToWork() {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return board_to_work_.clone();
}

cv::Mat WhiteBoardHumanEraser::segTransform() {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return seg_transform_.clone();
}

cv::Mat WhiteBoardHumanEraser::strokeMemory() {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return stroke_memory_.getMat(cv::ACCESS_READ).clone();
}

void WhiteBoardHumanEraser::workerLoop() {
  // The eraser's own thread keeps the eraser's filter context throughout; its kernels run
  // under the OpenCL one.
  if (!filterContext().empty()) filterContext().bind();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      idle_ = true;
      runs_cv_.notify_all();
      wake_cv_.wait(lock, [this] { return pending_ || stop_; });
      if (stop_) return;
      pending_ = false;
      idle_ = false;
    }
    try {
      workerStep();
    } catch (const std::exception& e) {
      Logger::log(false, true, "[WhiteBoardHumanEraser]: worker step failed: %s", e.what());
    }
    worker_runs_.fetch_add(1);
  }
}

void WhiteBoardHumanEraser::workerStep() {
  const cv::Size work(kWorkWidth, kWorkHeight), seg(seg_width_, seg_height_);
  cv::Mat seg_transform;
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    seg_frame_.copyTo(worker_seg_frame_);
    handover_board_.copyTo(worker_board_);
    seg_transform = seg_transform_.clone();
  }
  cv::cvtColor(worker_board_, grey_, cv::COLOR_BGR2GRAY);
  segment(worker_seg_frame_, person_mask_);
  cv::dilate(person_mask_, worker_seg_frame_, dilate_element_);
  if (!seg_transform.empty()) {
    cv::UMat warped;
    cv::warpPerspective(worker_seg_frame_, warped, seg_transform, seg, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar::all(0));
    warped.copyTo(person_mask_);
    cv::resize(person_mask_, board_person_mask_, work, 0, 0, cv::INTER_LINEAR);
  } else {
    cv::resize(worker_seg_frame_, board_person_mask_, work, 0, 0, cv::INTER_LINEAR);
  }

  clahe_->apply(grey_, threshold_);
  cv::GaussianBlur(threshold_, grey_, cv::Size(3, 3), 0);
  bool ok = adaptiveThreshold(grey_, board_person_mask_, threshold_, 225, 35, 25);
  cv::pyrUp(threshold_, up_strokes_, cv::Size(work.width * 2, work.height * 2));
  cv::GaussianBlur(up_strokes_, blurred_strokes_, cv::Size(5, 5), 0);
  cv::resize(blurred_strokes_, grey_, work, 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(worker_board_, hsv_, cv::COLOR_BGR2HSV);
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    ok = delayMaskV2(grey_, board_person_mask_) && ok;
    cv::cvtColor(remembered_hsv_, remembered_bgr_, cv::COLOR_HSV2BGR);
  }
  if (!ok) worker_kernel_failed_.store(true);
}

bool WhiteBoardHumanEraser::segment(const cv::UMat& seg_frame, cv::UMat& mask) {
  const cv::Mat img = seg_frame.getMat(cv::ACCESS_READ);
  seg_blob_.resize(kSegPixels * 3);
  for (int y = 0; y < img.rows; ++y) {
    const uint8_t* row = img.ptr<uint8_t>(y);
    for (int x = 0; x < img.cols; ++x)
      for (int c = 0; c < 3; ++c)
        seg_blob_[static_cast<size_t>(c) * kSegPixels + static_cast<size_t>(y * img.cols + x)] =
            (static_cast<float>(row[3 * x + c]) / 255.0f - 0.5f) * 2.f;
  }
  std::memcpy(inputs_[0].data(), seg_blob_.data(), inputs_[0].size());
  bool ok = false;
  try {
    ok = executor_->infer(inputs_, outputs_);
  } catch (const std::exception& e) {
    Logger::log(false, true, "[WhiteBoardHumanEraser]: segmentation failed: %s", e.what());
  }
  // A failed or short answer keeps the previous mask.
  if (!ok || outputs_.empty() || outputs_[0].size() < kSegPixels * 2 * sizeof(float)) return false;
  const auto* planes = reinterpret_cast<const float*>(outputs_[0].data());
  cv::Mat m(seg_height_, seg_width_, CV_8UC1);
  for (size_t i = 0; i < kSegPixels; ++i) m.data[i] = planes[kSegPixels + i] > planes[i] ? 255 : 0;
  m.copyTo(mask);
  return true;
}

bool WhiteBoardHumanEraser::buildKernel(Kernel& k, const char* name, const char* source, cv::Size size,
                                        const std::string& options) {
  if (!k.kernel.empty() && k.built_for == size) return true;
  std::string opts = options + " ";
  {
    std::lock_guard<std::mutex> lock(options_mutex_);
    opts += options_.extra_build_options;
  }
  cv::String errors;
  cv::ocl::ProgramSource program(source);
  cv::ocl::Kernel kernel(name, program, opts, &errors);
  if (kernel.empty()) {
    Logger::log(false, true, "[WhiteBoardHumanEraser]: %s build fail.", name);
    k = Kernel{};
    return false;
  }
  k.kernel = kernel;
  k.built_for = size;
  return true;
}

bool WhiteBoardHumanEraser::runKernel(Kernel& k, const char* name, cv::Size size) {
  const cv::Size global = roundUp16(size);
  size_t g[2] = {static_cast<size_t>(global.width), static_cast<size_t>(global.height)};
  size_t l[2] = {16, 16};
  if (k.kernel.run(2, g, l, true)) return true;
  Logger::log(false, true, "[WhiteBoardHumanEraser]: %s run fail.", name);
  return false;
}

bool WhiteBoardHumanEraser::adaptiveThreshold(const cv::UMat& s, const cv::UMat& p, cv::UMat& d, int threshold,
                                              int blur_size, int weight_size) {
  if (s.type() != CV_8UC1) return true;
  const cv::Size size = s.size();
  if (use_ocl_) {
    const ContextScope kernels(ocl_on_, ocl_on_, ocl_off_);
    const std::string opts = cv::format("-D ksize=%d -D cols=%d", weight_size / 2, size.width);
    if (!buildKernel(k_th_, "k_th", wb::kThresholdSource, size, opts)) return false;
  }
  if (gauss_1d_.rows != weight_size) gauss_1d_ = cv::getGaussianKernel(weight_size, -1, CV_32F);
  cv::GaussianBlur(s, d, cv::Size(blur_size, blur_size), 0);
  cv::threshold(s, th_bright_, threshold, 255, cv::THRESH_BINARY);
  cv::GaussianBlur(th_bright_, th_bright_mask_, cv::Size(blur_size, blur_size), 0);
  cv::threshold(s, th_dark_, threshold, 1, cv::THRESH_BINARY_INV);
  const int edge = 7;
  th_bright_mask_(cv::Rect(0, 0, size.width, edge)).setTo(cv::Scalar::all(0));
  th_bright_mask_(cv::Rect(0, size.height - edge, size.width, edge)).setTo(cv::Scalar::all(0));
  th_bright_mask_(cv::Rect(0, 0, edge, size.height)).setTo(cv::Scalar::all(0));
  th_bright_mask_(cv::Rect(size.width - edge, 0, edge, size.height)).setTo(cv::Scalar::all(0));
  // The Gaussian window over dark pixels only is separable: the weighted sum of the dark
  // pixels and the sum of their weights, each one pass of a 1-D kernel per direction.
  cv::multiply(s, th_dark_, th_weighted_src_, 1.0, CV_32F);
  cv::sepFilter2D(th_weighted_src_, th_num_, CV_32F, gauss_1d_, gauss_1d_, cv::Point(-1, -1), 0,
                  cv::BORDER_CONSTANT);
  cv::sepFilter2D(th_dark_, th_den_, CV_32F, gauss_1d_, gauss_1d_, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);

  if (!use_ocl_) {
    cv::Mat dm = d.getMat(cv::ACCESS_RW);
    wb::thresholdCpu(s.getMat(cv::ACCESS_READ), p.getMat(cv::ACCESS_READ), dm, th_num_.getMat(cv::ACCESS_READ),
                     th_den_.getMat(cv::ACCESS_READ), th_bright_mask_.getMat(cv::ACCESS_READ));
    return true;
  }
  const ContextScope kernels(ocl_on_, ocl_on_, ocl_off_);
  k_th_.kernel.args(cv::ocl::KernelArg::ReadOnlyNoSize(s), cv::ocl::KernelArg::ReadOnlyNoSize(p),
                    cv::ocl::KernelArg::ReadWriteNoSize(d), cv::ocl::KernelArg::ReadOnlyNoSize(th_num_),
                    cv::ocl::KernelArg::ReadOnlyNoSize(th_den_), cv::ocl::KernelArg::ReadOnlyNoSize(th_bright_mask_),
                    size.height);
  return runKernel(k_th_, "k_th", size);
}

bool WhiteBoardHumanEraser::delayMaskV2(const cv::UMat& stroke, const cv::UMat& person) {
  const cv::Size size = hsv_.size();
  if (!use_ocl_) {
    cv::Mat count = stroke_count_.getMat(cv::ACCESS_RW), rem = remembered_hsv_.getMat(cv::ACCESS_RW),
            mem = stroke_memory_.getMat(cv::ACCESS_RW);
    wb::delayMaskCpu(hsv_.getMat(cv::ACCESS_READ), count, stroke.getMat(cv::ACCESS_READ),
                     person.getMat(cv::ACCESS_READ), sat_table_, val_table_, rem, mem, kMemoryDepth);
    return true;
  }
  const ContextScope kernels(ocl_on_, ocl_on_, ocl_off_);
  const std::string opts = cv::format("-D imgwidth=%d -D imgheight=%d", size.width, size.height);
  if (!buildKernel(k_dmv2_, "k_DMV2", wb::kDelayMaskSource, size, opts)) return false;
  k_dmv2_.kernel.args(cv::ocl::KernelArg::ReadOnlyNoSize(hsv_), cv::ocl::KernelArg::ReadWriteNoSize(stroke_count_),
                      cv::ocl::KernelArg::ReadOnlyNoSize(stroke), cv::ocl::KernelArg::ReadOnlyNoSize(person),
                      cv::ocl::KernelArg::PtrReadOnly(sat_table_dev_), cv::ocl::KernelArg::PtrReadOnly(val_table_dev_),
                      cv::ocl::KernelArg::ReadWriteNoSize(remembered_hsv_),
                      cv::ocl::KernelArg::ReadWriteNoSize(stroke_memory_), static_cast<int>(kMemoryDepth));
  return runKernel(k_dmv2_, "k_DMV2", size);
}

bool WhiteBoardHumanEraser::weighted(const cv::UMat& picture, cv::UMat& dst, const wb::BoardBox& box, float alpha) {
  if (dst.empty()) throw std::runtime_error("img_dst is empty");
  const cv::Size size = picture.size();
  const float beta = 1.f - alpha;
  if (!use_ocl_) {
    cv::Mat out = dst.getMat(cv::ACCESS_WRITE);
    wb::weightedCpu(picture.getMat(cv::ACCESS_READ), remembered_bgr_.getMat(cv::ACCESS_READ),
                    stroke_memory_.getMat(cv::ACCESS_READ), out, alpha, box.min_x, box.max_x, box.min_y, box.max_y);
    return true;
  }
  const std::string opts = cv::format("-D imgwidth=%d -D imgheight=%d", size.width, size.height);
  if (!buildKernel(k_weighted_, "k_weighted", wb::kWeightedSource, size, opts)) return false;
  k_weighted_.kernel.args(cv::ocl::KernelArg::ReadOnlyNoSize(picture),
                          cv::ocl::KernelArg::ReadOnlyNoSize(remembered_bgr_),
                          cv::ocl::KernelArg::ReadOnlyNoSize(stroke_memory_), cv::ocl::KernelArg::WriteOnlyNoSize(dst),
                          alpha, beta, box.min_x, box.max_x, box.min_y, box.max_y,
                          static_cast<int>(beta * 255.f));
  // Sixteen pixels per work item.
  return runKernel(k_weighted_, "k_weighted", cv::Size((size.width + 15) / 16, size.height));
}

bool WhiteBoardHumanEraser::usm(const cv::UMat& src, cv::Mat& out, float amount) {
  if (src.empty()) throw std::runtime_error("img is empty");
  const cv::Size size = src.size();
  if (!use_ocl_) {
    // Straight into the caller's picture; the rows and columns the sharpening leaves out are
    // black there as in the sharpened image.
    wb::usmCpu(src.getMat(cv::ACCESS_READ), out, amount);
    blackBorder(out);
    return true;
  }
  const std::string opts = cv::format("-D imgwidth=%d -D imgheight=%d", size.width, size.height);
  if (!buildKernel(k_usm_, "k_USM", wb::kUsmSource, size, opts)) return false;
  // Sixteen bytes per work item.
  const cv::Size items(((size.width - 2) * 3 + 15) / 16, size.height);
  if (processor_device_) {
    // The device is the processor: the kernel writes the caller's picture in the host memory
    // it already has, and no device image is copied out.
    bool ok;
    {
      cv::UMat target = out.getUMat(cv::ACCESS_WRITE);
      k_usm_.kernel.args(cv::ocl::KernelArg::ReadOnlyNoSize(src), cv::ocl::KernelArg::WriteOnlyNoSize(target), amount);
      ok = runKernel(k_usm_, "k_USM", items);
    }
    blackBorder(out);
    return ok;
  }
  k_usm_.kernel.args(cv::ocl::KernelArg::ReadOnlyNoSize(src), cv::ocl::KernelArg::ReadWriteNoSize(sharpened_), amount);
  const bool ok = runKernel(k_usm_, "k_USM", items);
  sharpened_.copyTo(out);
  return ok;
}
