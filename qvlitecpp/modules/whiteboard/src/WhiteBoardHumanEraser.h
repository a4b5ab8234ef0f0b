// Presenter eraser: rectifies the board picture, washes out what stands in front of the
// board (in proportion to the transparency), repaints the board writing it remembers and
// sharpens the result. A worker of its own, woken by the first and then every 18th
// processed frame, segments people with a small network, finds dark strokes and updates
// the per-pixel stroke memory where no person stands.
//
// The per-pixel steps run as OpenCL kernels through OpenCV's transparent API when OpenCV
// has an OpenCL device; otherwise (or with EraserOptions::allow_opencl false) the same
// steps run on the processor and give the same picture within rounding. The processor path
// keeps its images in host memory and renders frames between hand-overs at the work size
// band by band (warp, blend, sharpening in one pass while a band is in cache).
//
// On an OpenCL device that is the processor itself the images are the host's memory, and
// what OpenCV's generic kernels or a trip through memory would only slow down runs as
// processor code over them: frames between hand-overs at the work size are rendered band by
// band as on the processor path; other frames take the warp (a remap over maps made once
// per board transform) and the resize on the processor, the blend and sharpening as kernels,
// the sharpening writing the caller's picture in place; the worker's OpenCV filters run on
// the processor and only its threshold and stroke-memory steps are kernels.
//
// Thread safety: process and setBoardCorners from one thread at a time (the whiteboard
// stage serialises them); setTransparency from any thread. The worker shares the
// hand-over images, the transforms and the stroke memory under the data lock.
//
// OpenCL: the eraser takes the OpenCL device of the building thread's execution context
// (not that thread's OpenCL switch) and keeps its choice. Its worker, its construction and
// process run under an execution context of the eraser's own whose switch is that choice,
// so its images and OpenCV's functions follow it (on a processor-type device the worker's
// filters run under its twin with the switch off); process gives the calling thread back
// its own context and switch. The eraser never changes a thread's or another eraser's switch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "EraserKernels.h"

namespace qvlite {
class NNExecutor;
}

namespace wb {

struct EraserOptions {
  bool allow_opencl = true;
  // Appended to every kernel's build options (tests make a build fail with it).
  std::string extra_build_options;
};

// Board box in the work picture: min x, max x, min y, max y.
struct BoardBox {
  float min_x = 0.f, max_x = 3840.f, min_y = 0.f, max_y = 2160.f;
};

// The corner quadrilateral grown (f > 0) or shrunk (f < 0) along its edges, clamped to
// the frame.
std::vector<cv::Point2f> expandQuad(const std::vector<cv::Point2f>& q, float f, int frame_width, int frame_height);

// Gamma tables of the stroke memory: 1 x 256 by saturation, 256 x 256 by (saturation, value).
cv::Mat saturationTable();
cv::Mat valueTable();

}  // namespace wb

class WhiteBoardHumanEraser {
 public:
  static constexpr int kSegSize = 192;
  static constexpr int kWorkWidth = 1920;
  static constexpr int kWorkHeight = 1080;
  static constexpr int kCadence = 18;
  static constexpr int kMemoryDepth = 2;

  // Builds the segmentation network on "GPU"; without one it runs on the processor (logged
  // once). Throws std::runtime_error when no executor can be made or its shapes do not fit.
  explicit WhiteBoardHumanEraser(const std::string& seg_model_path, wb::EraserOptions options = {});
  // Over a given executor (tests); the same checks.
  WhiteBoardHumanEraser(std::shared_ptr<qvlite::NNExecutor> executor, wb::EraserOptions options = {});
  ~WhiteBoardHumanEraser();
  WhiteBoardHumanEraser(const WhiteBoardHumanEraser&) = delete;
  WhiteBoardHumanEraser& operator=(const WhiteBoardHumanEraser&) = delete;

  void setBoardCorners(const std::vector<cv::Point2f>& corners, int frame_width, int frame_height);
  void setTransparency(float t);
  // Replaces EraserOptions::extra_build_options for kernels built from now on (tests mend a
  // broken build with it); any thread.
  void setExtraBuildOptions(const std::string& options);
  float transparency() const { return transparency_.load(); }

  // Fills `out` (reallocated only when its size or type differs) with the erased,
  // rectified board at ow x oh. False when a kernel of this call could not be built or run
  // (the picture would be wrong), or when the worker's kernels failed since the last call;
  // a kernel that failed is built again on its next use, so later calls recover. Throws
  // std::runtime_error for an empty image.
  bool process(const cv::UMat& frame, int ow, int oh, cv::Mat& out);

