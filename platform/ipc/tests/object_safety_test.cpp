// Every kind of named object refuses what others may plant at its path, and no name reaches
// outside the runtime folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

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
       return ErrorOf(FileMapping::Open(n, 4096, MapAccess::kReadOnly, f));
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

// Every way a member of the group can lock an object's file it may open.
struct MemberLock {
  const char* what;
  bool covers_presence_read;   // a read lock on byte 0: the object counts as held
  bool covers_presence_write;  // a write lock on byte 0: nobody else can hold the object
  bool covers_owner_byte;      // the named mutex's ownership
  std::function<bool(int fd)> take;
};

bool RecordLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, command, &lock) == 0;
}

const MemberLock kMemberLocks[] = {
    {"flock LOCK_EX", false, false, false, [](int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }},
    {"flock LOCK_SH", false, false, false, [](int fd) { return flock(fd, LOCK_SH | LOCK_NB) == 0; }},
    {"a write lock on byte 0", false, true, false, [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_WRLCK, 0, 1); }},
    {"a read lock on byte 0", true, false, false, [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_RDLCK, 0, 1); }},
    {"a write lock on byte 1", false, false, true, [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_WRLCK, 1, 1); }},
    {"a read lock on byte 1", false, false, true, [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_RDLCK, 1, 1); }},
    {"a write lock on the whole file", false, true, true,
     [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_WRLCK, 0, 0); }},
    {"a read lock on the whole file", true, false, true,
     [](int fd) { return RecordLock(fd, F_OFD_SETLK, F_RDLCK, 0, 0); }},
    {"a process's write lock on the whole file", false, true, true,
     [](int fd) { return RecordLock(fd, F_SETLK, F_WRLCK, 0, 0); }},
};

// A member's process that opens the file at path, takes the lock and keeps it until killed.
class Member {
 public:
  Member(const std::string& path, const MemberLock& lock) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    child_ = std::make_unique<Child>([&] {
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      const char took = fd >= 0 && lock.take(fd) ? 1 : 0;
      if (write(report[1], &took, 1) != 1) return 1;
      for (;;) pause();
    });
    close(report[1]);
    struct pollfd p = {report[0], POLLIN, 0};
    char took = 0;
    answered_ = poll(&p, 1, kBoundMs) == 1 && read(report[0], &took, 1) == 1;
    took_ = took == 1;
    close(report[0]);
  }
  bool answered() const { return answered_; }
  bool took() const { return took_; }

 private:
  std::unique_ptr<Child> child_;
  bool answered_ = false;
  bool took_ = false;
};

// One kind of object: made by the service, opened and used by the others.
struct Kind {
  const char* what;
  ObjectKind kind;
  // Makes (or joins) the object into *maker; false with a message on failure.
  std::function<void(const RuntimeFolder&, std::any* maker, bool* existed)> make;
  // Opens it as a consumer does and checks that both ends share it. The mutex has no Open:
  // a second Create is its opener, and a member holding its owner byte owns it.
  std::function<void(const RuntimeFolder&, std::any& maker, bool owner_held)> open_and_use;
};

template <typename T>
T& Held(std::any& a) {
  return *std::any_cast<T>(&a);
}

