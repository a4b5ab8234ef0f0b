// The virtual camera's consumer against a producer that plays the service: the request it
// writes, the handshake, byte-exact frames, hostile headers, the V4L2 output over a played
// node, the frame converter, the streaming bridge, and the vantra_vcam tool end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <linux/videodev2.h>
#include <stdlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SharedFrame.h"
#include "platform/os/os.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"
#include "swdevice/swdevice.h"
#include "vcam/consumer.h"
#include "vcam/frame_bridge.h"
#include "vcam/frame_converter.h"
#include "vcam/pipewire_camera.h"
#include "vcam/v4l2_output.h"
#include "vcam_test_support.h"

namespace {

namespace fs = std::filesystem;
using vantra::ipc::RuntimeFolder;
using vantra::vcam_test::Grey;
using vantra::vcam_test::kBound_ms;
using vantra::vcam_test::Pattern;
using vantra::vcam_test::Producer;
using vantra::vcam::Consumer;
using vantra::vcam::Frame;
using vantra::vcam::FrameBridge;
using vantra::vcam::FrameConverter;
using vantra::vcam::FrameView;
using vantra::vcam::PixelFormat;
using vantra::vcam::ReceiveStatus;

class VcamTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VANTRA_RUNTIME_DIR", tmp_.File("rt").c_str(), 1); }
  RuntimeFolder Folder() const { return RuntimeFolder::At(tmp_.File("rt")); }
  TempDir tmp_;
};

TEST_F(VcamTest, RequestsItsFrameAndTakesEveryFrameExactly) {
  Producer producer(Folder());
  auto consumer = Consumer::Open(640, 360, Folder());
  ASSERT_TRUE(consumer.ok());

  const SharedFrameHeader h = producer.Header();
  EXPECT_EQ(+h.width, 640u);
  EXPECT_EQ(+h.height, 360u);
  EXPECT_EQ(+h.data_size, 640u * 360u * 3u / 2u);
  EXPECT_EQ(+h.format, kSharedFrameFormatNV12);
  EXPECT_EQ(+h.active, 1) << "the service signals frames only while the flag is set";

  Frame frame;
  EXPECT_EQ(consumer->Receive(frame, 0), ReceiveStatus::kTimeout);
  std::thread service([&] {
    ASSERT_TRUE(producer.WaitStart());
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(producer.Send(Pattern(640, 360, n)));
    ASSERT_TRUE(producer.WaitStop());
  });
  consumer->Start();
  for (int n = 0; n < 4; ++n) {
    ASSERT_EQ(consumer->Receive(frame, kBound_ms), ReceiveStatus::kFrame);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 360u);
    EXPECT_TRUE(frame.nv12 == Pattern(640, 360, n)) << "frame " << n;
  }
  consumer->Stop();
  service.join();
}

// The root service trusts only objects of its own making: a consumer started first waits for
// them, with growing pauses, and makes nothing in the runtime folder.
TEST_F(VcamTest, WaitsForTheServiceToMakeTheSectionAndMakesNothingItself) {
  const auto folder = [this] { return Folder(); };
  EXPECT_EQ(Consumer::Open(640, 360, Folder()).error(), vantra::ipc::Error::kNotFound);
  std::vector<int64_t> pauses;
  auto given_up = Consumer::OpenWhenMade(640, 360, folder, [&](int64_t pause_ms) {
    pauses.push_back(pause_ms);
    return pauses.size() < 8;
  });
  EXPECT_EQ(given_up.error(), vantra::ipc::Error::kNotFound);
  EXPECT_EQ(pauses, (std::vector<int64_t>{10, 20, 40, 80, 160, 320, 500, 500}));
  EXPECT_TRUE(fs::is_empty(tmp_.File("rt"))) << "a consumer alone left objects behind";

  // The service comes while the consumer waits: its frames arrive.
  std::optional<Producer> producer;
  int waits = 0;
  auto consumer = Consumer::OpenWhenMade(640, 360, folder, [&](int64_t) {
    if (++waits == 2) producer.emplace(Folder());
    return true;
  });
  ASSERT_TRUE(consumer.ok());
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(+producer->Header().width, 640u);
  std::thread service([&] {
    ASSERT_TRUE(producer->WaitStart());
    ASSERT_TRUE(producer->Send(Pattern(640, 360, 5)));
  });
  consumer->Start();
  Frame frame;
  EXPECT_EQ(consumer->Receive(frame, kBound_ms), ReceiveStatus::kFrame);
  EXPECT_TRUE(frame.nv12 == Pattern(640, 360, 5));
  service.join();

  // A size that can never fit ends the tries at once.
  const auto never = [](int64_t) {
    ADD_FAILURE() << "waited for a size that cannot fit";
    return false;
  };
  EXPECT_EQ(Consumer::OpenWhenMade(641, 360, folder, never).error(), vantra::ipc::Error::kInvalidArgument);
}

