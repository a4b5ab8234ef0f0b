// The command pipe: message format and answers through a real client connection, and what
// each command does to the capture context and the service state.
#include "NamedPipe.h"

#include "CaptureService.h"
#include "CaptureSwitcher.h"
#include "ServiceState.h"
#include "common/logger.h"
#include "ipc/event.h"
#include "platform/os/os.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using vantra::ipc::PipeConnection;

class NamedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTRA_RUNTIME_DIR", tmp_.File("rt").c_str(), 1);
    context_ = std::make_unique<CaptureContext>();
    g_service_state.capture = context_.get();
    g_service_state.relaunch = nullptr;
    g_service_state.preview = 0;
    g_service_state.consumer_active = 0;
    ASSERT_EQ(pipe_.Start(&OnPipeMessage), 0);
  }
  void TearDown() override {
    g_service_state.capture = nullptr;
    g_service_state.relaunch = nullptr;
    ::unsetenv("VANTRA_RUNTIME_DIR");
  }
  // Sends each request on one connection; returns the answers.
  std::vector<std::u16string> Send(const std::vector<std::u16string_view>& requests) {
    std::vector<std::u16string> answers;
    auto connection = PipeConnection::Connect(kServicePipeName, 5000);
    EXPECT_TRUE(connection.ok());
    if (!connection) return answers;
    for (std::u16string_view request : requests) {
      const auto bytes = vantra::os::Utf16LeBytes(request);
      EXPECT_TRUE(connection->Write(bytes, 5000).ok());
      auto answer = connection->Read(5000);
      EXPECT_TRUE(answer.ok());
      if (answer) answers.push_back(DecodeServiceMessage(*answer));
    }
    return answers;
  }

  TempDir tmp_;
  std::unique_ptr<CaptureContext> context_;
  CNamedPipe pipe_;
};

TEST_F(NamedPipe, ModeMessagesAreHandledAndAnsweredOnOneConnection) {
  const auto answers = Send({u"mode:2", u"Mode:1", u"mode:x", u"reconfig:cam#1:2"});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], u"message:mode:2 has received.");
  EXPECT_EQ(answers[1], u"message:Mode:1 has received.");
  EXPECT_EQ(answers[3], u"message:reconfig:cam#1:2 has received.");
  // "Mode" has no effect; "mode:x" sets 0; "reconfig" changes nothing in the service.
  EXPECT_EQ(context_->mode, 0);
  EXPECT_EQ(context_->mode_changed, 1);
  Send({u"mode:2"});
  EXPECT_EQ(context_->mode, 2);
}

TEST_F(NamedPipe, StopKeepsAStreamingConsumersCaptureAndRestartNeedsThePreview) {
  g_service_state.preview = 1;
  g_service_state.consumer_active = 1;
  Send({u"stop:cam"});
  EXPECT_EQ(g_service_state.preview, 0);

  // Preview off: restart is refused and changes nothing.
  Send({u"restart:cam#2:1"});
  EXPECT_EQ(context_->mode, 0);
  EXPECT_EQ(context_->CameraName(), L"");
}

TEST_F(NamedPipe, RebootSignalsTheRelaunchEvent) {
  auto relaunch = vantra::ipc::Event::CreateUnnamed(vantra::ipc::EventReset::kAuto, false);
  ASSERT_TRUE(relaunch.ok());
  g_service_state.relaunch = &*relaunch;
  Send({u"reboot:"});
  EXPECT_EQ(relaunch->Wait(0), vantra::ipc::WaitResult::kSignaled);
  Send({u"reboot"});  // without ':' the command is empty
  EXPECT_EQ(relaunch->Wait(0), vantra::ipc::WaitResult::kTimeout);
}

TEST_F(NamedPipe, StartPreparesTheHeaderAndTakesTheCamera) {
  ASSERT_EQ(InitSharedMemoryAndEvents(*context_), 0);
  ASSERT_TRUE(CreateCaptureStatusEvents(*context_));
  context_->last_header.width = 0;  // nothing known yet: the default size
  Send({u"start:\\\\?\\usb#vid_0000"});
  const SharedFrameHeaderValues header = ReadSharedFrameHeader(context_->section_view);
  EXPECT_EQ(header.width, 1280u);
  EXPECT_EQ(header.height, 720u);
  EXPECT_EQ(header.data_size, 1382400u);
  EXPECT_EQ(header.format, 2u);
  EXPECT_EQ(g_service_state.preview, 1);
  StopCapture(*context_);  // the run fails without a camera; its thread ends
  EXPECT_EQ(context_->running, 0);
  EXPECT_EQ(context_->CameraName(), L"\\\\?\\usb#vid_0000");
}

