#include "AppInstance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <vector>

#include "log_folder.h"

namespace {

// Each test binds a name of its own, so tests (and test runs) never meet.
std::string UniqueName(const char* tag) {
  return std::string("vantra-test/") + tag + "/" + std::to_string(::getpid());
}

struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> messages;

  AppInstanceMutex::WakeHandler Handler() {
    return [this](uint32_t message) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(message);
      changed.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= count; });
  }
};

TEST(AppInstanceTest, SecondAcquireWakesTheFirstWithItsMessage) {
  TestLogFolder();
  const std::string name = UniqueName("wake");
  AppInstanceMutex::Outcome outcome{};
  auto first = AppInstanceMutex::Acquire(name, 3034, &outcome);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFirst);
  Recorder recorder;
  first->SetWakeHandler(recorder.Handler());

  EXPECT_EQ(AppInstanceMutex::Acquire(name, 3034, &outcome), nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kSecond);
  // A record with another message is dropped; the next good one still arrives.
  EXPECT_EQ(AppInstanceMutex::Acquire(name, 42, &outcome), nullptr);
  EXPECT_EQ(AppInstanceMutex::Acquire(name, 3034, &outcome), nullptr);
  ASSERT_TRUE(recorder.WaitFor(2));
  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_EQ(recorder.messages, (std::vector<uint32_t>{3034, 3034}));
}

TEST(AppInstanceTest, ReleasedLockCanBeTakenAgain) {
  const std::string name = UniqueName("release");
  AppInstanceMutex::Outcome outcome{};
  {
    auto first = AppInstanceMutex::Acquire(name, 3034, &outcome);
    ASSERT_NE(first, nullptr);
    // No handler yet: a wake-up is dropped, and the destructor still ends the listener.
    EXPECT_EQ(AppInstanceMutex::Acquire(name, 3034, &outcome), nullptr);
  }
  auto again = AppInstanceMutex::Acquire(name, 3034, &outcome);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFirst);
}

TEST(AppInstanceTest, NamesThatDoNotFitFail) {
  AppInstanceMutex::Outcome outcome{};
  EXPECT_EQ(AppInstanceMutex::Acquire("", 3034, &outcome), nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFailed);
  EXPECT_EQ(AppInstanceMutex::Acquire(std::string(200, 'x'), 3034, &outcome), nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFailed);
}

}  // namespace