const Kind kKinds[] = {
    {"section", ObjectKind::kMapping,
     [](const RuntimeFolder& f, std::any* maker, bool* existed) {
       Result<FileMapping> made = FileMapping::Create("Global\\Target", 4096, f);
       ASSERT_TRUE(made.ok()) << ErrorText(made.error());
       *existed = made->already_existed();
       *maker = std::make_shared<FileMapping>(std::move(*made));
     },
     [](const RuntimeFolder& f, std::any& maker, bool) {
       Result<FileMapping> opened = FileMapping::Open("Global\\Target", 4096, MapAccess::kReadOnly, f);
       ASSERT_TRUE(opened.ok()) << ErrorText(opened.error());
       Held<std::shared_ptr<FileMapping>>(maker)->data()[7] = 0x5A;
       EXPECT_EQ(opened->data()[7], 0x5A);
     }},
    {"event", ObjectKind::kEvent,
     [](const RuntimeFolder& f, std::any* maker, bool* existed) {
       Result<Event> made = Event::Create("Global\\Target", EventReset::kAuto, false, f);
       ASSERT_TRUE(made.ok()) << ErrorText(made.error());
       *existed = made->already_existed();
       *maker = std::make_shared<Event>(std::move(*made));
     },
     [](const RuntimeFolder& f, std::any& maker, bool) {
       Result<Event> opened = Event::Open("Global\\Target", f);
       ASSERT_TRUE(opened.ok()) << ErrorText(opened.error());
       Held<std::shared_ptr<Event>>(maker)->Set();
       EXPECT_EQ(opened->Wait(kBoundMs), WaitResult::kSignaled);
     }},
    {"mutex", ObjectKind::kMutex,
     [](const RuntimeFolder& f, std::any* maker, bool* existed) {
       Result<NamedMutex> made = NamedMutex::Create("Global\\Target", f);
       ASSERT_TRUE(made.ok()) << ErrorText(made.error());
       *existed = made->already_existed();
       *maker = std::make_shared<NamedMutex>(std::move(*made));
     },
     [](const RuntimeFolder& f, std::any& maker, bool owner_held) {
       Result<NamedMutex> opened = NamedMutex::Create("Global\\Target", f);
       ASSERT_TRUE(opened.ok()) << ErrorText(opened.error());
       EXPECT_TRUE(opened->already_existed());
       if (owner_held) {
         EXPECT_EQ(opened->Lock(0), LockResult::kTimeout) << "the member owns the mutex";
         return;
       }
       auto& first = Held<std::shared_ptr<NamedMutex>>(maker);
       ASSERT_EQ(first->Lock(kBoundMs), LockResult::kAcquired);
       EXPECT_EQ(opened->Lock(0), LockResult::kTimeout);
       first->Unlock();
       EXPECT_EQ(opened->Lock(kBoundMs), LockResult::kAcquired);
     }},
};

// A member who keeps any lock on an object's file holds up nobody: while it holds it, the
// consumers open and use the live object, and a service that restarts makes the object anew
// in the same file (or, when the member's read lock on byte 0 holds the old one, joins it like
// any holder's; a write lock there leaves a fresh file to be renamed over it).
TEST_F(ObjectSafetyTest, AMemberLockingAnObjectsFileHoldsUpNobody) {
  for (const Kind& k : kKinds) {
    for (const MemberLock& lock : kMemberLocks) {
      for (const bool live : {true, false}) {
        SCOPED_TRACE(std::string(k.what) + (live ? ", live, " : ", left by a service that ended, ") +
                     "a member holding " + lock.what);
        const std::string path = PathOf(k.kind);
        std::any maker;
        bool existed = true;
        k.make(folder_, &maker, &existed);
        ASSERT_FALSE(existed);
        if (!live) maker.reset();
        Member member(path, lock);
        ASSERT_TRUE(member.answered());
        const bool holds_old = member.took() && lock.covers_presence_read;
        if (!live) {
          // The service starts again.
          k.make(folder_, &maker, &existed);
          EXPECT_EQ(existed, holds_old);
        }
        const bool on_current_file = live || !(member.took() && lock.covers_presence_write);
        k.open_and_use(folder_, maker, member.took() && lock.covers_owner_byte && on_current_file);
        if (live) {
          bool again = false;
          std::any second;
          k.make(folder_, &second, &again);
          EXPECT_TRUE(again) << "a live object is joined";
        }
      }
      std::filesystem::remove(PathOf(k.kind));
    }
  }
}

// Makers racing for one name, with nothing or a dead object's file there, end up with one
// object: exactly one of them made it, and all of them share it.
TEST_F(ObjectSafetyTest, MakersRacingForANameShareOneObject) {
  constexpr int kMakers = 8;
  TempDir::Write(folder_.path() + "/.object-LEFT01", "a draft whose maker died");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round % 2 == 1) {
      ASSERT_TRUE(FileMapping::Create("Global\\Race", 4096, folder_).ok());  // left dead
    }
    int start[2], done[2], go[2];
    ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    std::vector<std::unique_ptr<Child>> makers;
    for (int i = 0; i < kMakers; ++i) {
      makers.push_back(std::make_unique<Child>([&] {
        char c;
        close(start[1]);
        close(go[1]);
        if (read(start[0], &c, 1) != 0) return 90;
        Result<FileMapping> made = FileMapping::Create("Global\\Race", 4096, folder_);
        if (!made.ok()) return 91;
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(made->data())).fetch_add(1);
        if (write(done[1], "x", 1) != 1) return 92;
        if (read(go[0], &c, 1) != 0) return 93;  // every maker still holds the object
        const uint32_t count = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(made->data())).load();
        return static_cast<int>(count) + (made->already_existed() ? 0 : 100);
      }));
    }
    close(start[1]);
    for (int i = 0; i < kMakers; ++i) {
      struct pollfd p = {done[0], POLLIN, 0};
      char c;
      ASSERT_TRUE(poll(&p, 1, kBoundMs) == 1 && read(done[0], &c, 1) == 1);
    }
    close(go[1]);
    int fresh = 0;
    for (auto& maker : makers) {
      const int code = maker->Wait(kBoundMs);
      ASSERT_TRUE(code == kMakers || code == kMakers + 100) << code;
      fresh += code > 100 ? 1 : 0;
    }
    EXPECT_EQ(fresh, 1);
    for (int fd : {start[0], done[0], done[1], go[0]}) close(fd);
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".object-", 0), 0u) << "a draft is left";
  }
}