TEST_F(VcamTest, AnswersButRefusesHeadersThatDoNotDescribeAnNv12Frame) {
  Producer producer(Folder());
  auto consumer = Consumer::Open(640, 360, Folder());
  ASSERT_TRUE(consumer.ok());
  struct Case {
    const char* what;
    uint32_t format, data_size, width, height;
  } cases[] = {
      {"YUY2", 0, 640 * 360 * 3 / 2, 640, 360},
      {"data size not matching", 2, 1000, 640, 360},
      {"zero size", 2, 0, 0, 0},
      {"odd width", 2, 641 * 360 * 3 / 2, 641, 360},
      {"beyond the section", 2, 4096u * 4096u * 3u / 2u, 4096, 4096},
      {"size product overflowing 32 bits", 2, 0, 65536, 65536},
  };
  Frame frame;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    producer.SetHeader(SharedFrameHeader{0, 1, c.format, c.data_size, c.width, c.height});
    std::thread service([&] { EXPECT_TRUE(producer.Signal()) << "the service would stall"; });
    EXPECT_EQ(consumer->Receive(frame, kBound_ms), ReceiveStatus::kRefused);
    service.join();
  }
  // After a request is written again, frames come through.
  consumer->WriteRequest();
  std::thread service([&] { EXPECT_TRUE(producer.Send(Grey(640, 360, 99))); });
  EXPECT_EQ(consumer->Receive(frame, kBound_ms), ReceiveStatus::kFrame);
  service.join();
}

// A member clears the active flag, rewrites the request, or signals the stop so that the
// service stops sending: at its next look the consumer writes its request again and signals
// the start again; while its request stands and frames come, it does nothing.
TEST_F(VcamTest, WatchPutsTheRequestBackAndStartsAgain) {
  Producer producer(Folder());
  auto consumer = Consumer::Open(640, 360, Folder());
  ASSERT_TRUE(consumer.ok());
  consumer->Start();
  ASSERT_TRUE(producer.WaitStart());
  Frame frame;
  const auto one_frame = [&] {
    std::thread service([&] { EXPECT_TRUE(producer.Send(Grey(640, 360, 40))); });
    const ReceiveStatus status = consumer->Receive(frame, kBound_ms);
    service.join();
    return status;
  };
  EXPECT_FALSE(consumer->Watch(0)) << "the first call only starts the watch";
  const int64_t step = Consumer::kWatchInterval_ms;
  struct Case {
    const char* what;
    void (*damage)(Producer&);
    bool frame_comes;  // the service (the producer here) sends a frame of the header's size
  } cases[] = {
      {"untouched", [](Producer&) {}, true},
      // The service signals nothing while the flag is clear.
      {"active flag cleared", [](Producer& p) {
         SharedFrameHeader h = p.Header();
         h.active = 0;
         p.SetHeader(h);
       }, false},
      // The service renders what the header asks: not this consumer's size, or nothing usable.
      {"another consistent size", [](Producer& p) {
         p.SetHeader(SharedFrameHeader{0, 1, kSharedFrameFormatNV12, 320 * 180 * 3 / 2, 320, 180});
       }, true},
      {"size without its data size", [](Producer& p) {
         SharedFrameHeader h = p.Header();
         h.width = 642;
         p.SetHeader(h);
       }, true},
      {"stop signalled: no frame comes", [](Producer&) {}, false},
  };
  int64_t now = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage(producer);
    if (c.frame_comes) {
      EXPECT_NE(one_frame(), ReceiveStatus::kTimeout);
    }
    EXPECT_FALSE(consumer->Watch(now + step / 2)) << "not yet time to look";
    now += step;
    const bool mended = consumer->Watch(now);
    EXPECT_EQ(mended, std::string(c.what) != "untouched");
    const SharedFrameHeader h = producer.Header();
    EXPECT_EQ(+h.active, 1);
    EXPECT_EQ(+h.width, 640u);
    EXPECT_EQ(+h.data_size, 640u * 360u * 3u / 2u);
    if (mended) {
      EXPECT_TRUE(producer.WaitStart()) << "the start is signalled again";
    }
  }
}

