// What the people renderer costs on NV12, next to a memcpy of the output frame in the same
// run:
//   Memcpy/<rows>                 one memcpy of a rows x cols NV12 frame
//   PeopleRenderNV12/<rows>/<n>   People6VertFraming::renderNV12 with n still tracks, outside
//                                 any fade (framing clock driven 33 ms per frame)
//   StaticAutoFrame/<rows>/<n>    HumanTracker_static_AutoFrame("PEOPLE6VERT") with n
//                                 caller boxes through the C interface (real clock)
//   AutoFrame/<rows>/<n>          HumanTracker_AutoFrame("PEOPLE6VERT") of a session whose
//                                 tracker confirmed n disks of the synthetic head model
//                                 (models/track beside the program; real clock)
// Counters: memcpy_ratio = time per frame / time of one memcpy measured just before;
// allocs_per_frame = heap allocations of the whole process per frame after warm-up.
#include "AllocationCounter.h"
#include "AutoFraming.h"
#include "FramingClock.h"
#include "ImageHelpers.h"
#include "MemcpyBaseline.h"
#include "vantraplus.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

cv::Size sizeFor(int rows) { return rows == 1080 ? cv::Size(1920, 1080) : cv::Size(1280, 720); }

// A textured NV12 frame: every plane is busy so no path can take a shortcut.
std::vector<uint8_t> nv12Frame(cv::Size size) {
    std::vector<uint8_t> frame(static_cast<size_t>(size.width) * size.height * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    return frame;
}

// n heads spread over the frame, in source pixels.
std::vector<TrackedBox> heads(int n, cv::Size size) {
    const float k = static_cast<float>(size.width) / 1280.0f;
    std::vector<TrackedBox> out;
    for (int i = 0; i < n; ++i) {
        const float x = (60.0f + 200.0f * static_cast<float>(i)) * k;
        const float y = (i % 2 ? 220.0f : 160.0f) * k;
        out.emplace_back(std::vector<float>{x, y, x + 64 * k, y + 64 * k, 0.9f}, i + 1, kTrackedBoxGiven);
    }
    return out;
}

void report(benchmark::State& state, double seconds_per_memcpy, uint64_t allocations) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["memcpy_ratio"] = bench::memcpyRatio(state, seconds_per_memcpy);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / iterations;
}

