// Software devices: present while held, gone when closed or when their process dies, and
// created asynchronously.
#include "swdevice/swdevice.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vantra;

// Passed as the callback's context: the creation thread fills it through OnCreated while the test
// thread waits. It must outlive its device, since the callback writes through a raw pointer;
// SwDeviceClose joins that thread, so nothing is written after it returns.
struct Created {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  int32_t result = 1;
  std::string instance_id;
  std::thread::id thread;

  // The predicate looks at calls, so a callback that ran before the wait began is not missed.
  // Returns false when timeout_ms passes without one.
  bool WaitForCall(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return calls > 0; });
  }
};

// Runs on the device's creation thread. The id points into the Device, which SwDeviceClose
// deletes, so it is kept as a std::string copy. Notifying under the mutex keeps the waiter from
// going on, and perhaps destroying Created, before the last use of cv.
void OnCreated(swdevice::DeviceHandle, int32_t result, void* context, const char* instance_id) {
  auto* created = static_cast<Created*>(context);
  std::lock_guard<std::mutex> lock(created->mutex);
  ++created->calls;
  created->result = result;
  created->instance_id = instance_id;
  created->thread = std::this_thread::get_id();
  created->cv.notify_all();
}

swdevice::CreateInfo CameraInfo() {
  swdevice::CreateInfo info;
  info.instance_id = "VQT_AVSHWS";
  info.hardware_ids = {"VQT_AVSHWS"};
  info.compatible_ids = {"VQT_AVSHWS"};
  info.capability_flags = swdevice::kRemovable | swdevice::kSilentInstall | swdevice::kDriverRequired;
  info.description = "Norvane Lumivex Device";
  return info;
}

// The injected fault is one global for the whole process, so it is reset on both sides of each
// test; otherwise a long delay set by one test would carry over to the next.
class SwDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    swdevice::SetCreationFaultForTesting({});
  }
  void TearDown() override {
    swdevice::SetCreationFaultForTesting({});
  }
  ipc::RuntimeFolder Folder() const { return ipc::RuntimeFolder::At(path_.string()); }
  TempDir tmp_;
  // Initialised from tmp_, so it has to stay declared after it: members are initialised in
  // declaration order.
  const fs::path path_ = tmp_.path();
};

TEST_F(SwDevice, ExistsFromCreationUntilClose) {
  const auto folder = Folder();
  Created created;
  swdevice::DeviceHandle device = nullptr;
  ASSERT_EQ(swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", CameraInfo(), 0, nullptr, &OnCreated,
                                     &created, &device, folder),
            swdevice::kOk);
  ASSERT_NE(device, nullptr);
  // After this wait the fields are read without the mutex: the creation thread calls back once and
  // touches Created no more.
  ASSERT_TRUE(created.WaitForCall(5000));
  EXPECT_EQ(created.result, swdevice::kOk);
  EXPECT_EQ(created.instance_id, "SWD\\NorvaneLumivex\\VQT_AVSHWS");
  EXPECT_NE(created.thread, std::this_thread::get_id());  // asynchronous, as on the platform

  // The listing finds this process's own device because the record is locked with an open file
  // description lock, which conflicts with other descriptors even inside one process. A classic
  // per-process fcntl lock would not show up here.
  auto devices = swdevice::ListDevices(folder);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].instance_id, "SWD\\NorvaneLumivex\\VQT_AVSHWS");
  EXPECT_EQ(devices[0].parent, "HTREE\\ROOT\\0");
  EXPECT_EQ(devices[0].hardware_ids, std::vector<std::string>{"VQT_AVSHWS"});
  EXPECT_EQ(devices[0].description, "Norvane Lumivex Device");
  // The three flags of CameraInfo or-ed together.
  EXPECT_EQ(devices[0].capability_flags, 11u);
  EXPECT_EQ(devices[0].process_id, ::getpid());

  // One live device per id.
  swdevice::DeviceHandle second = nullptr;
  // Fails in PlaceRecord, before a thread is started or the handle is written, so second stays
  // null, needs no close, and created gets no second call.
  EXPECT_EQ(swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", CameraInfo(), 0, nullptr, &OnCreated,
                                     &created, &second, folder),
            swdevice::kAlreadyExists);

  swdevice::SwDeviceClose(device);
  EXPECT_TRUE(swdevice::ListDevices(folder).empty());
}

