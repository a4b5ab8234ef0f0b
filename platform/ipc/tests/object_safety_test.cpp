// Every kind of named object refuses what others may plant at its path, and no name reaches
// outside the runtime folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <atomic>
#include <functional>
#include <thread>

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
  bool makes;  // a maker replaces what it finds; an opener refuses it
  std::function<std::optional<Error>(std::string_view, const RuntimeFolder&)> open;
};

template <typename T>
std::optional<Error> ErrorOf(const Result<T>& r) {
  return r.ok() ? std::nullopt : std::optional<Error>(r.error());
}

// What a maker's object was while its handle lived (a listener removes its socket when done).
std::optional<struct stat> g_made;

template <typename T>
std::optional<Error> Made(const Result<T>& r, std::string_view name, ObjectKind kind, const RuntimeFolder& f) {
  struct stat st;
  g_made.reset();
  if (r.ok() && lstat(f.ObjectPath(name, kind)->c_str(), &st) == 0) g_made = st;
  return ErrorOf(r);
}

const Opener kOpeners[] = {
    {"Event::Create", ObjectKind::kEvent, true,
     [](std::string_view n, const RuntimeFolder& f) {
       return Made(Event::Create(n, EventReset::kAuto, false, f), n, ObjectKind::kEvent, f);
     }},
    {"Event::Open", ObjectKind::kEvent, false,
     [](std::string_view n, const RuntimeFolder& f) { return ErrorOf(Event::Open(n, f)); }},
    {"FileMapping::Create", ObjectKind::kMapping, true,
     [](std::string_view n, const RuntimeFolder& f) {
       return Made(FileMapping::Create(n, 4096, f), n, ObjectKind::kMapping, f);
     }},
    {"FileMapping::Open", ObjectKind::kMapping, false,
     [](std::string_view n, const RuntimeFolder& f) {
       return ErrorOf(FileMapping::Open(n, MapAccess::kReadOnly, f));
     }},
    {"NamedMutex::Create", ObjectKind::kMutex, true,
     [](std::string_view n, const RuntimeFolder& f) { return Made(NamedMutex::Create(n, f), n, ObjectKind::kMutex, f); }},
    {"PipeListener::Listen", ObjectKind::kPipe, true,
     [](std::string_view n, const RuntimeFolder& f) { return Made(PipeListener::Listen(n, f), n, ObjectKind::kPipe, f); }},
    {"PipeConnection::Connect", ObjectKind::kPipe, false,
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

// What a member may plant at an object's path before its maker comes.
struct Plant {
  const char* what;
  bool needs_root;
  std::function<void(const std::string& path, ObjectKind kind, const TempDir& tmp)> plant;
};

const Plant kPlants[] = {
    {"a symbolic link", false,
     [](const std::string& path, ObjectKind, const TempDir& tmp) {
       ASSERT_EQ(symlink(tmp.File("victim").c_str(), path.c_str()), 0);
     }},
    {"a FIFO", false,
     [](const std::string& path, ObjectKind, const TempDir&) { ASSERT_EQ(mkfifo(path.c_str(), 0660), 0); }},
    {"a folder", false,
     [](const std::string& path, ObjectKind, const TempDir&) {
       ASSERT_EQ(mkdir(path.c_str(), 0770), 0);
       TempDir::Write(path + "/inside", "x");
     }},
    {"another user's object", true,
     [](const std::string& path, ObjectKind kind, const TempDir&) {
       if (kind == ObjectKind::kPipe) {
         int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
         sockaddr_un addr = {};
         addr.sun_family = AF_UNIX;
         strcpy(addr.sun_path, path.c_str());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
         close(fd);
         ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
       } else {
         TempDir::Write(path, std::string(64, '\0'));
         ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
       }
     }},
};

TEST_F(ObjectSafetyTest, AMakerReplacesWhatOthersPlantedAndAnOpenerRefusesIt) {
  const std::string victim = tmp_.File("victim");
  TempDir::Write(victim, "precious");
  for (const Plant& p : kPlants) {
    if (p.needs_root && geteuid() != 0) {
      std::printf("skipped %s: needs root to give a file away\n", p.what);
      continue;
    }
    for (const Opener& o : kOpeners) {
      SCOPED_TRACE(std::string(o.what) + " finding " + p.what);
      const std::string path = PathOf(o.kind);
      p.plant(path, o.kind, tmp_);
      std::optional<Error> error = o.open(NameFor(o.kind), folder_);
      if (o.makes) {
        EXPECT_EQ(error, std::nullopt);
        ASSERT_TRUE(g_made.has_value());
        EXPECT_TRUE(o.kind == ObjectKind::kPipe ? S_ISSOCK(g_made->st_mode) : S_ISREG(g_made->st_mode));
        EXPECT_EQ(g_made->st_uid, geteuid());
      } else {
        EXPECT_EQ(error, Error::kUnsafeObject);
      }
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
  EXPECT_EQ(TempDir::Read(victim), "precious");
}

TEST_F(ObjectSafetyTest, ALockHeldOnTheSectionMakesOpenersBusyAndTheMakerStartAfresh) {
  const std::string path = PathOf(ObjectKind::kMapping);
  Result<FileMapping> old_section = FileMapping::Create(NameFor(ObjectKind::kMapping), 4096, folder_);
  ASSERT_TRUE(old_section.ok());
  // A member opens the section's file and keeps an exclusive flock() on it.
  int member = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(member, 0);
  ASSERT_EQ(flock(member, LOCK_EX), 0);
  EXPECT_EQ(ErrorOf(FileMapping::Open(NameFor(ObjectKind::kMapping), MapAccess::kReadOnly, folder_)),
            Error::kBusy);
  old_section = Error::kNotFound;  // the maker ends (a service restart)
  Result<FileMapping> section = FileMapping::Create(NameFor(ObjectKind::kMapping), 4096, folder_);
  ASSERT_TRUE(section.ok()) << ErrorText(section.error());
  Result<FileMapping> consumer = FileMapping::Open(NameFor(ObjectKind::kMapping), MapAccess::kReadWrite, folder_);
  ASSERT_TRUE(consumer.ok()) << ErrorText(consumer.error());
  section->data()[0] = 42;
  EXPECT_EQ(consumer->data()[0], 42) << "the consumer maps the maker's new section";
  close(member);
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

// What a member of the folder's group can do to an object's file behind the holders' backs.
void Truncate(const std::string& path, off_t length) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, length), 0);
  close(fd);
}

TEST_F(ObjectSafetyTest, ASectionShrunkUnderItsHoldersKeepsThemRunning) {
  constexpr size_t kBytes = 1 << 20;
  Result<FileMapping> service = FileMapping::Create("Global\\Section", kBytes, folder_);
  ASSERT_TRUE(service.ok()) << ErrorText(service.error());
  Result<FileMapping> preview = FileMapping::Open("Global\\Section", MapAccess::kReadWrite, folder_);
  Result<FileMapping> reader = FileMapping::Open("Global\\Section", MapAccess::kReadOnly, folder_);
  ASSERT_TRUE(preview.ok() && reader.ok());
  const std::string path = *folder_.ObjectPath("Global\\Section", ObjectKind::kMapping);

  // The service keeps writing frames while the file is cut short again and again.
  std::atomic<bool> done{false};
  std::thread attacker([&] {
    for (int i = 0; i < 200; ++i) Truncate(path, i % 2 == 0 ? 0 : 4096);
    done = true;
  });
  for (uint8_t frame = 1; !done || frame < 8; ++frame) memset(service->data(), frame, kBytes);
  attacker.join();

  // Writers grew the file back: the memory is shared again.
  memset(service->data(), 0x5A, kBytes);
  EXPECT_EQ(preview->data()[kBytes - 1], 0x5A);
  preview->data()[0] = 0x33;
  EXPECT_EQ(service->data()[0], 0x33);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kBytes);

  // A read-only holder cannot grow it: it reads zeros where the file is missing.
  Truncate(path, 0);
  volatile uint8_t last = reader->data()[kBytes - 1];
  EXPECT_EQ(last, 0);
}

TEST_F(ObjectSafetyTest, EventsWhoseFilesAreShrunkOrReplacedKeepWorking) {
  Result<Event> created = Event::Create("Global\\Ready", EventReset::kManual, false, folder_);
  ASSERT_TRUE(created.ok());
  Result<Event> opened = Event::Open("Global\\Ready", folder_);
  ASSERT_TRUE(opened.ok());
  const std::string path = *folder_.ObjectPath("Global\\Ready", ObjectKind::kEvent);

  Truncate(path, 0);
  created->Set();
  EXPECT_EQ(opened->Wait(0), WaitResult::kSignaled);
  Truncate(path, 0);
  opened->Reset();
  EXPECT_EQ(created->Wait(0), WaitResult::kTimeout);

  // A file put in its place is another object: the holders keep theirs.
  ASSERT_EQ(unlink(path.c_str()), 0);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  ASSERT_GE(fd, 0);
  close(fd);
  created->Set();
  EXPECT_EQ(opened->Wait(0), WaitResult::kSignaled);
}

// Faults outside the objects' memory still end the process as before.
TEST_F(ObjectSafetyTest, OtherBusErrorsStillEndTheProcess) {
  const std::string path = tmp_.File("plain");
  Child child([&] {
    Result<FileMapping> section = FileMapping::Create("Global\\Section", 4096, folder_);
    if (!section.ok()) return 50;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return 51;
    auto* p = static_cast<volatile uint8_t*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (ftruncate(fd, 0) != 0) return 52;
    p[0] = 1;
    return 0;
  });
  const int status = child.Wait(kBoundMs);
  EXPECT_GT(status, 0);  // killed by the signal, or ended by a sanitizer's report
  EXPECT_TRUE(status < 50 || status > 52) << status;
}

}  // namespace
}  // namespace vantra::ipc
