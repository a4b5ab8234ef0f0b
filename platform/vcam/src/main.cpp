// vantra_vcam: plays the virtual camera's side of the service for S seconds. It waits for
// the service's shared section and events (it never makes them), requests frames of W x H
// in the section, signals that streaming starts, takes and answers every frame the service
// writes, and signals that streaming stops. What it receives goes to a video file, to PNG
// frames and/or to a V4L2 output node (v4l2loopback) that video applications open as a
// camera. Prints one progress line a second.
//
// With --pipewire it is instead the camera of the user's PipeWire session: while the
// service's virtual camera device exists, it offers the node "Norvane Lumivex" and streams
// the service's frames to the applications that open it, until SIGTERM (or --seconds).
#include <signal.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CommandLine.h"
#include "FrameFiles.h"
#include "ipc/result.h"
#include "ipc/runtime_folder.h"
#include "vcam/consumer.h"
#include "vcam/pipewire_camera.h"
#include "vcam/v4l2_output.h"

namespace {

struct Options {
  double seconds = 0.0;
  std::string output;
  std::string frames;
  int frames_every = 1;
  double fps = 30.0;
  uint32_t width = 1280, height = 720;
  std::string v4l2;
  bool pipewire = false;
};

constexpr char kCameraName[] = "Norvane Lumivex";
// How often the PipeWire camera looks whether the service's device came or went.
constexpr int64_t kPresencePoll_ms = 250;

void Usage() {
  std::fprintf(stderr,
               "usage: vantra_vcam --seconds S (--output FILE.mp4|.avi | --frames DIR | --v4l2 /dev/videoN)\n"
               "                   [--width W --height H] [--fps N] [--frames-every N]\n"
               "       vantra_vcam --pipewire [--seconds S]\n"
               "Streams from the camera service's virtual camera for S seconds and writes what it receives.\n"
               "W and H are even, from 320x180 to 1920x1080 (default 1280x720).\n"
               "--frames writes every Nth frame (--frames-every, default 1) as PNG; --fps is the video file's rate.\n"
               "--pipewire offers the camera \"Norvane Lumivex\" to the applications of the PipeWire session\n"
               "while the camera service runs, until it is stopped (or for S seconds).\n");
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  vantra::cli::OptionParser parser;
  parser.Add("--seconds", o.seconds)
      .Add("--output", o.output)
      .Add("--frames", o.frames)
      .Add("--frames-every", o.frames_every)
      .Add("--fps", o.fps)
      .Add("--width", o.width)
      .Add("--height", o.height)
      .Add("--v4l2", o.v4l2)
      .Flag("--pipewire", o.pipewire);
  if (!parser.Parse(argc, argv)) return std::nullopt;
  if (o.pipewire) {
    if (!o.output.empty() || !o.frames.empty() || !o.v4l2.empty() || o.seconds < 0.0) return std::nullopt;
    return o;
  }
  if (o.output.empty() && o.frames.empty() && o.v4l2.empty()) return std::nullopt;
  if (!(o.seconds > 0.0) || !(o.fps > 0.0) || o.frames_every < 1) return std::nullopt;
  if (!vantra::vcam::Consumer::SizeFits(o.width, o.height)) return std::nullopt;
  return o;
}

// The default runtime folder; a refused one is written to standard error (the journal, for
// the user unit) with its mode, owner and what it needs, once for each refusal.
vantra::ipc::RuntimeFolder ServiceFolder() {
  static std::string told;
  vantra::ipc::RuntimeFolder folder = vantra::ipc::RuntimeFolder::Default();
  if (!folder.ok() && folder.refusal() != told) {
    told = folder.refusal();
    std::fprintf(stderr, "vantra_vcam: %s\n", told.c_str());
  } else if (folder.ok()) {
    told.clear();
  }
  return folder;
}

std::atomic<bool> g_quit{false};
void OnSignal(int) { g_quit = true; }

int Run(const Options& o) {
  std::unique_ptr<vantra::vcam::V4l2Output> v4l2;
  if (!o.v4l2.empty()) {
    std::string error;
    v4l2 = vantra::vcam::V4l2Output::Open(o.v4l2, o.width, o.height, &error);
    if (!v4l2) {
      std::fprintf(stderr, "vantra_vcam: %s\n", error.c_str());
      return 1;
    }
  }
  ::signal(SIGINT, OnSignal);
  ::signal(SIGTERM, OnSignal);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));

  // The service makes the section and its events; until it has, the time given is spent
  // waiting for them. The folder is looked up at each try: it may come with the service.
  bool said_waiting = false;
  auto open = [&] {
    return vantra::vcam::Consumer::OpenWhenMade(
        o.width, o.height, [] { return ServiceFolder(); },
        [&](int64_t pause_ms) {
          if (!said_waiting) {
            std::printf("vantra_vcam: waiting for the camera service to make the shared section\n");
            std::fflush(stdout);
            said_waiting = true;
          }
          const auto wake = std::min(end, Clock::now() + std::chrono::milliseconds(pause_ms));
          std::this_thread::sleep_until(wake);
          return !g_quit && Clock::now() < end;
        });
  };
  auto consumer = open();
  if (!consumer) {
    std::fprintf(stderr, "vantra_vcam: cannot open the shared section and its events: %s\n",
                 vantra::ipc::ErrorText(consumer.error()));
    if (consumer.error() == vantra::ipc::Error::kNotFound)
      std::fprintf(stderr, "vantra_vcam: no frame arrived; is the camera service running?\n");
    if (consumer.error() == vantra::ipc::Error::kBusy)
      std::fprintf(stderr, "vantra_vcam: the shared section kept changing while it was opened; try again\n");
    return 1;
  }
  vantra::cli::FrameFiles files(o.output, o.frames, o.fps, o.frames_every);
  cv::Mat bgr;
  auto next_report = start + std::chrono::seconds(1);
  int received = 0, refused = 0, at_last_report = 0;
  bool failed = false;
  vantra::vcam::Frame frame;
  consumer->Start();
  while (!g_quit && !failed && Clock::now() < end) {
    const auto status = consumer->Receive(frame, 50);
    if (status == vantra::vcam::ReceiveStatus::kLost) {
      std::printf("vantra_vcam: the shared section was cut short; opening it again\n");
      std::fflush(stdout);
      auto reopened = open();
      if (!reopened) break;
      consumer = std::move(reopened);
      consumer->Start();
      continue;
    }
    if (status == vantra::vcam::ReceiveStatus::kRefused) ++refused;
    if (consumer->Watch(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())) {
      std::printf("vantra_vcam: the request was changed or no frame came; asking again\n");
      std::fflush(stdout);
    }
    if (status == vantra::vcam::ReceiveStatus::kFrame) {
      cv::cvtColor(cv::Mat(static_cast<int>(frame.height * 3 / 2), static_cast<int>(frame.width), CV_8UC1,
                           const_cast<uint8_t*>(frame.nv12.data())),
                   bgr, cv::COLOR_YUV2BGR_NV12);
      if (!files.Write(bgr, received)) {
        std::fprintf(stderr, "vantra_vcam: cannot write the output\n");
        failed = true;
      }
      std::string error;
      if (v4l2 && frame.width == o.width && frame.height == o.height &&
          !v4l2->Write(frame.nv12.data(), frame.nv12.size(), &error)) {
        std::fprintf(stderr, "vantra_vcam: %s\n", error.c_str());
        failed = true;
      }
      ++received;
    }
    if (const auto now = Clock::now(); now >= next_report) {
      std::printf("vantra_vcam: %.0f s, %d frames, %d fps\n", std::chrono::duration<double>(now - start).count(),
                  received, received - at_last_report);
      std::fflush(stdout);
      at_last_report = received;
      next_report += std::chrono::seconds(1);
    }
  }
  consumer->Stop();

  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("vantra_vcam: %d frames in %.1f s (%.1f fps)", received, elapsed, elapsed > 0 ? received / elapsed : 0.0);
  if (refused) std::printf(", %d refused (header not a usable NV12 frame)", refused);
  std::printf("\n");
  files.PrintPlaces("vantra_vcam");
  if (failed) return 1;
  if (received == 0) {
    std::fprintf(stderr, "vantra_vcam: no frame arrived; is the camera service running?\n");
    return 1;
  }
  return 0;
}