TEST_F(NamedPipe, RequestOf8192BytesIsAnsweredOneByteMoreClosesTheConnection) {
  auto connection = PipeConnection::Connect(kServicePipeName, 5000);
  ASSERT_TRUE(connection.ok());
  // "mode:" and digits filling 8192 bytes with the NUL: the answer is cut to 4096 characters.
  std::vector<uint8_t> request = vantra::os::Utf16LeBytes(u"mode:1" + std::u16string(4089, u'0'));
  ASSERT_EQ(request.size(), 8192u);
  ASSERT_TRUE(connection->Write(request, 5000).ok());
  auto answer = connection->Read(5000);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, ServiceReply(DecodeServiceMessage(request)));
  EXPECT_EQ(answer->size(), kServiceReplyChars * 2);
  EXPECT_EQ(context_->mode, INT_MAX);  // "1" and 4089 zeros, clamped

  request.push_back(0);
  ASSERT_TRUE(connection->Write(request, 5000).ok());
  auto refused = connection->Read(5000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), vantra::ipc::Error::kClosed);
}

// A client alternating two cameras without pause: every request is answered, the capture
// work runs at most once an interval, and the camera wanted last is the one left.
TEST_F(NamedPipe, StartsWithoutPauseAreAnsweredAndCoalesced) {
  ASSERT_EQ(InitSharedMemoryAndEvents(*context_), 0);
  ASSERT_TRUE(CreateCaptureStatusEvents(*context_));
  std::mutex mutex;
  std::vector<std::u16string> ran;
  CaptureSwitcher switcher([&](const std::u16string& request) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(request);
    }
    RunCaptureCommand(request);
  });
  g_service_state.switcher = &switcher;
  std::vector<std::u16string_view> storm;
  for (int i = 0; i < 400; ++i) storm.push_back(i % 2 ? u"start:no such camera" : u"start:Scene Camera");
  storm.push_back(u"start:cam#last");
  const auto started = std::chrono::steady_clock::now();
  const auto answers = Send(storm);
  const auto spent = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(answers.size(), storm.size());
  EXPECT_TRUE(PollUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !ran.empty() && ran.back() == u"start:cam#last";
  }, std::chrono::seconds(20)));
  switcher.Stop();
  g_service_state.switcher = nullptr;
  StopCapture(*context_);
  const auto intervals = std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() / kCaptureSwitchInterval_ms;
  EXPECT_LE(ran.size(), static_cast<size_t>(intervals) + 2) << "at most one switch an interval, and the last";
  EXPECT_EQ(context_->CameraName(), L"cam#last");
  EXPECT_EQ(g_service_state.preview, 1);
}

// The rule itself, on a clock of the test's: a storm of six seconds, a request every
// millisecond, lets one command through each interval, and the last wanted runs once it is due.
TEST(SwitchGate, LetsOneCommandThroughEachIntervalAndTheLastWins) {
  SwitchGate gate(400);
  EXPECT_EQ(gate.Take(0), std::nullopt) << "nothing wanted";
  EXPECT_EQ(gate.DueIn(0), std::nullopt);
  std::vector<std::pair<int64_t, std::u16string>> taken;
  int64_t now = 1000;
  for (int i = 0; i < 6000; ++i, ++now) {
    gate.Want(i % 2 ? u"start:b" : u"start:a");
    if (auto request = gate.Take(now)) {
      taken.emplace_back(now, *request);
      gate.Ran(now + 50);  // the work took 50 ms
    }
  }
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.front().first, 1000) << "the first runs at once";
  for (size_t i = 1; i < taken.size(); ++i) EXPECT_GE(taken[i].first - taken[i - 1].first, 450) << i;
  EXPECT_LE(taken.size(), 6000u / 450 + 1);
  // The last wanted ("start:b") waits for its turn, then runs once.
  const std::optional<int64_t> due = gate.DueIn(now);
  ASSERT_TRUE(due.has_value());
  EXPECT_LE(*due, 450);
  EXPECT_EQ(gate.Take(now + *due), u"start:b");
  EXPECT_EQ(gate.Take(now + 10000), std::nullopt);
}

TEST(ServiceMessage, DecodingAndAnswersStayWithinTheirLimits) {
  // An odd last byte is ignored; text ends at the first NUL or the end of the message.
  EXPECT_EQ(DecodeServiceMessage(std::vector<uint8_t>{'m', 0, 'o', 0, 'd'}), u"mo");
  EXPECT_EQ(DecodeServiceMessage(std::vector<uint8_t>{'a', 0, 0, 0, 'b', 0}), u"a");
  // A request of 4096 characters: the answer is cut to 4095 characters and its NUL.
  const std::vector<uint8_t> reply = ServiceReply(std::u16string(4096, u'x'));
  EXPECT_EQ(reply.size(), 4096u * 2);
  EXPECT_EQ(reply[reply.size() - 1], 0);
  EXPECT_EQ(reply[reply.size() - 2], 0);
}

TEST(ServiceMessage, WideToIntReadsLikeTheCLibrary) {
  EXPECT_EQ(WideToInt(u"2"), 2);
  EXPECT_EQ(WideToInt(u"  -7x"), -7);
  EXPECT_EQ(WideToInt(u"+1"), 1);
  EXPECT_EQ(WideToInt(u"x"), 0);
  EXPECT_EQ(WideToInt(u""), 0);
  EXPECT_EQ(WideToInt(u"99999999999999999999"), 2147483647);
  EXPECT_EQ(WideToInt(u"-99999999999999999999"), -2147483647 - 1);
}

}  // namespace