void Memcpy(benchmark::State& state) {
    const cv::Size size = sizeFor(static_cast<int>(state.range(0)));
    const size_t bytes = static_cast<size_t>(size.width) * size.height * 3 / 2;
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void PeopleRenderNV12(benchmark::State& state) {
    const cv::Size size = sizeFor(static_cast<int>(state.range(0)));
    const auto tracks = heads(static_cast<int>(state.range(1)), size);
    const std::vector<uint8_t> frame = nv12Frame(size);
    af::FakeClock clock;
    af::ScopedClock scoped(clock);
    People6VertFraming renderer;
    af::setResourceFolder(af::resourceFolder());  // the staged logos beside the program
    std::vector<FramingLayout> layouts;
    cv::Mat output;
    // Warm-up: everyone promoted, any layout switch and its fade over, buffers in place.
    for (int i = 0; i < 1000; ++i) {
        renderer.renderNV12(frame.data(), size, tracks, layouts, size, output);
        clock.advanceMs(33);
        const bool done = renderer.composer().engine().knownCount() == tracks.size() &&
                          !renderer.composer().switching() && !renderer.composer().animationActive();
        if (done && i > 100) break;
    }
    const double memcpy_s = bench::memcpySeconds(output.total());
    const uint64_t before = bench::allocationCount();
    for (auto _ : state) {
        renderer.renderNV12(frame.data(), size, tracks, layouts, size, output);
        clock.advanceMs(33);
    }
    report(state, memcpy_s, bench::allocationCount() - before);
    if (renderer.composer().animationActive()) state.SkipWithError("a fade ran during the measurement");
}

void StaticAutoFrame(benchmark::State& state) {
    const cv::Size size = sizeFor(static_cast<int>(state.range(0)));
    std::vector<uint8_t> frame = nv12Frame(size);
    std::vector<uint8_t> out(frame.size());
    int64_t handle = -1;
    if (HumanTracker_static_Init(&handle, "config.json") != 0) {
        state.SkipWithError("HumanTracker_static_Init failed");
        return;
    }
    std::vector<HumanTrackerBox> boxes;
    for (const TrackedBox& t : heads(static_cast<int>(state.range(1)), size)) {
        HumanTrackerBox b{};
        b.id = b.track_id = t.id;
        b.state = kTrackedBoxGiven;
        b.score = b.track_score = 0.9f;
        b.left = static_cast<uint32_t>(t.x1);
        b.top = static_cast<uint32_t>(t.y1);
        b.width = static_cast<uint32_t>(t.x2 - t.x1);
        b.height = static_cast<uint32_t>(t.y2 - t.y1);
        boxes.push_back(b);
    }
    TrackerImage in{0, 0, 3, size.width, size.height * 3 / 2, 1, size.width, frame.data()};
    TrackerImage output{0, 0, 3, size.width, size.height * 3 / 2, 1, size.width, out.data()};
    HumanTrackerBox* array = boxes.data();
    int32_t count = static_cast<int32_t>(boxes.size());
    auto once = [&] {
        if (HumanTracker_static_AutoFrame(handle, "PEOPLE6VERT", &in, &array, &count, &output) != 0)
            throw std::runtime_error("static_AutoFrame failed");
    };
    // Warm-up in real time: promotion takes 2 s of stillness, a switch 0.5 s more.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3200)) once();
    const double memcpy_s = bench::memcpySeconds(out.size());
    const uint64_t before = bench::allocationCount();
    for (auto _ : state) once();
    report(state, memcpy_s, bench::allocationCount() - before);
    HumanTracker_static_Release(&handle);
}

// A tracking session fed NV12 scenes of n bright disks on a dark background, which the
// synthetic head model finds. Google Benchmark calls a case more than once: the session
// of the last case is kept, so the tracker and the framing warm up once per case.
class DiskSession {
public:
    DiskSession(cv::Size size, int people) : size_(size), people_(people) {
        const std::string name = "framing_bench_" + std::to_string(size.height) + "_" + std::to_string(people);
        config_ = name + ".json";
        std::ofstream(config_) << R"({"QVLITE": {
  "logfilename": ")" << name << R"(.log", "model_dir": "models/track", "head_detector_model_name": "head.onnx",
  "hardware": "CPU", "speaker_method": "NONE", "input_rgb_img": 0, "head_detection_fps": 30, "draw_trackroi": 0,
  "framing_method": "PEOPLE6VERT", "autoframe_output_resolution": [)"
                               << size.width << ", " << size.height << R"(],
  "camera_input_resolution": [)" << size.width << ", " << size.height << R"(],
  "video_logging_fnames": [], "video_logging_resolution": [640, 360], "video_logging_skipcount": 0,
  "video_logging_fps": 30, "video_logging_maxcount": 0, "print_fps_log": 0}, "AutoFrame": {}})";
        if (HumanTracker_Init(&handle_, config_.c_str()) != 0) throw std::runtime_error("HumanTracker_Init failed");
        output_.resize(static_cast<size_t>(size.width) * size.height * 3 / 2);
    }
    ~DiskSession() {
        if (handle_ >= 0) HumanTracker_Release(&handle_);
        std::remove(config_.c_str());
    }
    DiskSession(const DiskSession&) = delete;
    DiskSession& operator=(const DiskSession&) = delete;

    bool matches(cv::Size size, int people) const { return size == size_ && people == people_; }

    // Pushes swaying, then still disks (rendering as the service does) until the tracker
    // reports every disk and the people have been still long enough to get their tiles.
    bool warmUp() {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        bool tracked = false;
        while (!tracked && Clock::now() < deadline) {
            push(true);
            render();
            tracked = confirmedTracks() == people_;
        }
        if (!tracked) return false;
        // Promotion needs 2 s of stillness, a layout switch and its fade 0.5 s more.
        const auto still_until = Clock::now() + std::chrono::milliseconds(3500);
        while (Clock::now() < still_until) {
            push(false);
            render();
        }
        return confirmedTracks() == people_;
    }

    int confirmedTracks() const {
        HumanTrackerBox* boxes = nullptr;
        int32_t count = 0;
        if (HumanTracker_AcquireBoxes(handle_, &boxes, &count) != 0) return -1;
        int confirmed = 0;
        for (int32_t i = 0; i < count; ++i) confirmed += boxes[i].state == 2 ? 1 : 0;
        HumanTracker_FreeBoxes(&boxes, &count);
        return confirmed;
    }

    void render() {
        TrackerImage out{0, 0, 3, size_.width, size_.height * 3 / 2, 1, size_.width, output_.data()};
        if (HumanTracker_AutoFrame(handle_, "PEOPLE6VERT", &out) != 0) throw std::runtime_error("AutoFrame failed");
    }

    size_t outputBytes() const { return output_.size(); }