TEST_F(VcamTest, RefusesSizesItCannotRequest) {
  for (auto [w, h] : {std::pair{0u, 720u}, {1281u, 720u}, {1280u, 0u}, {4096u, 4096u}, {7680u, 4320u}, {318u, 180u}})
    EXPECT_EQ(Consumer::Open(w, h, Folder()).error(), vantra::ipc::Error::kInvalidArgument) << w << "x" << h;
}

// The formats applications ask for, from a frame whose every byte differs, against a
// reference built pixel by pixel.
TEST(FrameConverterTest, WritesEachFormatExactlyInItsPackedLayout) {
  constexpr uint32_t kW = 8, kH = 4;
  const std::vector<uint8_t> nv12 = Pattern(kW, kH, 3);
  const uint8_t* y = nv12.data();
  const uint8_t* uv = nv12.data() + kW * kH;
  auto u = [&](uint32_t col, uint32_t row) { return uv[row / 2 * kW + col / 2 * 2]; };
  auto v = [&](uint32_t col, uint32_t row) { return uv[row / 2 * kW + col / 2 * 2 + 1]; };

  std::vector<uint8_t> i420(nv12.begin(), nv12.begin() + kW * kH), yuy2;
  for (uint32_t r = 0; r < kH; r += 2)
    for (uint32_t c = 0; c < kW; c += 2) i420.push_back(u(c, r));
  for (uint32_t r = 0; r < kH; r += 2)
    for (uint32_t c = 0; c < kW; c += 2) i420.push_back(v(c, r));
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t c = 0; c < kW; c += 2)
      yuy2.insert(yuy2.end(), {y[r * kW + c], u(c, r), y[r * kW + c + 1], v(c, r)});

  const struct {
    PixelFormat format;
    const std::vector<uint8_t>& expected;
    uint32_t stride0;
  } cases[] = {{PixelFormat::kNv12, nv12, kW}, {PixelFormat::kI420, i420, kW}, {PixelFormat::kYuy2, yuy2, kW * 2}};
  FrameConverter converter;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    const auto layout = vantra::vcam::LayoutOf(c.format, kW, kH);
    EXPECT_EQ(layout.bytes, c.expected.size());
    EXPECT_EQ(layout.stride[0], c.stride0);
    std::vector<uint8_t> out(layout.bytes + 1, 0xEE);
    ASSERT_TRUE(converter.Convert(FrameView{kW, kH, nv12.data()}, c.format, out.data(), out.size()));
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xEE) << "written past the frame";
    EXPECT_FALSE(converter.Convert(FrameView{kW, kH, nv12.data()}, c.format, out.data(), layout.bytes - 1));
    EXPECT_FALSE(converter.Convert(FrameView{kW - 1, kH, nv12.data()}, c.format, out.data(), out.size()));
  }
}