  bool usesOpenCL() const { return use_ocl_; }
  // Diagnostics for tests.
  int frameCounter() const { return frame_counter_; }
  uint64_t handOvers() const { return hand_overs_.load(); }
  uint64_t workerRuns() const { return worker_runs_.load(); }
  bool waitForWorkerRuns(uint64_t runs, int timeout_ms);
  wb::BoardBox boardBox();
  cv::Mat boardToWork();
  cv::Mat segTransform();
  cv::Mat strokeMemory();

 private:
  struct Kernel {
    cv::ocl::Kernel kernel;
    cv::Size built_for;
  };

  void init();
  const cv::ocl::OpenCLExecutionContext& oclContext() const { return use_ocl_ ? ocl_on_ : ocl_off_; }
  // The worker's OpenCV filters: on a processor-type device OpenCV's processor code, many
  // times faster there than its generic kernels, and off the queue process waits on.
  const cv::ocl::OpenCLExecutionContext& filterContext() const { return processor_device_ ? ocl_off_ : oclContext(); }
  void workerLoop();
  void workerStep();
  bool segment(const cv::UMat& seg_frame, cv::UMat& mask);
  bool adaptiveThreshold(const cv::UMat& s, const cv::UMat& p, cv::UMat& d, int threshold, int blur_size,
                         int weight_size);
  bool delayMaskV2(const cv::UMat& stroke, const cv::UMat& person);
  bool weighted(const cv::UMat& picture, cv::UMat& dst, const wb::BoardBox& box, float alpha);
  // Sharpens src into out (through the sharpened image on the OpenCL device).
  bool usm(const cv::UMat& src, cv::Mat& out, float amount);
  bool buildKernel(Kernel& k, const char* name, const char* source, cv::Size size, const std::string& options);
  bool runKernel(Kernel& k, const char* name, cv::Size size);

  const int seg_width_ = kSegSize;
  const int seg_height_ = kSegSize;
  std::vector<std::vector<uint8_t>> inputs_;
  std::vector<std::vector<uint8_t>> outputs_;
  std::vector<float> seg_blob_;
  wb::EraserOptions options_;
  bool use_ocl_ = false;
  bool processor_device_ = false;  // the OpenCL device is of processor type
  // On the building thread's OpenCL device, with OpenCL on and off; empty without a device.
  cv::ocl::OpenCLExecutionContext ocl_on_, ocl_off_;

  // Shared with the worker under data_mutex_.
  cv::UMat seg_frame_;
  cv::UMat handover_board_;
  cv::UMat stroke_count_;
  cv::UMat stroke_memory_;
  cv::UMat remembered_hsv_;
  cv::UMat remembered_bgr_;
  cv::Mat board_to_work_;
  cv::Mat seg_transform_;
  wb::BoardBox box_;

  // Worker only.
  cv::UMat worker_seg_frame_;
  cv::UMat person_mask_;
  cv::UMat board_person_mask_;
  cv::UMat worker_board_;
  cv::UMat grey_;
  cv::UMat threshold_;
  cv::UMat hsv_;
  cv::UMat up_strokes_;
  cv::UMat blurred_strokes_;
  cv::UMat th_blur_, th_bright_, th_bright_mask_, th_dark_, th_num_, th_den_, th_weighted_src_;
  cv::Mat gauss_1d_;
  cv::Mat dilate_element_;
  cv::Ptr<cv::CLAHE> clahe_;
  Kernel k_th_, k_dmv2_;

  // Process only.
  cv::UMat board_;
  cv::UMat blended_;
  cv::UMat resized_;
  cv::UMat sharpened_;
  cv::Size output_size_;
  Kernel k_weighted_, k_usm_;
  wb::WarpMaps warp_maps_;
  int frame_counter_ = -1;

  cv::Mat sat_table_;
  cv::Mat val_table_;
  cv::UMat sat_table_dev_;
  cv::UMat val_table_dev_;

  std::atomic<float> transparency_{0.55f};
  // Set by the worker when its kernels fail; the next process call reports it and clears it.
  std::atomic<bool> worker_kernel_failed_{false};
  std::mutex options_mutex_;  // guards options_.extra_build_options
  std::atomic<uint64_t> hand_overs_{0};
  std::atomic<uint64_t> worker_runs_{0};

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool stop_ = false;
  bool idle_ = true;
  bool pending_ = false;
  std::condition_variable runs_cv_;
  std::mutex data_mutex_;
  std::shared_ptr<qvlite::NNExecutor> executor_;
  std::thread worker_;
};
