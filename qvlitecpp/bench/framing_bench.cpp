// What the people renderer costs on NV12, next to a memcpy of the output frame in the same
// run:
//   Memcpy/<rows>                 one memcpy of a rows x cols NV12 frame
//   PeopleRenderNV12/<rows>/<n>   People6VertFraming::renderNV12 with n still tracks, outside
//                                 any fade (framing clock driven 33 ms per frame)
//   StaticAutoFrame/<rows>/<n>    HumanTracker_static_AutoFrame("PEOPLE6VERT") with n
//                                 caller boxes through the C interface (real clock)
// Counters: memcpy_ratio = time per frame / time of one memcpy measured just before;
// allocs_per_frame = heap allocations of the whole process per frame after warm-up.
#include "AllocationCounter.h"
#include "AutoFraming.h"
#include "FramingClock.h"
#include "ImageHelpers.h"
#include "vantraplus.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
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

// Seconds per memcpy of `bytes`, measured now.
double memcpySeconds(size_t bytes) {
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    constexpr int kRounds = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void report(benchmark::State& state, double seconds_per_memcpy, uint64_t allocations) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["memcpy_ratio"] =
        benchmark::Counter(iterations * seconds_per_memcpy, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    const double memcpy_s = memcpySeconds(output.total());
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
    const double memcpy_s = memcpySeconds(out.size());
    const uint64_t before = bench::allocationCount();
    for (auto _ : state) once();
    report(state, memcpy_s, bench::allocationCount() - before);
    HumanTracker_static_Release(&handle);
}

BENCHMARK(Memcpy)->Arg(720)->Arg(1080)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PeopleRenderNV12)->ArgsProduct({{720, 1080}, {1, 3, 6}})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StaticAutoFrame)->ArgsProduct({{720, 1080}, {1, 3, 6}})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