class FrameBridgeTest : public VcamTest {
 protected:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> sizes_;
  std::vector<uint8_t> first_bytes_;
  // Collects what the sink is given; the sink runs on the bridge's thread. Last, so it stops
  // before what the sink touches goes away.
  FrameBridge bridge_{[this](const FrameView& view) {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.emplace_back(view.width, view.height);
    first_bytes_.push_back(view.nv12[0]);
  }};
};

TEST_F(FrameBridgeTest, StreamsTheNegotiatedSizeAndAnswersEveryFrame) {
  Producer producer(Folder());
  EXPECT_EQ(bridge_.Start(Folder(), 1281, 720).error(), vantra::ipc::Error::kInvalidArgument);
  EXPECT_FALSE(bridge_.running());

  ASSERT_TRUE(bridge_.Start(Folder(), 640, 360));
  ASSERT_TRUE(producer.WaitStart());
  EXPECT_EQ(+producer.Header().width, 640u);
  EXPECT_EQ(+producer.Header().height, 360u);
  EXPECT_EQ(+producer.Header().active, 1);
  for (uint8_t n = 0; n < 3; ++n) ASSERT_TRUE(producer.Send(Grey(640, 360, n)));
  // A frame the header no longer describes is answered but not handed on.
  SharedFrameHeader broken = producer.Header();
  broken.data_size = 7;
  producer.SetHeader(broken);
  ASSERT_TRUE(producer.Signal()) << "the service would wait";

  // A new size reaches the header before the next frame.
  ASSERT_TRUE(bridge_.Start(Folder(), 320, 240));
  ASSERT_TRUE(PollUntil([&] { return producer.Header().width == 320; }, std::chrono::milliseconds(kBound_ms)));
  EXPECT_EQ(+producer.Header().data_size, 320u * 240u * 3u / 2u);
  ASSERT_TRUE(producer.Send(Grey(320, 240, 9)));

  bridge_.Stop();
  EXPECT_TRUE(producer.WaitStop());
  EXPECT_FALSE(bridge_.running());
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(sizes_, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 360}, {640, 360}, {640, 360}, {320, 240}}));
  EXPECT_EQ(first_bytes_, (std::vector<uint8_t>{0, 1, 2, 9}));
  EXPECT_EQ(bridge_.frames(), 4u);
}

TEST_F(FrameBridgeTest, StopsAndStartsAgainWithAStartAndStopEachTime) {
  Producer producer(Folder());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(bridge_.Start(Folder(), 640, 360));
    ASSERT_TRUE(producer.WaitStart()) << round;
    ASSERT_TRUE(producer.Send(Grey(640, 360, 50)));
    bridge_.Stop();
    ASSERT_TRUE(producer.WaitStop()) << round;
  }
  bridge_.Stop();  // nothing when not running
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(sizes_.size(), 2u);
}

TEST_F(FrameBridgeTest, StartedBeforeTheServiceStreamsOnceItComes) {
  // Stopped while it waits: nothing was signalled and nothing made.
  ASSERT_TRUE(bridge_.Start(Folder(), 640, 360));
  EXPECT_TRUE(bridge_.running());
  EXPECT_FALSE(bridge_.connected());
  bridge_.Stop();
  EXPECT_FALSE(bridge_.running());
  EXPECT_TRUE(fs::is_empty(tmp_.File("rt")));

  ASSERT_TRUE(bridge_.Start(Folder(), 640, 360));
  ASSERT_TRUE(bridge_.Start(Folder(), 320, 240)) << "a new size while waiting";
  Producer producer(Folder());
  ASSERT_TRUE(producer.WaitStart());
  ASSERT_TRUE(PollUntil([&] { return producer.Header().width == 320; }, std::chrono::milliseconds(kBound_ms)));
  ASSERT_TRUE(producer.Send(Grey(320, 240, 7)));
  bridge_.Stop();
  EXPECT_TRUE(producer.WaitStop());
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(sizes_, (std::vector<std::pair<uint32_t, uint32_t>>{{320, 240}}));
}