private:
    void push(bool moving) {
        const double k = static_cast<double>(size_.width) / 1280.0;
        // Far enough apart that no two share a detector window, away from their own tiles.
        const cv::Point seats[] = {{300, 260}, {480, 260}, {660, 260}, {300, 480}, {480, 480}, {660, 480}};
        std::vector<uint8_t> frame(output_.size(), 128);
        cv::Mat luma(size_.height, size_.width, CV_8UC1, frame.data());
        luma.setTo(30);
        for (int i = 0; i < people_; ++i) {
            const double sway = moving ? 24.0 * std::sin(frame_ / 60.0 + i) : 0.0;
            const cv::Point centre(static_cast<int>(std::lround((seats[i].x + sway) * k)),
                                   static_cast<int>(std::lround(seats[i].y * k)));
            cv::circle(luma, centre, static_cast<int>(std::lround(36 * k)), 230, cv::FILLED);
        }
        TrackerImage image{0, frame_, 3, size_.width, size_.height * 3 / 2, 1, size_.width, frame.data()};
        if (HumanTracker_Push(handle_, &image) != 0) throw std::runtime_error("HumanTracker_Push failed");
        ++frame_;
    }

    cv::Size size_;
    int people_;
    std::string config_;
    int64_t handle_ = -1;
    int32_t frame_ = 0;
    std::vector<uint8_t> output_;
};

std::unique_ptr<DiskSession> g_session;

void AutoFrame(benchmark::State& state) {
    const cv::Size size = sizeFor(static_cast<int>(state.range(0)));
    const int people = static_cast<int>(state.range(1));
    if (!g_session || !g_session->matches(size, people)) {
        g_session.reset();
        g_session = std::make_unique<DiskSession>(size, people);
        if (!g_session->warmUp()) {
            g_session.reset();
            state.SkipWithError("the tracker did not confirm every disk");
            return;
        }
    }
    for (int i = 0; i < 30; ++i) g_session->render();
    const double memcpy_s = bench::memcpySeconds(g_session->outputBytes());
    const uint64_t before = bench::allocationCount();
    for (auto _ : state) g_session->render();
    report(state, memcpy_s, bench::allocationCount() - before);
    if (g_session->confirmedTracks() != people) state.SkipWithError("tracks were lost during the measurement");
}

BENCHMARK(Memcpy)->Arg(720)->Arg(1080)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PeopleRenderNV12)->ArgsProduct({{720, 1080}, {1, 3, 6}})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StaticAutoFrame)->ArgsProduct({{720, 1080}, {1, 3, 6}})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(AutoFrame)->ArgsProduct({{720, 1080}, {1, 3, 6}})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_session.reset();  // before the library's own statics go
    benchmark::Shutdown();
    return 0;
}
