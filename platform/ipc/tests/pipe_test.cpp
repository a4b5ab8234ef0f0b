/*
 * Exercises a message pipe built on Unix sockets, first as a bare listener and connection pair,
 * then as a server that answers through a handler. The first fixture opens both ends under one
 * pipe name in one folder. The second adds a server whose handler records each request and picks
 * its outcome from the request text, so a test steers the server by what it sends. The handler
 * runs beside the test body, so what it records is shared under a mutex and an atomic counter. Two
 * tests fork a client process, and they do so before the server starts.
 */
#include "ipc/pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include "ipc_test_support.h"
#include "pipe_internal.h"

namespace vantra::ipc {
namespace {

// A Windows-style pipe name. folder_.ObjectPath turns it into the path of a socket file, so the
// name and the folder together decide which server a client reaches.
constexpr const char* kPipe = "\\\\.\\pipe\\vantrapipe";

// Copies the characters without a terminating NUL, so "mode:2" travels as exactly 6 bytes.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class PipeTest : public IpcTest {
 protected:
  PipeListener Listen() {
    Result<PipeListener> listener = PipeListener::Listen(kPipe, folder_);
    EXPECT_TRUE(listener.ok()) << ErrorText(listener.error());
    return std::move(listener).value();
  }
  // Waits up to kBoundMs for a server to appear. It returns before anyone calls Accept, which is
  // why tests can connect and then accept on a single thread.
  PipeConnection Connect() {
    Result<PipeConnection> client = PipeConnection::Connect(kPipe, kBoundMs, folder_);
    EXPECT_TRUE(client.ok()) << ErrorText(client.error());
    return std::move(client).value();
  }
};

TEST_F(PipeTest, MessagesArriveWholeAndOneByOne) {
  PipeListener listener = Listen();
  PipeConnection client = Connect();
  Result<PipeConnection> server = listener.Accept(kBoundMs);
  ASSERT_TRUE(server.ok());

  // Exactly the default limit, the largest message a reader takes. One byte more is refused in the
  // oversize test below.
  std::vector<uint8_t> big(kDefaultMaxMessageBytes);
  // The values wrap at 256 (index 37 gives 259, stored as 3) and run through all 256 byte values,
  // so a shifted or cut message would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const std::vector<std::vector<uint8_t>> sent = {{'x'}, big, Bytes("mode:2")};
  // All three are written before the first read. The big one sits between two small ones, so
  // merged or split messages would show up as a wrong size.
  for (const auto& message : sent) ASSERT_TRUE(client.Write(message, kBoundMs).ok());
  for (const auto& message : sent) {
    Result<std::vector<uint8_t>> got = server->Read(kBoundMs);
    ASSERT_TRUE(got.ok()) << ErrorText(got.error());
    EXPECT_EQ(*got, message);
  }
  ASSERT_TRUE(server->Write(Bytes("reply"), kBoundMs).ok());
  Result<std::vector<uint8_t>> reply = client.Read(kBoundMs);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(Text(*reply), "reply");
}

TEST_F(PipeTest, BothEndsKnowTheirPeer) {
  PipeListener listener = Listen();
  PipeConnection client = Connect();
  Result<PipeConnection> server = listener.Accept(kBoundMs);
  ASSERT_TRUE(server.ok());
  // Both ends live in this process, so each must report the test's own ids as its peer.
  EXPECT_EQ(server->peer().pid, getpid());
  EXPECT_EQ(server->peer().uid, geteuid());
  EXPECT_EQ(server->peer().gid, getegid());
  EXPECT_EQ(client.peer().pid, getpid());
  EXPECT_EQ(client.peer().uid, geteuid());
}

TEST_F(PipeTest, ReadsTimeOutRefuseOversizeAndSeeTheClose) {
  PipeListener listener = Listen();
  // Optional, so that the test can close the client's end midway with reset().
  std::optional<PipeConnection> client = Connect();
  Result<PipeConnection> server = listener.Accept(kBoundMs);
  ASSERT_TRUE(server.ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server->Read(30).error(), Error::kTimeout);
  // Only the lower bound is checked, since a busy machine may wake the reader late but must not
  // wake it early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  // The writer does not enforce the limit, so this Write succeeds and the refusal comes from the
  // reader.
  ASSERT_TRUE(client->Write(std::vector<uint8_t>(kDefaultMaxMessageBytes + 1, 1), kBoundMs).ok());
  ASSERT_TRUE(client->Write(Bytes("next"), kBoundMs).ok());
  EXPECT_EQ(server->Read(kBoundMs).error(), Error::kTooLarge);
  Result<std::vector<uint8_t>> next = server->Read(kBoundMs);  // the oversize one is gone whole
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(Text(*next), "next");

  // On a sequenced-packet socket a zero-length read also signals the end of the stream, so an
  // empty message could not be told from a close.
  EXPECT_EQ(client->Write({}, kBoundMs).error(), Error::kInvalidArgument);
  client.reset();
  EXPECT_EQ(server->Read(kBoundMs).error(), Error::kClosed);
  EXPECT_EQ(server->Write(Bytes("late"), kBoundMs).error(), Error::kClosed);
}

TEST_F(PipeTest, ConnectFindsNobodyOrWaitsForTheServer) {
  auto start = std::chrono::steady_clock::now();
  // A timeout of 0 tries without waiting. The next call waits its 30 ms and still reports
  // kNotFound, not kTimeout.
  EXPECT_EQ(PipeConnection::Connect(kPipe, 0, folder_).error(), Error::kNotFound);
  EXPECT_EQ(PipeConnection::Connect(kPipe, 30, folder_).error(), Error::kNotFound);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  // The lambda uses folder_ by reference. That holds because the destructor of a std::async future
  // waits for the task, so the thread cannot outlive the test.
  auto client = std::async(std::launch::async,
                           [&] { return PipeConnection::Connect(kPipe, kBoundMs, folder_); });
  PipeListener listener = Listen();
  ASSERT_EQ(client.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
  EXPECT_TRUE(client.get().ok());
  EXPECT_TRUE(listener.Accept(kBoundMs).ok());
}

TEST_F(PipeTest, ASocketLeftByADeadServerIsReplacedALiveOneIsNot) {
  {
    // What a server that died leaves: a bound socket file nobody listens on.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    Result<std::string> path = folder_.ObjectPath(kPipe, ObjectKind::kPipe);
    ASSERT_TRUE(path.ok());
    strcpy(addr.sun_path, path->c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Closing the descriptor does not unlink the bound file, so the path stays occupied.
    close(fd);
  }
  // A leftover file reads the same to a client as no file at all.
  EXPECT_EQ(PipeConnection::Connect(kPipe, 0, folder_).error(), Error::kNotFound);
  std::optional<PipeListener> listener = Listen();
  EXPECT_EQ(PipeListener::Listen(kPipe, folder_).error(), Error::kAlreadyExists);
  // The refused Listen must leave the live server's socket file in place, so a client still gets
  // through.
  EXPECT_TRUE(PipeConnection::Connect(kPipe, 0, folder_).ok());
  std::string path = listener->path();
  listener.reset();
  EXPECT_NE(access(path.c_str(), F_OK), 0);  // the server removes its socket file
}

// A server as the service runs it: every request answered by the handler.
class PipeServerTest : public PipeTest {
 protected:
  // The handler captures this, so the server has to be gone before the fixture is. Tests keep it
  // in a local variable, which is destroyed first.
  std::unique_ptr<PipeServer> Start(PipeServerOptions options = {}) {
    Result<std::unique_ptr<PipeServer>> server = PipeServer::Start(
        kPipe,
        [this](const PeerCredentials& peer, std::span<const uint8_t> message)
            -> std::optional<std::vector<uint8_t>> {
          std::string text(message.begin(), message.end());
          {
            // Guards the two vectors against a test body reading them while the server is running.
            std::lock_guard lock(mutex_);
            requests_.push_back(text);
            peers_.push_back(peer);
          }
          // Raised only after the request is stored, so a test that has seen the count rise will
          // also find the request in requests_.
          ++handled_;
          if (text == "throw") throw std::runtime_error("handler failed");
          // No value closes the connection, as a throw does. An empty vector sends nothing and
          // keeps the connection open.
          if (text == "hang up") return std::nullopt;
          if (text == "quiet") return std::vector<uint8_t>();
          return Bytes("message:" + text + " has received.");
        },
        options, folder_);
    EXPECT_TRUE(server.ok()) << ErrorText(server.error());
    return std::move(server).value();
  }

  // Sends one request and takes the next message as its answer, so a reply left unread earlier
  // would be returned instead. Failures come back as text, such as "<closed by peer>", which lets
  // a test compare them like any reply.
  std::string Ask(PipeConnection& client, const std::string& text) {
    if (!client.Write(Bytes(text), kBoundMs).ok()) return "<write failed>";
    Result<std::vector<uint8_t>> reply = client.Read(kBoundMs);
    return reply ? Text(*reply) : std::string("<") + ErrorText(reply.error()) + ">";
  }

  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<PeerCredentials> peers_;
  // Atomic so that WaitUntil can poll it without taking the mutex.
  std::atomic<int> handled_{0};
};

TEST_F(PipeServerTest, AnswersSeveralClientsAndSeveralMessagesEach) {
  auto server = Start();
  PipeConnection a = Connect();
  PipeConnection b = Connect();
  EXPECT_EQ(Ask(a, "mode:2"), "message:mode:2 has received.");
  EXPECT_EQ(Ask(b, "start:cam"), "message:start:cam has received.");
  EXPECT_EQ(Ask(a, "stop:cam"), "message:stop:cam has received.");
  EXPECT_EQ(Ask(b, "restart:cam:1"), "message:restart:cam:1 has received.");
  std::lock_guard lock(mutex_);
  // The order is certain even with two clients, because Ask returns only after the reply and the
  // next request is not sent before that.
  EXPECT_EQ(requests_, (std::vector<std::string>{"mode:2", "start:cam", "stop:cam", "restart:cam:1"}));
  EXPECT_EQ(peers_[0].pid, getpid());
}

TEST_F(PipeServerTest, AClientThatHangsUpAfterWritingIsStillHeard) {
  auto server = Start();
  {
    // The scope closes the client with its reply unread, so the server may be answering someone
    // who has left.
    PipeConnection client = Connect();
    ASSERT_TRUE(client.Write(Bytes("reconfig:cam:0"), kBoundMs).ok());
  }
  ASSERT_TRUE(WaitUntil([&] { return handled_ == 1; }, kBoundMs));
  PipeConnection next = Connect();
  EXPECT_EQ(Ask(next, "mode:1"), "message:mode:1 has received.");
}

TEST_F(PipeServerTest, DropsOnlyTheClientThatMisbehaves) {
  PipeServerOptions options;
  // 17 bytes are refused and 16 pass. The limit covers requests only: the reply to 16 bytes is 8 +
  // 16 + 14 = 38 bytes long.
  options.max_message_bytes = 16;
  auto server = Start(options);
  PipeConnection good = Connect();
  PipeConnection oversize = Connect();
  PipeConnection thrower = Connect();
  PipeConnection hanger = Connect();
  EXPECT_EQ(Ask(oversize, std::string(17, 'x')), "<closed by peer>");
  EXPECT_EQ(Ask(thrower, "throw"), "<closed by peer>");
  EXPECT_EQ(Ask(hanger, "hang up"), "<closed by peer>");
  ASSERT_TRUE(good.Write(Bytes("quiet"), kBoundMs).ok());
  // Since "quiet" produced no message, the first reply this client reads belongs to the 16-byte
  // request.
  EXPECT_EQ(Ask(good, std::string(16, 'y')), "message:" + std::string(16, 'y') + " has received.");
}

TEST_F(PipeServerTest, AFullServerDropsItsLongestSilentClientForANewOne) {
  PipeServerOptions options;
  options.max_clients = 2;
  auto server = Start(options);
  PipeConnection first = Connect();
  // Each client speaks before the next one connects, which fixes the order of silence: when the
  // third arrives, the first has been quiet longest.
  EXPECT_EQ(Ask(first, "one"), "message:one has received.");
  PipeConnection second = Connect();
  EXPECT_EQ(Ask(second, "two"), "message:two has received.");
  PipeConnection third = Connect();
  EXPECT_EQ(Ask(third, "three"), "message:three has received.");
  EXPECT_EQ(first.Read(kBoundMs).error(), Error::kClosed);
  EXPECT_EQ(Ask(second, "still"), "message:still has received.");
}

TEST_F(PipeServerTest, SilentClientsNeitherLockOutOthersNorStay) {
  auto server = Start();
  std::vector<PipeConnection> silent;
  // The vector keeps the connections open, so the server really is crowded when the next client
  // arrives.
  for (int i = 0; i < 300; ++i) silent.push_back(Connect());  // more than the server takes
  PipeConnection client = Connect();
  EXPECT_EQ(Ask(client, "mode:1"), "message:mode:1 has received.");

  detail::SetPipeIdleTimeoutForTesting(50);
  PipeConnection idle = Connect();
  // This client never writes, so the only way its Read can end with kClosed is the server dropping
  // it.
  EXPECT_EQ(idle.Read(kBoundMs).error(), Error::kClosed);
  // The setting is not tied to one server, so it is changed back before later tests run in the
  // same process. The check above is an EXPECT, which does not return early and skip this line.
  detail::SetPipeIdleTimeoutForTesting(-1);
}

TEST_F(PipeServerTest, AClientThatDoesNotReadItsRepliesHoldsUpNobody) {
  PipeServerOptions options;
  options.reply_timeout_ms = -1;  // it is never dropped for it, either
  auto server = Start(options);
  PipeConnection slow = Connect();
  // Requests go out until the server stops reading them: a reply waits for this client.
  int sent = 0;
  while (slow.Write(Bytes("s" + std::to_string(sent)), 200).ok()) ASSERT_LT(++sent, 1000);
  ASSERT_GT(sent, 0);

  // The slow client still has unread replies here, so this answer shows that the server does not
  // wait on one client at the expense of others.
  PipeConnection other = Connect();
  EXPECT_EQ(Ask(other, "mode:2"), "message:mode:2 has received.");

  // sent counts only writes that succeeded: if s0 to s39 went out and s40 timed out, it is 40, and
  // replies 0 to 39 must arrive in order with none lost.
  for (int i = 0; i < sent; ++i) {
    Result<std::vector<uint8_t>> reply = slow.Read(kBoundMs);
    ASSERT_TRUE(reply.ok()) << i << ": " << ErrorText(reply.error());
    EXPECT_EQ(Text(*reply), "message:s" + std::to_string(i) + " has received.");
  }
}

TEST_F(PipeServerTest, AReplyNotTakenInTimeDropsOnlyThatClient) {
  PipeServerOptions options;
  // Shorter than the 200 ms a write below waits, so the server gives up on the client while that
  // write is stalled.
  options.reply_timeout_ms = 50;
  auto server = Start(options);
  PipeConnection slow = Connect();
  int sent = 0;
  while (slow.Write(Bytes("s"), 200).ok()) ASSERT_LT(++sent, 1000);
  // Replies queued before the drop can still be read, so they are drained first. The error that
  // ends the loop must be the close, not a timeout.
  Result<std::vector<uint8_t>> reply = slow.Read(kBoundMs);
  while (reply.ok()) reply = slow.Read(kBoundMs);
  EXPECT_EQ(reply.error(), Error::kClosed);
  PipeConnection other = Connect();
  EXPECT_EQ(Ask(other, "x"), "message:x has received.");
}

TEST_F(PipeServerTest, StoppingDisconnectsClientsAndRemovesTheSocket) {
  auto server = Start();
  PipeConnection client = Connect();
  EXPECT_EQ(Ask(client, "x"), "message:x has received.");
  std::string path = server->path();
  server.reset();
  EXPECT_EQ(client.Read(kBoundMs).error(), Error::kClosed);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(PipeConnection::Connect(kPipe, 0, folder_).error(), Error::kNotFound);
}

TEST_F(PipeServerTest, AClientWritingToAGoneServerGetsAnErrorAndLives) {
  // The child's return value is its exit status, and each failing step has its own number: 50
  // connect, 51 first write, 52 wrong error while reading, 53 a later write that did not report
  // kClosed.
  Child desktop([&] {
    signal(SIGPIPE, SIG_DFL);  // what a client that does nothing about the signal has
    Result<PipeConnection> client = PipeConnection::Connect(kPipe, kBoundMs, RuntimeFolder::At(folder_.path()));
    if (!client) return 50;
    if (!client->Write(Bytes("x"), kBoundMs)) return 51;
    // The reply, if the server sends it before it goes, then the close.
    for (;;) {
      Result<std::vector<uint8_t>> got = client->Read(kBoundMs);
      if (got) continue;
      if (got.error() != Error::kClosed) return 52;
      break;
    }
    // Repeated because every write after the close has to fail the same way, not just the first.
    for (int i = 0; i < 3; ++i) {
      Result<void> sent = client->Write(Bytes("after"), kBoundMs);
      if (sent || sent.error() != Error::kClosed) return 53;
    }
    return 0;
  });
  auto server = Start();
  // Stopping before the request was handled could leave the child without a server to connect or
  // write to, and it would exit with 50 or 51.
  ASSERT_TRUE(WaitUntil([&] { return handled_ == 1; }, kBoundMs));
  server.reset();
  EXPECT_EQ(desktop.Wait(kBoundMs), 0) << "128 + 13 is a death by SIGPIPE";
}

TEST_F(PipeServerTest, AClientInAnotherProcess) {
  // The child is forked before the server's thread exists; it waits for the pipe.
  Child desktop([&] {
    Result<PipeConnection> client = PipeConnection::Connect(kPipe, kBoundMs, RuntimeFolder::At(folder_.path()));
    if (!client) return 50;
    const char16_t request[] = u"mode:2";  // UTF-16 with its NUL, as the desktop sends it
    // sizeof counts the terminator: 7 units of 2 bytes make 14. The zero bytes inside must
    // survive, so the length is passed and nothing is treated as a C string.
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(request), sizeof(request));
    if (!client->Write(bytes, kBoundMs)) return 51;
    Result<std::vector<uint8_t>> reply = client->Read(kBoundMs);
    return reply && Text(*reply).starts_with("message:") ? 0 : 52;
  });
  auto server = Start();
  // The child exits with 0 only after reading its reply, so the request is already recorded when
  // the lock is taken.
  EXPECT_EQ(desktop.Wait(kBoundMs), 0);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].size(), 14u);  // six UTF-16 units and the NUL
  // Here the peer is a different process, so the pid must be the child's and not the test's own.
  EXPECT_EQ(peers_[0].pid, desktop.pid());
}

}  // namespace
}  // namespace vantra::ipc