int RunPipewire(const Options& o) {
  std::string error;
  auto camera = vantra::vcam::PipewireCamera::Connect(kCameraName, &error);
  if (!camera) {
    std::fprintf(stderr, "vantra_vcam: %s\n", error.c_str());
    return 1;
  }
  ::signal(SIGINT, OnSignal);
  ::signal(SIGTERM, OnSignal);
  using Clock = std::chrono::steady_clock;
  const auto end = o.seconds > 0.0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(o.seconds))
                                   : Clock::time_point::max();
  bool was_streaming = false;
  while (!g_quit && Clock::now() < end) {
    // The folder is looked up each time: the service may make it after we start.
    const auto folder = ServiceFolder();
    const bool present = folder.ok() && vantra::vcam::ServiceCameraPresent(folder);
    if (present && !camera->shown()) {
      if (!camera->Show(folder, &error)) {
        std::fprintf(stderr, "vantra_vcam: %s\n", error.c_str());
        return 1;
      }
      std::printf("vantra_vcam: the camera service runs; offering \"%s\"\n", kCameraName);
    } else if (!present && camera->shown()) {
      camera->Hide();
      std::printf("vantra_vcam: the camera service stopped; \"%s\" removed\n", kCameraName);
    }
    std::fflush(stdout);
    camera->Update(kPresencePoll_ms);
    if (!camera->connected()) {
      std::fprintf(stderr, "vantra_vcam: the PipeWire daemon went away\n");
      return 1;
    }
    if (camera->streaming() != was_streaming) {
      was_streaming = camera->streaming();
      const auto stats = camera->stats();
      std::printf("vantra_vcam: streaming %s (%llu frames queued, %llu dropped, %.0f us from signal to queue)\n",
                  was_streaming ? "started" : "stopped", static_cast<unsigned long long>(stats.frames_queued),
                  static_cast<unsigned long long>(stats.frames_dropped), stats.mean_queue_delay_us);
    }
  }
  camera->Hide();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = Parse(argc, argv);
  return vantra::cli::RunMain("vantra_vcam", options.has_value(), Usage, [&] { return options->pipewire ? RunPipewire(*options) : Run(*options); });
}
