// The launch through systemd, against a stand-in of its manager on a private system bus.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/testing/mock_systemd.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"
#include "session/session.h"

namespace vantra::session {
namespace {

using namespace std::chrono_literals;

constexpr char kUnit[] = "vantra-desktop-4242.service";
// Has to be absolute, since StartSessionUnit refuses a bare name.
constexpr char kProgram[] = "/opt/vantra/NorvaneQuorviaDaxo";

// A member at the console whose home no process of the test may enter.
ActiveSession Member() {
  ActiveSession session;
  session.id = "7";
  // Must not be 0, which is refused. The number returns in the expected properties, as User "4242"
  // and as Slice "user-4242.slice".
  session.uid = 4242;
  session.gid = 4242;
  session.user = "member";
  session.home = "/nonexistent/home-of-member";
  session.type = "x11";
  session.display = ":5";
  session.runtime_dir = "/run/user/4242";
  session.bus_address = "unix:path=/run/user/4242/bus";
  return session;
}

class SessionUnitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mock_.Start(Log())) << "the stand-in of systemd never came"; }
  std::string Log() const { return dir_.File("calls.log"); }
  // The logged StartTransientUnit call (python's rendering of its arguments).
  std::string Call() const {
    std::string call;
    // Each round reads the log afresh into call, until the end of the job is logged too. On a
    // timeout the last text read is still returned, so the checks fail with it in their message.
    PollUntil([&] { return (call = TempDir::Read(Log())).find("JobRemoved") != std::string::npos; }, 5s);
    return call.substr(0, call.find('\n'));
  }

  TempDir dir_;
  MockSystemd mock_;
};

TEST_F(SessionUnitTest, AsksForAUnitOfTheUsersOwnWithTheSessionsValues) {
  // Starts as true, so that the check below proves StartSessionUnit wrote false and did not just
  // leave it alone.
  bool already = true;
  ASSERT_FALSE(StartSessionUnit(Member(), kUnit, kProgram, {kProgram, "--flag"}, {}, &already));
  EXPECT_FALSE(already);
  const std::string call = Call();
  EXPECT_NE(call.find("StartTransientUnit \"vantra-desktop-4242.service\" \"fail\""), std::string::npos) << call;
  // The fragments stop right after each value, because python may print more, such as a variant
  // level, before the closing parenthesis. The start timeout is in microseconds: 10000000 is 10 s.
  // In ExecStart the program stands twice, as the path to run and as the first argument.
  for (const char* property : {
           "(dbus.String('Type'), dbus.String('exec'",
           "(dbus.String('User'), dbus.String('4242'",
           // Named, never looked at: systemd's process resolves "~" as the user.
           "(dbus.String('WorkingDirectory'), dbus.String('-~'",
           "(dbus.String('Slice'), dbus.String('user-4242.slice'",
           "(dbus.String('CollectMode'), dbus.String('inactive-or-failed'",
           "(dbus.String('TimeoutStartUSec'), dbus.UInt64(10000000",
           "dbus.String('DISPLAY=:5')",
           "dbus.String('HOME=/nonexistent/home-of-member')",
           "dbus.String('XDG_RUNTIME_DIR=/run/user/4242')",
           "dbus.String('DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/4242/bus')",
           "(dbus.String('ExecStart'), dbus.Array([dbus.Struct((dbus.String('/opt/vantra/NorvaneQuorviaDaxo'), "
           "dbus.Array([dbus.String('/opt/vantra/NorvaneQuorviaDaxo'), dbus.String('--flag')]",
       }) {
    EXPECT_NE(call.find(property), std::string::npos) << property << "\nin " << call;
  }
  EXPECT_EQ(call.find("XAUTHORITY"), std::string::npos) << "the program finds its cookie itself";
}

// The manager's answers: the unit there already (the program runs), a refusal, a job that
// fails (its end announced even before the answer), a job that never ends.
TEST_F(SessionUnitTest, TheManagersAnswerDecides) {
  struct Case {
    const char* what;
    std::string code;
    std::error_code expected;
    bool already;
  } cases[] = {
      {"unit exists",
       "raise dbus.exceptions.DBusException('Unit exists.', name='org.freedesktop.systemd1.UnitExists')", {}, true},
      {"refused", "raise dbus.exceptions.DBusException('No.', name='org.freedesktop.DBus.Error.AccessDenied')",
       std::make_error_code(std::errc::permission_denied), false},
      {"job failed",
       "self.EmitSignal('org.freedesktop.systemd1.Manager', 'JobRemoved', 'uoss', "
       "[7, '/org/freedesktop/systemd1/job/7', args[0], 'failed'])\nret = '/org/freedesktop/systemd1/job/7'",
       std::make_error_code(std::errc::io_error), false},
      {"job never ends", "ret = '/org/freedesktop/systemd1/job/8'", std::make_error_code(std::errc::timed_out), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mock_.ReplaceManagerMethod("StartTransientUnit", "ssa(sv)a(sa(sv))", "o", c.code));
    // Fresh for each case, so the true of the first one cannot carry over.
    bool already = false;
    // In the failed job's case the signal goes out before the answer that names the job, so
    // StartSessionUnit must already be listening when it calls; otherwise the case would end as
    // timed_out. Only the job that never ends uses up the bound of 500, and -1 stands for no
    // cancel descriptor.
    EXPECT_EQ(StartSessionUnit(Member(), kUnit, kProgram, {kProgram}, {500, -1}, &already), c.expected);
    EXPECT_EQ(already, c.already);
  }
}

TEST_F(SessionUnitTest, AManagerThatNeverAnswersIsGivenUpAtTheBoundOrOnCancel) {
  mock_.Pause();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StartSessionUnit(Member(), kUnit, kProgram, {kProgram}, {300, -1}),
            std::make_error_code(std::errc::timed_out));
  // Far looser than the bound of 300, so a slow machine passes and a hang does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Starts with a count of 0 and so is not readable; the thread's write makes it readable, which
  // is the signal to cancel.
  const int cancel = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(cancel, 0);
  // A thread of its own, because StartSessionUnit blocks this one. The sleep gives the call time
  // to be waiting when the cancel comes.
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(100ms);
    // An eventfd takes writes of 8 bytes, hence the 64-bit type.
    const uint64_t one = 1;
    EXPECT_EQ(write(cancel, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(StartSessionUnit(Member(), kUnit, kProgram, {kProgram}, {60000, cancel}),
            std::make_error_code(std::errc::operation_canceled));
  // Half the bound of 60000, so a return in time shows that the cancel ended the wait and not the
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // Joined before the close, so the thread cannot write to a closed descriptor.
  canceller.join();
  close(cancel);
  mock_.Resume();
}

TEST_F(SessionUnitTest, RefusesWhatIsNoLaunchAtAll) {
  const std::error_code invalid = std::make_error_code(std::errc::invalid_argument);
  // Valid apart from its uid, so the refusal can only come from that.
  ActiveSession root = Member();
  root.uid = 0;
  EXPECT_EQ(StartSessionUnit(root, kUnit, kProgram, {kProgram}), invalid) << "never as root";
  EXPECT_EQ(StartSessionUnit(Member(), kUnit, "NorvaneQuorviaDaxo", {"x"}), invalid) << "an absolute path only";
  EXPECT_EQ(StartSessionUnit(Member(), kUnit, kProgram, {}), invalid);
  // The refusals come before the manager is asked: its log holds no call.
  EXPECT_EQ(TempDir::Read(Log()).find("StartTransientUnit"), std::string::npos);
}

}  // namespace
}  // namespace vantra::session