TEST_F(SwDevice, RecordIsOwnerWrittenAndGroupReadWhateverTheUmask) {
  const auto folder = Folder();
  Created created;
  swdevice::DeviceHandle device = nullptr;
  // With a umask of 0 nothing is masked off, so the mode seen below is the one the code sets
  // itself: mkostemp starts the file at 0600 and fchmod, which ignores the umask, makes it 0640.
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test.
  const mode_t old = ::umask(0);
  const int32_t rc = swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", CameraInfo(), 0, nullptr,
                                              &OnCreated, &created, &device, folder);
  ::umask(old);
  ASSERT_EQ(rc, swdevice::kOk);
  ASSERT_TRUE(created.WaitForCall(5000));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(path_)) {
    if (entry.path().extension() != ".swdevice") continue;
    found = true;
    EXPECT_EQ(fs::status(entry.path()).permissions(), fs::perms(0640)) << entry.path();
  }
  // Without this, a folder with no record in it would pass, as the loop would check nothing.
  EXPECT_TRUE(found);
  swdevice::SwDeviceClose(device);
}

TEST_F(SwDevice, GoesAwayWithItsProcess) {
  const auto folder = Folder();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // The device has to be created after the fork: a descriptor inherited by the parent would share
  // the lock and keep the record live after the child's death.
  if (child == 0) {
    Created created;
    swdevice::DeviceHandle device = nullptr;
    const int32_t result = swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", CameraInfo(), 0, nullptr,
                                                    &OnCreated, &created, &device, folder);
    const char byte = result == swdevice::kOk ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    ::pause();  // killed by the parent, never closes the device
    ::_exit(0);
  }
  // The read blocks until the child has tried its creation, so the listing below cannot run before
  // the record is in place.
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_EQ(swdevice::ListDevices(folder).size(), 1u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(swdevice::ListDevices(folder).empty());  // the record stays, nobody holds it

  // The id is free again.
  Created created;
  swdevice::DeviceHandle device = nullptr;
  // The dead child's record still sits at the path. PlaceRecord gets the write lock on it, which
  // shows that no creator holds it, and renames the new record over it.
  EXPECT_EQ(swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", CameraInfo(), 0, nullptr, &OnCreated,
                                     &created, &device, folder),
            swdevice::kOk);
  swdevice::SwDeviceClose(device);
  ::close(ready[0]);
  ::close(ready[1]);
}

int32_t CreateCamera(const ipc::RuntimeFolder& folder, Created* created, swdevice::DeviceHandle* device) {
  return swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", CameraInfo(), 0, nullptr, &OnCreated,
                                  created, device, folder);
}