// A member of the group cuts the section short while the bridge streams: the producer (the
// service) survives its next frame and makes the section anew; the bridge reports the loss,
// opens the new section with the size it asked for, and frames pass again.
// The service makes a cut-short section anew in the same file and puts the request back: the
// bridge shares it, or, when it saw the section broken meanwhile, opens it again.
TEST_F(FrameBridgeTest, FramesComeAgainOnceTheServiceMakesACutShortSectionAnew) {
  Producer producer(Folder());
  ASSERT_TRUE(bridge_.Start(Folder(), 640, 360));
  ASSERT_TRUE(producer.WaitStart());
  ASSERT_TRUE(producer.Send(Grey(640, 360, 1)));
  const SharedFrameHeader request = producer.Header();
  const std::string path = *Folder().ObjectPath(kSharedMemSectionName, vantra::ipc::ObjectKind::kMapping);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  std::memset(producer.mapping().data() + kSharedFramePixelOffset, 2, 640 * 360);  // beyond the end
  ASSERT_TRUE(producer.mapping().Broken());
  ASSERT_TRUE(producer.mapping().Renew(kSharedMemSectionName, Folder()).ok());
  producer.SetHeader(request);
  ASSERT_TRUE(producer.Send(Grey(640, 360, 3)));
  bridge_.Stop();
  EXPECT_TRUE(producer.WaitStop());
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(first_bytes_, (std::vector<uint8_t>{1, 3}));
}

// The service writes a black frame when a stream or the preview stops. A new stream finds it
// signalled, or sees it come before the first picture of the capture run: applications get
// no frame until that picture, and from then on every frame, the black one too.
TEST_F(FrameBridgeTest, HandsOnNothingBeforeTheFirstFramedPicture) {
  Producer producer(Folder());
  const std::vector<uint8_t> black = Grey(640, 360, 16);
  std::vector<uint8_t> almost_black = black;
  almost_black.back() = 129;

  producer.Post(black);  // left by the last stream's stop
  ASSERT_TRUE(bridge_.Start(Folder(), 640, 360));
  ASSERT_TRUE(producer.WaitStart());
  ASSERT_TRUE(producer.WaitReceived()) << "the stale frame is answered";
  ASSERT_TRUE(producer.Send(black)) << "a stop racing the start";
  EXPECT_EQ(bridge_.frames(), 0u);
  ASSERT_TRUE(producer.Send(almost_black));
  ASSERT_TRUE(producer.Send(Grey(640, 360, 60)));
  ASSERT_TRUE(producer.Send(black)) << "the service stopping mid-stream";
  bridge_.Stop();
  ASSERT_TRUE(producer.WaitStop());

  // Each stream waits for a picture of its own.
  producer.Post(black);
  ASSERT_TRUE(bridge_.Start(Folder(), 640, 360));
  ASSERT_TRUE(producer.WaitStart());
  ASSERT_TRUE(producer.WaitReceived());
  ASSERT_TRUE(producer.Send(Grey(640, 360, 70)));
  bridge_.Stop();

  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(first_bytes_, (std::vector<uint8_t>{16, 60, 16, 70}));
  EXPECT_EQ(bridge_.frames(), 4u);
}

TEST_F(VcamTest, ServiceCameraIsPresentWhileItsDeviceExists) {
  EXPECT_FALSE(vantra::vcam::ServiceCameraPresent(Folder()));
  vantra::swdevice::CreateInfo info;
  info.instance_id = "VQT_AVSHWS";
  info.hardware_ids = {"VQT_AVSHWS"};
  vantra::swdevice::DeviceHandle device = nullptr;
  ASSERT_EQ(vantra::swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", info, 0, nullptr,
                                             [](vantra::swdevice::DeviceHandle, int32_t, void*, const char*) {},
                                             nullptr, &device, Folder()),
            vantra::swdevice::kOk);
  // A member's FIFO named like a device record is passed over without waiting.
  ASSERT_EQ(::mkfifo(tmp_.File("rt/swd@X@Y.swdevice").c_str(), 0666), 0);
  EXPECT_TRUE(vantra::vcam::ServiceCameraPresent(Folder()));
  vantra::swdevice::SwDeviceClose(device);
  EXPECT_FALSE(vantra::vcam::ServiceCameraPresent(Folder()));
}

