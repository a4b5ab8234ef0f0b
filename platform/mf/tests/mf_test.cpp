/*
 * Exercises synthetic cameras, the source reader, the test card and the V4L2 path building through
 * their public calls. Most tests write a JSON description to a temporary file, enumerate and
 * activate its device, then read the stream directly or run a source reader whose callbacks a
 * Recorder stores under its mutex. A reader needs a type set before its first request and has to
 * be released while its Recorder still exists. Pictures are checked through the frame number drawn
 * into their luma, so a lost, repeated or reordered frame shows up as a wrong number.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <opencv2/videoio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "mf/mf.h"
#include "mf/test_card.h"
#include "platform/testing/fake_sysfs.h"
#include "platform/testing/poll_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Callbacks are counted as soon as they come: between looks the wait only yields.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  return PollUntil(pred, limit, std::chrono::microseconds(0));
}

// Keeps a JSON text on disk for as long as the object lives. The process id in the name separates
// test processes running side by side, and the counter separates objects within one process.
class SyntheticFile {
 public:
  explicit SyntheticFile(const std::string& json) {
    path_ = fs::temp_directory_path() /
            ("mf_synth_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before path() is handed to a reader.
    std::ofstream(path_) << json;
  }
  ~SyntheticFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// The description file is deleted on return while the source lives on, so the source has to work
// without it from then on. If the enumeration yields no device, at(0) throws instead of reading
// past the end.
std::shared_ptr<mf::MediaSource> OpenOnly(const std::string& json) {
  SyntheticFile file(json);
  std::vector<std::shared_ptr<mf::Activation>> devices;
  EXPECT_EQ(mf::EnumerateSyntheticDevices(file.path(), &devices), mf::kOk);
  EXPECT_EQ(devices.size(), 1u);
  std::shared_ptr<mf::MediaSource> source;
  EXPECT_EQ(devices.at(0)->ActivateObject(&source), mf::kOk);
  return source;
}

// Records every callback; optionally re-requests a read from inside the callback.
class Recorder : public mf::SourceReaderCallback {
 public:
  // What one callback delivered. The payload is a copy, because the sample's buffer is unlocked
  // before the callback returns; bytes stays empty when there was no sample.
  struct Call {
    mf::HRESULT status;
    bool has_sample;
    std::vector<uint8_t> bytes;
    int64_t time_100ns;
  };
  mf::HRESULT OnReadSample(mf::HRESULT status, uint32_t, uint32_t, int64_t time_100ns, mf::Sample* sample) override {
    // Counts the callbacks now inside this method. Any value but 1 after the increment means that
    // a second one entered before the first had left.
    int inside = ++inside_;
    EXPECT_EQ(inside, 1) << "two callbacks overlap";
    Call call{status, sample != nullptr, {}, time_100ns};
    if (sample) {
      std::shared_ptr<mf::MediaBuffer> buffer;
      const uint8_t* data = nullptr;
      uint32_t len = 0;
      EXPECT_EQ(sample->GetBufferByIndex(0, &buffer), mf::kOk);
      EXPECT_EQ(buffer->Lock(&data, nullptr, &len), mf::kOk);
      call.bytes.assign(data, data + len);
      buffer->Unlock();
    }
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    // Lowered before the next request is made, so a callback set off by that request, even one
    // that starts before ReadSample returns, still finds the counter at zero.
    --inside_;
    // The status is ignored on purpose of the loop: once the reader is released it refuses the
    // request, and the chain of callbacks simply ends.
    if (reader && again) reader->ReadSample(mf::kFirstVideoStream, 0);
    return mf::kOk;
  }
  mf::HRESULT OnFlush(uint32_t) override { return mf::kOk; }
  mf::HRESULT OnEvent(uint32_t, uint32_t) override { return mf::kOk; }
  size_t count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Returns a copy taken under the lock, so a test can walk it while further callbacks append to
  // calls_.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Not owned. Callbacks read this pointer and the flag below without the mutex, so both are to be
  // set before the first request.
  mf::SourceReader* reader = nullptr;
  bool again = true;

 private:
  std::atomic<int> inside_{0};
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// A reader over source that records into rec (and asks for each next sample from the
// callback while rec.again holds), set to the first native type, with the first sample
// asked for. Null, with the failure recorded, when a step fails.
std::shared_ptr<mf::SourceReader> StartReading(const std::shared_ptr<mf::MediaSource>& source, Recorder& rec) {
  std::shared_ptr<mf::SourceReader> reader;
  EXPECT_EQ(mf::MFCreateSourceReaderFromMediaSource(source, &rec, &reader), mf::kOk);
  if (!reader) return nullptr;
  // Has to come before the first ReadSample below, since the callback may run, and look for the
  // reader, before that call returns.
  rec.reader = reader.get();
  std::shared_ptr<mf::MediaType> type;
  // The chain stops at the first refused step, so type is dereferenced only after
  // GetNativeMediaType has succeeded.
  const bool started = reader->GetNativeMediaType(0, 0, &type) == mf::kOk &&
                       reader->SetCurrentMediaType(0, *type) == mf::kOk && reader->ReadSample(0, 0) == mf::kOk;
  EXPECT_TRUE(started) << "the first native type or the first request was refused";
  return started ? reader : nullptr;
}

// The raw string holds JSON escapes: four backslashes in the description decode to the two that
// begin the expected link. The second type overrides its major type, which shows that the value
// comes from the description and not from the subtype.
TEST(SyntheticDevices, ListsNamesLinksAndTypesInFileOrder) {
  SyntheticFile file(R"({"devices": [
    {"name": "Front Cam", "link": "\\\\?\\usb#vid_1111&pid_2222&mi_00#7&1#{x}\\global",
     "types": [{"subtype": "MJPG", "width": 1280, "height": 720, "fps": 30},
               {"subtype": "YUY2", "width": 640, "height": 360, "fps": 15, "major": "audio"}]},
    {"name": null, "link": null, "activate_fails": true}]})");
  std::vector<std::shared_ptr<mf::Activation>> devices;
  ASSERT_EQ(mf::EnumerateSyntheticDevices(file.path(), &devices), mf::kOk);
  ASSERT_EQ(devices.size(), 2u);

  std::string text;
  EXPECT_EQ(devices[0]->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &text), mf::kOk);
  EXPECT_EQ(text, "Front Cam");
  EXPECT_EQ(devices[0]->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &text),
            mf::kOk);
  EXPECT_EQ(text, "\\\\?\\usb#vid_1111&pid_2222&mi_00#7&1#{x}\\global");
  std::shared_ptr<mf::MediaSource> source;
  ASSERT_EQ(devices[0]->ActivateObject(&source), mf::kOk);
  std::vector<std::shared_ptr<mf::MediaType>> types;
  ASSERT_EQ(source->GetNativeTypes(0, &types), mf::kOk);
  ASSERT_EQ(types.size(), 2u);
  mf::GUID sub{}, major{};
  uint64_t size = 0, rate = 0;
  EXPECT_EQ(types[1]->GetGUID(mf::MF_MT_SUBTYPE, &sub), mf::kOk);
  EXPECT_EQ(types[1]->GetGUID(mf::MF_MT_MAJOR_TYPE, &major), mf::kOk);
  EXPECT_EQ(types[1]->GetUINT64(mf::MF_MT_FRAME_SIZE, &size), mf::kOk);
  EXPECT_EQ(types[1]->GetUINT64(mf::MF_MT_FRAME_RATE, &rate), mf::kOk);
  EXPECT_TRUE(sub == mf::MFVideoFormat_YUY2);
  EXPECT_TRUE(major == mf::MFMediaType_Audio);
  EXPECT_EQ(size, mf::Pack2(640, 360));
  // A whole frame rate is stored as a ratio, so 15 fps is compared as 15 over 1.
  EXPECT_EQ(rate, mf::Pack2(15, 1));

  // Failure codes are negative, so these checks accept any failure. A null name or link must make
  // the lookup fail rather than give an empty string.
  EXPECT_LT(devices[1]->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &text), 0);
  EXPECT_LT(devices[1]->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &text), 0);
  EXPECT_LT(devices[1]->ActivateObject(&source), 0);
}

// Covers a truncated text, a wrong top-level kind, a string in place of a number, and numbers that
// are negative, fractional or too large. 99999 x 99999, for instance, is about 10^10 pixels, more
// than 32 bits can count.
TEST(SyntheticDevices, BrokenDescriptionFailsTheEnumeration) {
  std::vector<std::shared_ptr<mf::Activation>> devices;
  // Numbers that do not fit refuse the description.
  for (const char* json : {"{", R"({"devices": [{"types": [{"width": "wide"}]}]})", "[]",
                           R"({"devices": [{"types": [{"width": -1e300, "height": 16}]}]})",
                           R"({"devices": [{"types": [{"width": 128, "height": 16, "fps": 1e300}]}]})",
                           R"({"devices": [{"types": [{"width": 99999, "height": 99999}]}]})",
                           R"({"devices": [{"interval_ms": -5}]})",
                           R"({"devices": [{"faults": [{"frame": 1.5, "kind": "null"}]}]})",
                           R"({"devices": [{"faults": [{"frame": 1, "kind": "error", "hr": 1e300}]}]})"}) {
    SyntheticFile file(json);
    EXPECT_LT(mf::EnumerateSyntheticDevices(file.path(), &devices), 0) << json;
    // A refused description must not leave a partly filled list behind.
    EXPECT_TRUE(devices.empty());
  }
  EXPECT_LT(mf::EnumerateSyntheticDevices("/nonexistent/cameras.json", &devices), 0);
}

// Plays a script of seven frames, of which only 0 and 5 are without a fault. The test makes the
// first request itself; each later one comes from inside the previous callback.
TEST(SourceReader, DeliversOneRequestAtATimeOnAWorkerThreadInScriptOrder) {
  auto source = OpenOnly(R"({"devices": [{"types": [{"subtype": "NV12", "width": 128, "height": 16}],
    "interval_ms": 0, "frames": 7,
    "faults": [{"frame": 1, "kind": "null"}, {"frame": 2, "kind": "short"},
               {"frame": 3, "kind": "oversized"}, {"frame": 4, "kind": "error", "hr": -1072875772},
               {"frame": 6, "kind": "disconnect"}]}]})");
  Recorder rec;
  std::shared_ptr<mf::SourceReader> reader;
  ASSERT_EQ(mf::MFCreateSourceReaderFromMediaSource(source, &rec, &reader), mf::kOk);
  rec.reader = reader.get();
  std::shared_ptr<mf::MediaType> type;
  ASSERT_EQ(reader->GetNativeMediaType(mf::kFirstVideoStream, 0, &type), mf::kOk);
  // Index 1 is past the end of the list. The refused call must also leave type as it was, because
  // the type from index 0 is set through it below.
  EXPECT_EQ(reader->GetNativeMediaType(mf::kFirstVideoStream, 1, &type), mf::kNoMoreTypes);
  EXPECT_LT(reader->ReadSample(mf::kFirstVideoStream, 0), 0) << "no type set yet";
  ASSERT_EQ(reader->SetCurrentMediaType(mf::kFirstVideoStream, *type), mf::kOk);
  ASSERT_EQ(reader->ReadSample(mf::kFirstVideoStream, 0), mf::kOk);

  // The seventh callback asks again as well; the size check after Release shows that this request
  // brought no eighth call.
  ASSERT_TRUE(WaitFor([&] { return rec.count() == 7; }));
  reader->Release();
  EXPECT_EQ(mf::Counts().live_readers, 0);

  // NV12 takes 12 bits a pixel: 128 * 16 * 3 / 2 = 3072 bytes. The short frame is then 1536 bytes
  // and the oversized one 3200.
  const size_t full = 128 * 16 * 3 / 2;
  auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 7u);
  struct Expect {
    mf::HRESULT status;
    bool sample;
    size_t length;
  } expect[] = {{mf::kOk, true, full},        {mf::kOk, false, 0},          {mf::kOk, true, full / 2},
                {mf::kOk, true, full + 128},  {-1072875772, false, 0},      {mf::kOk, true, full},
                {mf::kDeviceGone, false, 0}};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].status, expect[i].status) << i;
    EXPECT_EQ(calls[i].has_sample, expect[i].sample) << i;
    EXPECT_EQ(calls[i].bytes.size(), expect[i].length) << i;
  }
  EXPECT_EQ(mf::testcard::ReadNumber(calls[0].bytes.data(), 128, 16), 0);
  // Card numbers follow the position in the script, not the count of good pictures: frame 5
  // carries 5 although frames 1 and 4 delivered no sample.
  EXPECT_EQ(mf::testcard::ReadNumber(calls[5].bytes.data(), 128, 16), 5);
}

TEST(SourceReader, RefusesASecondRequestWhileOneIsPending) {
  auto source = OpenOnly(R"({"devices": [{"types": [{"subtype": "YUY2", "width": 128, "height": 16}],
    "frames": 1, "interval_ms": 0}]})");
  Recorder rec;
  // With this off, a request gives one callback and no more. Otherwise the callback would place
  // the pending request itself, and the explicit one below would be refused.
  rec.again = false;
  std::shared_ptr<mf::SourceReader> reader = StartReading(source, rec);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(WaitFor([&] { return rec.count() == 1; }));
  // The script is over: this request stays pending, the next one is refused.
  ASSERT_EQ(reader->ReadSample(0, 0), mf::kOk);
  EXPECT_EQ(reader->ReadSample(0, 0), mf::kInvalidRequest);
  reader->Release();
  // Shutdown takes precedence over the request still pending, and the count below shows that
  // Release dropped that request without a callback.
  EXPECT_EQ(reader->ReadSample(0, 0), mf::kShutdown);
  EXPECT_EQ(rec.count(), 1u);
  EXPECT_EQ(mf::Counts().live_readers, 0);
}

// Release() during a callback returns only after that callback has returned, and no
// callback follows it.
TEST(SourceReader, ReleaseWaitsForTheRunningCallback) {
  auto source = OpenOnly(R"({"devices": [{"types": [{"subtype": "NV12", "width": 128, "height": 16}],
    "interval_ms": 0}]})");
  // Holds the callback at its start until the test sets go. returned is set as the last step, so
  // finding it true after Release shows that Release waited. go stays true, which lets later
  // callbacks pass straight through.
  struct Blocking : Recorder {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go = false;
    std::atomic<bool> returned{false};
    mf::HRESULT OnReadSample(mf::HRESULT s, uint32_t i, uint32_t f, int64_t t, mf::Sample* sample) override {
      {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
      }
      // Runs after the block above has given up m, so the recording and the next request happen
      // without that lock.
      Recorder::OnReadSample(s, i, f, t, sample);
      returned = true;
      return mf::kOk;
    }
  } rec;
  std::shared_ptr<mf::SourceReader> reader = StartReading(source, rec);
  ASSERT_TRUE(reader);
  {
    std::unique_lock lock(rec.m);
    // From here on a callback is known to be running, which is the state Release has to cope with.
    ASSERT_TRUE(rec.cv.wait_for(lock, 5s, [&] { return rec.entered; }));
  }
  // Release needs a thread of its own: called here it would wait for a callback that is itself
  // waiting for this thread to set go, and neither would move.
  std::thread releaser([&] { reader->Release(); });
  // Let the callback go only once the releaser is on its way; it must still finish first.
  {
    std::lock_guard lock(rec.m);
    rec.go = true;
  }
  rec.cv.notify_all();
  releaser.join();
  EXPECT_TRUE(rec.returned.load());
  EXPECT_EQ(mf::Counts().callbacks_running, 0);
  EXPECT_EQ(mf::Counts().live_readers, 0);
  // No worker thread is left, so the count is final.
  size_t after = rec.count();
  // Dropping the released reader must not bring a late callback either.
  reader.reset();
  EXPECT_EQ(rec.count(), after);
}

// Covers a zero width, a size of 64x48, an odd height and a small JPEG. The uncompressed formats
// keep their arithmetic size, 64 * 48 * 3 / 2 = 4608 and 16 * 9 * 2 = 288 bytes, while the JPEG
// case gives 0.
TEST(SyntheticDevices, TypesTheTestCardCannotDrawGiveFlatFramesOfTheirSize) {
  struct Case {
    const char* type;
    size_t bytes;
  } cases[] = {
      {R"({"subtype": "NV12", "width": 0, "height": 16})", 0},
      {R"({"subtype": "NV12", "width": 64, "height": 48})", 64 * 48 * 3 / 2},
      {R"({"subtype": "YUY2", "width": 16, "height": 9})", 16 * 9 * 2},
      {R"({"subtype": "MJPG", "width": 16, "height": 9})", 0},
  };
  for (const Case& c : cases) {
    auto source = OpenOnly(std::string(R"({"devices": [{"interval_ms": 0, "types": [)") + c.type + "]}]}");
    // Reads the stream backend without a source reader, so the sample comes back as a return value
    // and no Recorder is needed. The type is set before the read, as with a reader.
    std::unique_ptr<mf::StreamBackend> stream;
    ASSERT_EQ(source->OpenStream(0, &stream), mf::kOk) << c.type;
    std::vector<std::shared_ptr<mf::MediaType>> types;
    ASSERT_EQ(source->GetNativeTypes(0, &types), mf::kOk);
    ASSERT_EQ(stream->SetType(*types.at(0)), mf::kOk);
    const auto read = stream->Read();
    // Even a frame of zero bytes has to arrive as a sample with a lockable buffer, not as a
    // missing sample.
    ASSERT_TRUE(read.sample) << c.type;
    std::shared_ptr<mf::MediaBuffer> buffer;
    ASSERT_EQ(read.sample->GetBufferByIndex(0, &buffer), mf::kOk);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(buffer->Lock(&data, nullptr, &length), mf::kOk);
    EXPECT_EQ(length, c.bytes) << c.type;
    buffer->Unlock();
  }
}

// A busy device still activates, opens and accepts a type; the failure shows only in the status of
// its reads. Waiting for three callbacks proves that requests go on being answered after a failed
// one.
TEST(SyntheticDevices, BusyDeviceAndReaderFailure) {
  auto busy = OpenOnly(R"({"devices": [{"types": [{"subtype": "MJPG", "width": 128, "height": 16}],
    "busy": true, "interval_ms": 0}]})");
  Recorder rec;
  std::shared_ptr<mf::SourceReader> reader = StartReading(busy, rec);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(WaitFor([&] { return rec.count() >= 3; }));
  reader->Release();
  for (const auto& call : rec.calls()) EXPECT_EQ(call.status, mf::kDeviceInUse);

  auto broken = OpenOnly(R"({"devices": [{"types": [{"subtype": "MJPG", "width": 128, "height": 16}],
    "reader_fails": true}]})");
  std::shared_ptr<mf::SourceReader> none;
  // The source itself activates; it is the creation of the reader that fails, and the output
  // pointer must stay null.
  EXPECT_LT(mf::MFCreateSourceReaderFromMediaSource(broken, &rec, &none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(TestCard, EveryFormatCarriesTheFrameNumber) {
  const uint32_t w = 320, h = 180;
  // The values cover no bits, the lowest bit, a mixed pattern (4660 is 0x1234) and all 16 bits.
  for (uint32_t number : {0u, 1u, 4660u, 65535u}) {
    auto nv12 = mf::testcard::Nv12(w, h, number);
    ASSERT_EQ(nv12.size(), size_t{w} * h * 3 / 2);
    EXPECT_EQ(mf::testcard::ReadNumber(nv12.data(), w, h), number);

    auto yuy2 = mf::testcard::Yuy2(w, h, number);
    ASSERT_EQ(yuy2.size(), size_t{w} * h * 2);
    std::vector<uint8_t> luma(size_t{w} * h);
    // YUY2 stores Y0 U Y1 V, so luma is found in the even bytes: pixels 0, 1 and 2 come from bytes
    // 0, 2 and 4.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = yuy2[2 * i];
    EXPECT_EQ(mf::testcard::ReadNumber(luma.data(), w, h), number);

    auto jpeg = mf::testcard::Mjpeg(w, h, number);
    ASSERT_FALSE(jpeg.empty());
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> gray(size_t{w} * h);
    // Decoding to gray with a pitch of w gives the luma plane without padding. The number has to
    // survive the lossy JPEG coding.
    ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), gray.data(), w, w, h, TJPF_GRAY, 0), 0);
    tjDestroy(tj);
    EXPECT_EQ(mf::testcard::ReadNumber(gray.data(), w, h), number);
  }
  // An evenly gray picture holds no card and must read as -1, which cannot be mistaken for a frame
  // number.
  std::vector<uint8_t> flat(size_t{w} * h, 128);
  EXPECT_EQ(mf::testcard::ReadNumber(flat.data(), w, h), -1);
}

// The luma plane of a sample in any of the three subtypes.
std::vector<uint8_t> Luma(const std::string& subtype, const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h) {
  std::vector<uint8_t> luma(size_t{w} * h);
  // NV12 begins with the whole Y plane, so the first w * h bytes are the luma. The caller must
  // pass a full frame, as the length is not checked here.
  if (subtype == "NV12") std::copy_n(bytes.begin(), luma.size(), luma.begin());
  if (subtype == "YUY2")
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = bytes[2 * i];
  if (subtype == "MJPG") {
    tjhandle tj = tjInitDecompress();
    EXPECT_EQ(tjDecompress2(tj, bytes.data(), bytes.size(), luma.data(), w, w, h, TJPF_GRAY, 0), 0);
    tjDestroy(tj);
  }
  return luma;
}

// A video file of three test cards, numbered 0, 1 and 2, in a folder of the test's own.
class VideoCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id only: tests of this fixture in one process take turns with
    // it, and TearDown removes it between them.
    dir_ = fs::temp_directory_path() / ("mf_video_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    cv::VideoWriter out((dir_ / "cards.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                        cv::Size(320, 180));
    ASSERT_TRUE(out.isOpened());
    for (uint32_t n = 0; n < 3; ++n) {
      auto bgr = mf::testcard::Bgr24(320, 180, n);
      // The Mat only wraps bgr's memory, which lives until write returns. Its constructor takes
      // rows first, hence 180, 320 against the width-first cv::Size above.
      out.write(cv::Mat(180, 320, CV_8UC3, bgr.data()));
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A description beside the video that names it by a relative path.
  std::string Describe(const std::string& subtype, int width, int height, int fps, const std::string& video) {
    const std::string json = R"({"devices": [{"types": [{"subtype": ")" + subtype + R"(", "width": )" +
                             std::to_string(width) + R"(, "height": )" + std::to_string(height) + R"(, "fps": )" +
                             std::to_string(fps) + R"(}], "video": ")" + video + R"("}]})";
    // Each call overwrites the same cameras.json, so a description has to be used before the next
    // one is made.
    const std::string path = (dir_ / "cameras.json").string();
    std::ofstream(path) << json;
    return path;
  }
  std::shared_ptr<mf::MediaSource> Source(const std::string& description) {
    std::vector<std::shared_ptr<mf::Activation>> devices;
    EXPECT_EQ(mf::EnumerateSyntheticDevices(description, &devices), mf::kOk);
    std::shared_ptr<mf::MediaSource> source;
    if (devices.size() == 1) {
      EXPECT_EQ(devices[0]->ActivateObject(&source), mf::kOk);
    }
    return source;
  }
  // Returns the first count callbacks, or fewer when the start fails or the wait runs out; callers
  // therefore check the size before they index.
  std::vector<Recorder::Call> Read(const std::string& description, size_t count) {
    auto source = Source(description);
    Recorder rec;
    std::shared_ptr<mf::SourceReader> reader = StartReading(source, rec);
    if (!reader) return {};
    EXPECT_TRUE(WaitFor([&] { return rec.count() >= count; }));
    reader->Release();
    auto calls = rec.calls();
    // The callbacks keep asking until Release, so more than count may have arrived. Taking the
    // minimum cuts the surplus and never pads with empty calls.
    calls.resize(std::min(calls.size(), count));
    return calls;
  }
  fs::path dir_;
};

// Seven reads of a three-card file must give 0, 1, 2, 0, 1, 2, 0, which crosses the end of the
// file twice.
TEST_F(VideoCamera, PlaysTheFileInALoopInEverySubtypeAtTheTypesFrameRate) {
  for (const std::string subtype : {"NV12", "YUY2", "MJPG"}) {
    SCOPED_TRACE(subtype);
    const auto start = std::chrono::steady_clock::now();
    const auto calls = Read(Describe(subtype, 320, 180, 100, "cards.avi"), 7);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(calls.size(), 7u);
    for (size_t n = 0; n < calls.size(); ++n) {
      ASSERT_TRUE(calls[n].has_sample) << n;
      EXPECT_EQ(mf::testcard::ReadNumber(Luma(subtype, calls[n].bytes, 320, 180).data(), 320, 180),
                static_cast<int64_t>(n % 3))
          << "frame " << n;
      // At 100 fps a frame lasts 10 ms, or 100000 units of 100 ns, so frame 6 is stamped 600000.
      EXPECT_EQ(calls[n].time_100ns, static_cast<int64_t>(n) * 100000) << "frame " << n;
    }
    if (subtype != "MJPG") {
      EXPECT_EQ(calls[0].bytes.size(), subtype == "NV12" ? 320u * 180 * 3 / 2 : 320u * 180 * 2);
    }
    // Frame 6 is not due before six intervals of 10 ms.
    EXPECT_GE(elapsed, 60ms);
  }
}

// Frame numbers and times the sample observer saw.
std::mutex g_observed_mutex;
// Global so that the observer, a lambda without captures, can reach it. It is written and read
// under g_observed_mutex.
std::vector<std::pair<uint64_t, int64_t>> g_observed;

TEST_F(VideoCamera, ScalesToTheTypesSizeTellsTheObserverAndRefusesAMissingFile) {
  mf::SetSyntheticSampleObserver([](uint64_t frame, int64_t ns) {
    std::lock_guard lock(g_observed_mutex);
    g_observed.emplace_back(frame, ns);
  });
  const auto calls = Read(Describe("NV12", 640, 360, 100, "cards.avi"), 2);
  // Cleared only after Read has released its reader, so the observer stays in place for the whole
  // run.
  mf::SetSyntheticSampleObserver(nullptr);
  ASSERT_EQ(calls.size(), 2u);
  {
    std::lock_guard lock(g_observed_mutex);
    // More than two frames may have been observed, because Read trims its result but the reader
    // may have run on.
    ASSERT_GE(g_observed.size(), 2u);
    EXPECT_EQ(g_observed[0].first, 0u);
    EXPECT_EQ(g_observed[1].first, 1u);
    EXPECT_GT(g_observed[1].second, g_observed[0].second);
  }
  EXPECT_EQ(calls[1].bytes.size(), 640u * 360 * 3 / 2);
  // Card 1 has only its last number cell (15) white; at twice the size it covers x 240 to
  // 255 of rows 0 to 15.
  EXPECT_GT(calls[1].bytes[8 * 640 + 15 * 16 + 8], 200);
  EXPECT_LT(calls[1].bytes[8 * 640 + 14 * 16 + 8], 40);

  // A missing video does not disturb enumeration or activation; it surfaces when the reader is
  // created.
  auto missing = Source(Describe("NV12", 320, 180, 30, "no-such.avi"));
  Recorder rec;
  std::shared_ptr<mf::SourceReader> reader;
  EXPECT_LT(mf::MFCreateSourceReaderFromMediaSource(missing, &rec, &reader), 0);
}

TEST(V4l2Devices, EnumeratesCaptureNodesWithWindowsShapedPaths) {
  if (!fs::exists("/dev/video0")) GTEST_SKIP() << "no /dev/video device on this machine";
  std::vector<std::shared_ptr<mf::Activation>> devices;
  ASSERT_EQ(mf::EnumerateV4l2Devices(&devices), mf::kOk);
  for (const auto& d : devices) {
    std::string link;
    ASSERT_EQ(d->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link), mf::kOk);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(link.rfind("\\\\?\\", 0), 0u) << link;
    EXPECT_NE(link.find("#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global"), std::string::npos) << link;
    std::shared_ptr<mf::MediaSource> source;
    // A node that cannot be activated is passed over; the native types are checked only for those
    // that can.
    if (mf::Succeeded(d->ActivateObject(&source))) {
      std::vector<std::shared_ptr<mf::MediaType>> types;
      EXPECT_EQ(source->GetNativeTypes(0, &types), mf::kOk);
    }
  }
}

}  // namespace

namespace {

TEST(V4l2Devices, PathsComeFromTheUsbParentsInSysfs) {
  fs::path root = fs::temp_directory_path() / ("mf_sysfs_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, since existing links would
  // make the set-up below fail.
  fs::remove_all(root);
  const std::string cls =
      AddFakeUsbVideoNode(root, {"pci0000:00/0000:00:14.0/usb1/1-2", "1-2:1.0", "video0", "3E9A", "6d15", "00"});
  fs::path platform = root / "devices/platform/vivid.0";
  fs::create_directories(platform);
  fs::create_directories(root / "class/video4linux/video1");
  // video1 hangs off a platform device and so has no USB parent to take ids from.
  fs::create_directory_symlink(platform, root / "class/video4linux/video1/device");

  // The ids are expected in lower case, 3E9A becoming 3e9a, and interface 1-2:1.0 appears as
  // 1&2&1&0.
  EXPECT_EQ(mf::V4l2DevicePath(cls, "video0"),
            R"(\\?\usb#vid_3e9a&pid_6d15&mi_00#1&2&1&0#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)");
  EXPECT_EQ(mf::V4l2DevicePath(cls, "video1"), R"(\\?\swd#v4l2#video1#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)");
  // video9 was not created in this tree, yet it gets the same fallback form as a node without a
  // USB parent.
  EXPECT_EQ(mf::V4l2DevicePath(cls, "video9"), R"(\\?\swd#v4l2#video9#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)");
  fs::remove_all(root);
}

}  // namespace