// Each round plants one obstacle at the record's path, checks that it is not listed as a device,
// then creates the camera over it and checks that a regular file of this user took its place.
TEST_F(SwDevice, TheCreatorReplacesWhatOthersPlantedOrHoldAtTheRecordsPath) {
  const auto folder = Folder();
  const std::string record = (path_ / "swd@NorvaneLumivex@VQT_AVSHWS.swdevice").string();
  // The target of the planted link. It must keep its text, which shows that the creator replaced
  // the link and did not write through it.
  TempDir::Write(tmp_.File("victim"), "precious");
  int reader = -1;
  struct Plant {
    const char* what;
    bool needs_root;
    std::function<void()> plant;
  } plants[] = {
      {"a FIFO", false, [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0666), 0); }},
      {"a symbolic link", false, [&] { ASSERT_EQ(::symlink(tmp_.File("victim").c_str(), record.c_str()), 0); }},
      {"a folder", false, [&] { ASSERT_EQ(::mkdir(record.c_str(), 0777), 0); }},
      {"another user's record", true,
       [&] {
         TempDir::Write(record, R"({"instance_id":"SWD\\NorvaneLumivex\\VQT_AVSHWS"})");
         ASSERT_EQ(::chown(record.c_str(), 4242, 4242), 0);
       }},
      {"a stale record a reader keeps locked", false, [&] {
         // An empty object would parse into a device with default fields, so only the lock check
         // keeps this record out of the listing.
         TempDir::Write(record, "{}");
         // A member may open the group-readable record and lock it every way a reader can.
         reader = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
         // Start and whence are zero, so this is the very byte a creator locks. It makes the
         // creator's F_OFD_SETLK fail, but HeldByCreator probes with a read lock, which another
         // read lock does not block, so the record still counts as dead and is replaced.
         struct flock lock {};
         lock.l_type = F_RDLCK;
         lock.l_len = 1;
         ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &lock), 0);
         ASSERT_EQ(::flock(reader, LOCK_EX), 0);
       }},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    if (p.needs_root && ::geteuid() != 0) {
      std::printf("skipped %s: needs root to give a file away\n", p.what);
      continue;
    }
    fs::remove_all(record);
    p.plant();
    EXPECT_TRUE(swdevice::ListDevices(folder).empty()) << "what was planted is no live device";
    Created created;
    swdevice::DeviceHandle device = nullptr;
    ASSERT_EQ(CreateCamera(folder, &created, &device), swdevice::kOk);
    ASSERT_EQ(swdevice::ListDevices(folder).size(), 1u);
    // lstat does not follow links, so a link left at the path would fail the S_ISREG check.
    struct stat st {};
    ASSERT_EQ(::lstat(record.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    swdevice::SwDeviceClose(device);
  }
  ::close(reader);
  EXPECT_EQ(TempDir::Read(tmp_.File("victim")), "precious");
}

// A member who opens and locks the record the moment it appears, every way a reader can,
// never comes between its creator and the record.
TEST_F(SwDevice, AReaderLockingRecordsAsTheyAppearHoldsUpNoCreator) {
  const auto folder = Folder();
  const std::string record = (path_ / "swd@NorvaneLumivex@VQT_AVSHWS.swdevice").string();
  std::atomic<bool> stop{false};
  // Filled by the reader thread alone and touched here only after the join. The descriptors stay
  // open so that their locks last through the later rounds.
  std::vector<int> held;
  std::thread reader([&] {
    while (!stop) {
      const int fd = ::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct flock lock {};
      lock.l_type = F_RDLCK;  // the whole file
      // While a creator holds its write lock on the first byte, this read lock is refused. It can
      // be granted only once the creator has let go of the file.
      if (::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held.push_back(fd);
      } else {
        ::close(fd);
      }
    }
  });
  // Many rounds give the reader chances to strike between the steps of a creation. The callback is
  // not awaited: a close that comes first makes RunCreation return without calling it.
  for (int i = 0; i < 300; ++i) {
    Created created;
    swdevice::DeviceHandle device = nullptr;
    ASSERT_EQ(CreateCamera(folder, &created, &device), swdevice::kOk) << "creation " << i;
    swdevice::SwDeviceClose(device);
  }
  stop = true;
  reader.join();
  for (int fd : held) ::close(fd);
}

