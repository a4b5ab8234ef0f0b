// Every kind of named object refuses what others may plant at its path, and no name reaches
// outside the runtime folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "ipc/event.h"
#include "ipc/file_mapping.h"
#include "ipc/named_mutex.h"
#include "ipc/pipe.h"
#include "ipc_test_support.h"

namespace vantra::ipc {
namespace {

// One way to make or open an object by name; returns its failure, or nothing on success.
struct Opener {
  const char* what;
  ObjectKind kind;
  std::function<std::optional<Error>(std::string_view, const RuntimeFolder&)> open;
};

template <typename T>
std::optional<Error> ErrorOf(const Result<T>& r) {
  return r.ok() ? std::nullopt : std::optional<Error>(r.error());
}

const Opener kOpeners[] = {
    {"Event::Create", ObjectKind::kEvent,
     [](std::string_view n, const RuntimeFolder& f) {
       return ErrorOf(Event::Create(n, EventReset::kAuto, false, f));
     }},
    {"Event::Open", ObjectKind::kEvent,
     [](std::string_view n, const RuntimeFolder& f) { return ErrorOf(Event::Open(n, f)); }},
    {"FileMapping::Create", ObjectKind::kMapping,
     [](std::string_view n, const RuntimeFolder& f) {
       return ErrorOf(FileMapping::Create(n, 4096, f));
     }},
    {"FileMapping::Open", ObjectKind::kMapping,
     [](std::string_view n, const RuntimeFolder& f) {
       return ErrorOf(FileMapping::Open(n, MapAccess::kReadOnly, f));
     }},
    {"NamedMutex::Create", ObjectKind::kMutex,
     [](std::string_view n, const RuntimeFolder& f) { return ErrorOf(NamedMutex::Create(n, f)); }},
    {"PipeListener::Listen", ObjectKind::kPipe,
     [](std::string_view n, const RuntimeFolder& f) { return ErrorOf(PipeListener::Listen(n, f)); }},
    {"PipeConnection::Connect", ObjectKind::kPipe,
     [](std::string_view n, const RuntimeFolder& f) {
       return ErrorOf(PipeConnection::Connect(n, 0, f));
     }},
};

const char* NameFor(ObjectKind kind) {
  return kind == ObjectKind::kPipe ? "\\\\.\\pipe\\Target" : "Global\\Target";
}

class ObjectSafetyTest : public IpcTest {
 protected:
  std::string PathOf(ObjectKind kind) { return *folder_.ObjectPath(NameFor(kind), kind); }
};

TEST_F(ObjectSafetyTest, ASymbolicLinkAtTheObjectsPathIsRefused) {
  const std::string victim = tmp_.File("victim");
  TempDir::Write(victim, "precious");
  for (const Opener& o : kOpeners) {
    const std::string path = PathOf(o.kind);
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(o.open(NameFor(o.kind), folder_), Error::kUnsafeObject) << o.what;
    unlink(path.c_str());
  }
  EXPECT_EQ(TempDir::Read(victim), "precious");
}

TEST_F(ObjectSafetyTest, AFifoOrFolderAtTheObjectsPathIsRefusedWithoutBlocking) {
  for (const Opener& o : kOpeners) {
    const std::string path = PathOf(o.kind);
    ASSERT_EQ(mkfifo(path.c_str(), 0660), 0);
    EXPECT_EQ(o.open(NameFor(o.kind), folder_), Error::kUnsafeObject) << o.what << " (fifo)";
    unlink(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0770), 0);
    EXPECT_NE(o.open(NameFor(o.kind), folder_), std::nullopt) << o.what << " (folder)";
    rmdir(path.c_str());
  }
}

TEST_F(ObjectSafetyTest, AnObjectFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  for (const Opener& o : kOpeners) {
    const std::string path = PathOf(o.kind);
    if (o.kind == ObjectKind::kPipe) {
      int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      strcpy(addr.sun_path, path.c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
      ASSERT_EQ(listen(fd, 4), 0);
      ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
      EXPECT_EQ(o.open(NameFor(o.kind), folder_), Error::kUnsafeObject) << o.what;
      close(fd);
    } else {
      TempDir::Write(path, std::string(64, '\0'));
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      EXPECT_EQ(o.open(NameFor(o.kind), folder_), Error::kUnsafeObject) << o.what;
    }
    unlink(path.c_str());
  }
}

TEST_F(ObjectSafetyTest, AFileOfAnotherKindIsNotTakenForAnObject) {
  // A held event whose file was overwritten with rubbish is not opened as an event.
  Result<Event> event = Event::Create("Global\\E", EventReset::kAuto, false, folder_);
  ASSERT_TRUE(event.ok());
  TempDir::Write(*folder_.ObjectPath("Global\\E", ObjectKind::kEvent), "rubbish");
  EXPECT_EQ(Event::Open("Global\\E", folder_).error(), Error::kWrongFormat);
}

TEST_F(ObjectSafetyTest, HostileNamesStayInsideTheFolder) {
  const std::vector<const char*> names = {"Global\\..", "Global\\../../escaped",
                                         "Global\\/tmp/escaped", "Local\\..", "../escaped"};
  const std::vector<const char*> pipe_names = {"\\\\.\\pipe\\..", "\\\\.\\pipe\\../escaped",
                                              "../escaped", "/tmp/escaped"};
  for (const Opener& o : kOpeners) {
    const std::string what = o.what;
    if (what.find("Open") != std::string::npos || what.find("Connect") != std::string::npos) {
      continue;
    }
    for (const char* name : o.kind == ObjectKind::kPipe ? pipe_names : names) {
      EXPECT_EQ(o.open(name, folder_), std::nullopt) << o.what << " " << name;
    }
  }
  // Only the runtime folder is in the test's folder; everything made is inside it.
  std::vector<std::string> outside;
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
    outside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(outside, std::vector<std::string>{"rt"});
  EXPECT_FALSE(std::filesystem::exists("/tmp/escaped.event"));
  size_t inside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    (void)entry;
    ++inside;
  }
  EXPECT_GT(inside, 0u);
}

}  // namespace
}  // namespace vantra::ipc