TEST_F(VcamTest, ASectionSomeoneKeepsLockedIsOpenedAllTheSame) {
  Producer producer(Folder());
  const int member = ::open(tmp_.File("rt/SharedMemSection.map").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(member, 0);
  ASSERT_EQ(::flock(member, LOCK_EX), 0);
  EXPECT_TRUE(Consumer::Open(640, 360, Folder()).ok());
  ::close(member);
}

// A played V4L2 node: records the format set and the bytes written.
struct FakeNode {
  static inline uint32_t caps = 0;
  static inline bool is_char = true;
  static inline uint32_t takes_pixelformat = 0;  // 0: takes what it is given
  static inline v4l2_format format{};
  static inline std::vector<uint8_t> written;
  static inline bool closed = false;
  static void Reset(uint32_t c) {
    caps = c;
    is_char = true;
    takes_pixelformat = 0;
    format = {};
    written.clear();
    closed = false;
  }
  static int Open(const char*, int) { return 42; }
  static int IsChar(int) { return is_char ? 1 : 0; }
  static int Ioctl(int, unsigned long request, void* arg) {
    if (request == VIDIOC_QUERYCAP) {
      auto* cap = static_cast<v4l2_capability*>(arg);
      cap->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
      cap->device_caps = caps;
      return 0;
    }
    if (request == VIDIOC_S_FMT) {
      format = *static_cast<v4l2_format*>(arg);
      if (takes_pixelformat) static_cast<v4l2_format*>(arg)->fmt.pix.pixelformat = takes_pixelformat;
      return 0;
    }
    errno = ENOTTY;
    return -1;
  }
  static ssize_t Write(int, const void* data, size_t bytes) {
    written.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    return static_cast<ssize_t>(bytes);
  }
  static int Close(int) {
    closed = true;
    return 0;
  }
  static constexpr vantra::vcam::V4l2Calls kCalls{Open, IsChar, Ioctl, Write, Close};
};

TEST(V4l2OutputTest, SetsNv12OnTheVideoOutputAndWritesWholeFrames) {
  FakeNode::Reset(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING);
  std::string error;
  {
    auto out = vantra::vcam::V4l2Output::Open("/dev/video9", 320, 180, &error, FakeNode::kCalls);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(FakeNode::format.type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    EXPECT_EQ(FakeNode::format.fmt.pix.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_NV12));
    EXPECT_EQ(FakeNode::format.fmt.pix.width, 320u);
    EXPECT_EQ(FakeNode::format.fmt.pix.height, 180u);
    EXPECT_EQ(FakeNode::format.fmt.pix.bytesperline, 320u);
    EXPECT_EQ(FakeNode::format.fmt.pix.sizeimage, 320u * 180u * 3u / 2u);
    const auto frame = Pattern(320, 180, 5);
    EXPECT_TRUE(out->Write(frame.data(), frame.size(), &error)) << error;
    EXPECT_TRUE(FakeNode::written == frame);
    EXPECT_FALSE(out->Write(frame.data(), frame.size() - 1, &error));
  }
  EXPECT_TRUE(FakeNode::closed);
}

TEST(V4l2OutputTest, RefusesNodesThatAreNoVideoOutput) {
  struct Case {
    const char* what;
    uint32_t caps;
    bool is_char;
    uint32_t takes;
    const char* says;
  } cases[] = {
      {"capture node", V4L2_CAP_VIDEO_CAPTURE, true, 0, "is not a V4L2 video output"},
      {"not a device", V4L2_CAP_VIDEO_OUTPUT, false, 0, "is not a device node"},
      {"changes the format", V4L2_CAP_VIDEO_OUTPUT, true, V4L2_PIX_FMT_YUYV, "took 320x180 YUYV instead of NV12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNode::Reset(c.caps);
    FakeNode::is_char = c.is_char;
    FakeNode::takes_pixelformat = c.takes;
    std::string error;
    EXPECT_FALSE(vantra::vcam::V4l2Output::Open("/dev/video9", 320, 180, &error, FakeNode::kCalls));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(FakeNode::closed);
  }
}

// The tool as a child process, in this test's runtime folder.
vantra::os::CapturedRun Vcam(std::vector<std::string> args) {
  args.insert(args.begin(), (fs::read_symlink("/proc/self/exe").parent_path() / "vantra_vcam").string());
  return vantra::os::RunHidden(args, 60000, 1 << 20);
}

TEST_F(VcamTest, ToolWritesEveryFrameItReceivesToVideoAndPictures) {
  Producer producer(Folder());
  constexpr int kFrames = 12;
  std::thread service([&] {
    ASSERT_TRUE(producer.WaitStart());
    const SharedFrameHeader h = producer.Header();
    ASSERT_EQ(+h.width, 320u);
    ASSERT_EQ(+h.height, 180u);
    for (int n = 0; n < kFrames; ++n) ASSERT_TRUE(producer.Send(Grey(320, 180, static_cast<uint8_t>(40 + 15 * n))));
    ASSERT_TRUE(producer.WaitStop());
  });
  const std::string video = tmp_.File("out.mp4"), pictures = tmp_.File("frames");
  const auto run = Vcam({"--seconds", "1.5", "--width", "320", "--height", "180", "--output", video, "--frames",
                         pictures, "--frames-every", "3"});
  service.join();
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("12 frames in"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("vantra_vcam: 1 s, "), std::string::npos) << "a progress line a second\n" << run.output;

  cv::VideoCapture in(video);
  ASSERT_TRUE(in.isOpened());
  int frames = 0;
  for (cv::Mat f; in.read(f); ++frames) EXPECT_EQ(f.size(), cv::Size(320, 180));
  EXPECT_EQ(frames, kFrames);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(pictures)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame_00000.png", "frame_00003.png", "frame_00006.png",
                                             "frame_00009.png"}));
  // Frame 9 had luma 175: grey of (175 - 16) * 255 / 219 in limited range.
  const cv::Mat ninth = cv::imread(pictures + "/frame_00009.png");
  ASSERT_EQ(ninth.size(), cv::Size(320, 180));
  const cv::Vec3b px = ninth.at<cv::Vec3b>(90, 160);
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(px[ch], 185, 3);
}