TEST_F(SwDevice, ListingPassesOverFifosLinksAndForeignRecordsWithoutWaiting) {
  const auto folder = Folder();
  Created created;
  swdevice::DeviceHandle device = nullptr;
  ASSERT_EQ(CreateCamera(folder, &created, &device), swdevice::kOk);
  // A plain open of a FIFO for reading blocks until a writer comes, so a listing that did so would
  // hang here.
  ASSERT_EQ(::mkfifo((path_ / "swd@X@fifo.swdevice").c_str(), 0666), 0);
  // The link leads to the live record, so following it would list the same device twice and break
  // the count of one.
  ASSERT_EQ(::symlink((path_ / "swd@NorvaneLumivex@VQT_AVSHWS.swdevice").c_str(),
                      (path_ / "swd@X@link.swdevice").c_str()),
            0);
  ASSERT_EQ(::mkdir((path_ / "swd@X@dir.swdevice").c_str(), 0777), 0);
  const auto devices = swdevice::ListDevices(folder);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].instance_id, "SWD\\NorvaneLumivex\\VQT_AVSHWS");
  swdevice::SwDeviceClose(device);
}

TEST_F(SwDevice, RefusesBadArgumentsAndHonoursInjectedFaults) {
  const auto folder = Folder();
  Created created;
  swdevice::DeviceHandle device = nullptr;
  swdevice::CreateInfo no_id = CameraInfo();
  no_id.instance_id.clear();
  int property = 0;
  EXPECT_EQ(swdevice::SwDeviceCreate("E", "P", no_id, 0, nullptr, &OnCreated, &created, &device, folder),
            swdevice::kInvalidArg);
  EXPECT_EQ(swdevice::SwDeviceCreate("", "P", CameraInfo(), 0, nullptr, &OnCreated, &created, &device, folder),
            swdevice::kInvalidArg);
  EXPECT_EQ(swdevice::SwDeviceCreate("E", "P", CameraInfo(), 1, &property, &OnCreated, &created, &device, folder),
            swdevice::kInvalidArg);
  EXPECT_EQ(swdevice::SwDeviceCreate("E", "P", CameraInfo(), 0, nullptr, nullptr, &created, &device, folder),
            swdevice::kInvalidArg);

  // An id with separators stays inside the folder.
  swdevice::CreateInfo escaping = CameraInfo();
  // Dots and slashes are escaped byte by byte, so the record is named
  // swd@E@%2E%2E%2F%2E%2E%2Fx.swdevice, a single path component.
  escaping.instance_id = "../../x";
  ASSERT_EQ(swdevice::SwDeviceCreate("E", "P", escaping, 0, nullptr, &OnCreated, &created, &device, folder),
            swdevice::kOk);
  for (const auto& entry : fs::directory_iterator(path_)) EXPECT_EQ(entry.path().parent_path(), path_);
  swdevice::SwDeviceClose(device);

  // A failure result is reported through the callback; a callback that never comes does not
  // hold up Close.
  swdevice::SetCreationFaultForTesting({static_cast<int32_t>(0x80004005u), 0, false});
  Created failed;
  // The call itself still returns kOk and places the record; the injected result reaches only the
  // callback. The fault is copied during this call, so it has to be set beforehand.
  ASSERT_EQ(swdevice::SwDeviceCreate("E", "P", CameraInfo(), 0, nullptr, &OnCreated, &failed, &device, folder),
            swdevice::kOk);
  ASSERT_TRUE(failed.WaitForCall(5000));
  {
    std::lock_guard<std::mutex> lock(failed.mutex);
    EXPECT_EQ(failed.result, static_cast<int32_t>(0x80004005u));
  }
  swdevice::SwDeviceClose(device);

  Created never;
  swdevice::SetCreationFaultForTesting({swdevice::kOk, 60000, false});
  ASSERT_EQ(swdevice::SwDeviceCreate("E", "P", CameraInfo(), 0, nullptr, &OnCreated, &never, &device, folder),
            swdevice::kOk);
  swdevice::SwDeviceClose(device);  // cancels the delayed callback
  // Close sets closing and wakes the wait of 60000 ms, and RunCreation then returns before the
  // callback. Close has joined the thread, so calls can be read without the mutex.
  EXPECT_EQ(never.calls, 0);
}

}  // namespace