TEST_F(ObjectSafetyTest, AFileOfAnotherKindIsNotTakenForAnObject) {
  // A held event whose file was overwritten with rubbish is not opened as an event.
  Result<Event> event = Event::Create("Global\\E", EventReset::kAuto, false, folder_);
  ASSERT_TRUE(event.ok());
  TempDir::Write(*folder_.ObjectPath("Global\\E", ObjectKind::kEvent), "rubbish");
  EXPECT_EQ(Event::Open("Global\\E", folder_).error(), Error::kWrongFormat);
  // Its maker puts a fresh event in its place; the holders keep the one they have.
  Result<Event> again = Event::Create("Global\\E", EventReset::kManual, false, folder_);
  ASSERT_TRUE(again.ok()) << ErrorText(again.error());
  EXPECT_FALSE(again->already_existed());
  Result<Event> opened = Event::Open("Global\\E", folder_);
  ASSERT_TRUE(opened.ok()) << ErrorText(opened.error());
  again->Set();
  EXPECT_EQ(opened->Wait(0), WaitResult::kSignaled);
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

// The same from a process of its own, as a member would do it.
void TruncateAsMember(const std::string& path, off_t length) {
  Child member([&] {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 && ftruncate(fd, length) == 0 ? 0 : 1;
  });
  ASSERT_EQ(member.Wait(kBoundMs), 0);
}

TEST_F(ObjectSafetyTest, ASectionShrunkByAMemberBreaksWithoutEndingItsHoldersAndIsRenewed) {
  constexpr size_t kBytes = 1 << 20;
  Result<FileMapping> service = FileMapping::Create("Global\\Section", kBytes, folder_);
  ASSERT_TRUE(service.ok()) << ErrorText(service.error());
  Result<FileMapping> preview = FileMapping::Open("Global\\Section", kBytes, MapAccess::kReadWrite, folder_);
  Result<FileMapping> reader = FileMapping::Open("Global\\Section", kBytes, MapAccess::kReadOnly, folder_);
  ASSERT_TRUE(preview.ok() && reader.ok());
  EXPECT_FALSE(service->Broken() || preview->Broken() || reader->Broken());
  const std::string path = *folder_.ObjectPath("Global\\Section", ObjectKind::kMapping);

  // The service keeps writing frames while a member cuts the file short again and again.
  {
    Child member([&] {
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      for (int i = 0; fd >= 0 && i < 200; ++i) {
        if (ftruncate(fd, i % 2 == 0 ? 0 : 4096) != 0) return 1;
      }
      return fd >= 0 ? 0 : 2;
    });
    for (uint8_t frame = 1; member.Wait(0) < 0 || frame < 8; ++frame) memset(service->data(), frame, kBytes);
    ASSERT_EQ(member.Wait(kBoundMs), 0);
  }

  // The file stays short: every holder knows the section broke, whether it faulted or not.
  EXPECT_TRUE(service->Broken());
  EXPECT_TRUE(preview->Broken());
  EXPECT_TRUE(reader->Broken());
  // A reader touching the lost part survives and reads zeros; so does the writer's next frame.
  ASSERT_NO_FATAL_FAILURE(TruncateAsMember(path, 0));
  volatile uint8_t last = reader->data()[kBytes - 1];
  EXPECT_EQ(last, 0);
  memset(service->data(), 0x5A, kBytes);
  EXPECT_EQ(service->data()[kBytes - 1], 0x5A);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "nobody grows it back";

  // Renewed: fresh memory of the full size at the same address, in the same file: the reopening
  // holders share it, and so does a holder that never touched the lost part; one that did keeps
  // its private view, still broken.
  uint8_t* const view = service->data();
  ASSERT_TRUE(service->Renew("Global\\Section", folder_).ok());
  EXPECT_FALSE(service->already_existed());
  EXPECT_FALSE(service->Broken());
  EXPECT_EQ(service->data(), view);
  EXPECT_EQ(service->data()[kBytes - 1], 0) << "fresh memory";
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kBytes);
  EXPECT_TRUE(reader->Broken());
  EXPECT_FALSE(preview->Broken());
  Result<FileMapping> reopened = FileMapping::Open("Global\\Section", kBytes, MapAccess::kReadWrite, folder_);
  ASSERT_TRUE(reopened.ok());
  EXPECT_FALSE(reopened->Broken());
  memset(service->data(), 0x33, kBytes);
  EXPECT_EQ(reopened->data()[kBytes - 1], 0x33);
  EXPECT_EQ(preview->data()[kBytes - 1], 0x33);
  reopened->data()[0] = 0x44;
  EXPECT_EQ(service->data()[0], 0x44);

  // The renewed view is guarded as the first was.
  ASSERT_NO_FATAL_FAILURE(TruncateAsMember(path, 4096));
  memset(service->data(), 0x66, kBytes);
  EXPECT_TRUE(service->Broken());
  EXPECT_TRUE(reopened->Broken());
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

// What a member does to an event's file is mended by its maker in place: the holders' waits go
// on, and an opener that was refused meanwhile takes the event on its next try.
TEST_F(ObjectSafetyTest, AnEventAMemberDamagedIsMendedAndOpenedAgain) {
  struct Case {
    const char* what;
    std::function<bool(int fd)> damage;
  } cases[] = {
      {"magic overwritten", [](int fd) { return pwrite(fd, "EVIL", 4, 0) == 4; }},
      {"truncated", [](int fd) { return ftruncate(fd, 0) == 0; }},
      {"cut to 10 bytes", [](int fd) { return ftruncate(fd, 10) == 0; }},
      {"grown past the record", [](int fd) { return pwrite(fd, "more", 4, 1 << 20) == 4; }},
  };
  const std::string path = *folder_.ObjectPath("Global\\Ready", ObjectKind::kEvent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Event> maker = Event::Create("Global\\Ready", EventReset::kManual, false, folder_);
    ASSERT_TRUE(maker.ok());
    Result<Event> holder = Event::Open("Global\\Ready", folder_);
    ASSERT_TRUE(holder.ok());
    Child member([&] {
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      return fd >= 0 && c.damage(fd) ? 0 : 1;
    });
    ASSERT_EQ(member.Wait(kBoundMs), 0);
    EXPECT_EQ(Event::Open("Global\\Ready", folder_).error(), Error::kWrongFormat);
    // A consumer that tries again with a growing pause, and signals once it has the event.
    Child opener([&] {
      RuntimeFolder folder = RuntimeFolder::At(folder_.path());
      for (int pause_ms = 1; pause_ms < 4000; pause_ms *= 2) {
        Result<Event> opened = Event::Open("Global\\Ready", folder);
        if (opened) {
          opened->Set();
          return 0;
        }
        if (opened.error() != Error::kWrongFormat) return 2;
        usleep(pause_ms * 1000);
      }
      return 1;
    });
    Result<bool> mended = maker->Mend();
    ASSERT_TRUE(mended.ok());
    EXPECT_TRUE(*mended);
    EXPECT_FALSE(*maker->Mend()) << "nothing left to mend";
    EXPECT_EQ(holder->Wait(kBoundMs), WaitResult::kSignaled);
    EXPECT_EQ(opener.Wait(kBoundMs), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 24);
  }
}

// Faults outside the objects' memory go where they went before: to a handler installed
// earlier, or to the default action (or a sanitizer's own handler, which reports and exits).
constexpr int kEarlierHandlerCode = 42;
void EarlierHandler(int) { _exit(kEarlierHandlerCode); }

TEST_F(ObjectSafetyTest, OtherBusErrorsStillEndTheProcess) {
  for (bool earlier_handler : {false, true}) {
    SCOPED_TRACE(earlier_handler ? "a handler installed earlier" : "no handler before ours");
    const std::string path = tmp_.File(earlier_handler ? "plain1" : "plain2");
    Child child([&] {
      if (earlier_handler) signal(SIGBUS, EarlierHandler);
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
    if (earlier_handler) {
      EXPECT_EQ(status, kEarlierHandlerCode);
    } else {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      EXPECT_TRUE(status > 0 && (status < 50 || status > 52)) << status;
#else
      EXPECT_EQ(status, 128 + SIGBUS);
#endif
    }
  }
}

}  // namespace
}  // namespace vantra::ipc