TEST_F(VcamTest, ToolRefusesWhatIsNoV4l2OutputAndReportsMissingFrames) {
  const std::string regular = tmp_.File("plain.bin");
  TempDir::Write(regular, "not a device");
  for (const std::string& node : {std::string("/dev/null"), regular}) {
    const auto run = Vcam({"--seconds", "0.2", "--v4l2", node});
    EXPECT_EQ(run.exit_status, 1) << node;
    EXPECT_NE(run.output.find(node + " is not a"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("v4l2loopback"), std::string::npos) << run.output;
  }
  const auto missing = Vcam({"--seconds", "0.2", "--v4l2", tmp_.File("none")});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.output.find("cannot open"), std::string::npos) << missing.output;

  const auto nobody = Vcam({"--seconds", "0.2", "--frames", tmp_.File("f")});
  EXPECT_EQ(nobody.exit_status, 1);
  EXPECT_NE(nobody.output.find("waiting for the camera service"), std::string::npos) << nobody.output;
  EXPECT_NE(nobody.output.find("no frame arrived"), std::string::npos) << nobody.output;
  EXPECT_TRUE(fs::is_empty(tmp_.File("rt"))) << "the tool alone left objects behind";

  for (std::vector<std::string> bad : {std::vector<std::string>{"--seconds", "1"},
                                       {"--seconds", "0", "--frames", "x"},
                                       {"--seconds", "1", "--width", "641", "--frames", "x"},
                                       {"--seconds"},
                                       {"--pipewire", "--frames", "x"}}) {
    EXPECT_EQ(Vcam(bad).exit_status, 2);
  }
}

}  // namespace
