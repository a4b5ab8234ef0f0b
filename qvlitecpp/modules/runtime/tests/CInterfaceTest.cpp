// The exported interface as callers see it: only vantraplus.h and the shared library.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigFixture.h"
#include "vantraplus.h"

using vantra_test::ConfigFixture;

namespace {

// Owns the pixels together with a record that points into them. A copy's record would still point
// at the first object's pixels, and resizing `pixels` may move them, after which rgb_buffer must
// be set again.
struct Image {
  // NV12 (format 3) of width x height pixels, or BGR (format 1).
  Image(int32_t format, int32_t width, int32_t height, uint8_t fill = 0) {
    const bool nv12 = format == 3 || format == 4;
    // NV12 stores the chroma rows below the luma rows, so the record's height is the number of
    // rows, not the picture height: a picture of 64 x 48 gives 72 rows of 64 bytes.
    const int32_t rows = nv12 ? height * 3 / 2 : height;
    const int32_t channels = nv12 ? 1 : 3;
    pixels.assign(static_cast<size_t>(width) * rows * channels, fill);
    record = TrackerImage{0, 0, format, width, rows, channels, width * channels, pixels.data()};
  }
  std::vector<uint8_t> pixels;
  TrackerImage record;
};

// The buffer is filled with '#' and holds no zero of its own, so the returned string ends properly
// only if the export terminated it within `size`. For that reason `size` must be at least 1; the
// zero-size call is tested separately.
std::string errorText(int32_t code, uint32_t size = 512) {
  std::vector<char> buf(size + 1, '#');
  HumanTracker_ErrorDetail(code, buf.data(), size);
  return std::string(buf.data());
}

// Sessions recorded in handles_ are released after each test, even when an assertion ended it
// early. That matters because tests in one process share the handle table and some of them expect
// particular numbers.
class CInterface : public testing::Test {
 protected:
  void TearDown() override {
    for (int64_t& h : handles_) HumanTracker_Release(&h);
  }
  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. After
  // a failed Init the recorded handle is -1, which Release accepts without complaint.
  int64_t init(const std::string& path) {
    int64_t h = -1;
    EXPECT_EQ(0, HumanTracker_Init(&h, path.c_str()));
    handles_.push_back(h);
    return h;
  }
  std::vector<int64_t> handles_;
};

}  // namespace

// The expected numbers 0 and 1 hold only if no earlier test left a session open. Both Init forms
// draw from one sequence, as the static session gets the number after the first one.
TEST_F(CInterface, HandlesCountUpAndReleasedOnesComeBack) {
  ConfigFixture cfg("handles");
  const std::string path = cfg.write();
  int64_t h0 = -1, h1 = -1, h2 = -1;
  ASSERT_EQ(0, HumanTracker_Init(&h0, path.c_str()));
  ASSERT_EQ(0, HumanTracker_static_Init(&h1, path.c_str()));
  EXPECT_EQ(0, h0);
  EXPECT_EQ(1, h1);
  EXPECT_EQ(0, HumanTracker_Release(&h0));
  EXPECT_EQ(-1, h0);
  ASSERT_EQ(0, HumanTracker_Init(&h2, path.c_str()));
  EXPECT_EQ(2, h2);  // the count is 1, held by handle 1: the next free number
  Image frame(3, 64, 48, 50);
  // The handle came from the static Init, yet the ordinary Push accepts it.
  EXPECT_EQ(0, HumanTracker_Push(h1, &frame.record));
  EXPECT_EQ(0, HumanTracker_static_Release(&h1));
  EXPECT_EQ(0, HumanTracker_Release(&h2));
  EXPECT_EQ(0, HumanTracker_Release(&h2));  // a second release of the same variable
  EXPECT_EQ(-1, h2);
}

// No session is open here, so each handle is unknown and the calls need neither a configuration
// nor a network. The other arguments are mostly well formed, which leaves the handle as the reason
// for the -1.
TEST_F(CInterface, EveryHandleExportChecksTheHandle) {
  Image image(3, 64, 48);
  HumanTrackerBox* boxes = nullptr;
  BoardCornerPoints* quads = nullptr;
  int32_t count = 0;
  char value[16];
  // The low 32 bits of 1 << 40 are all zero, so an export that cut the handle to 32 bits would
  // look up handle 0 instead.
  for (int64_t h : {int64_t{-1}, int64_t{-7}, int64_t{5}, int64_t{1} << 40}) {
    EXPECT_EQ(-1, HumanTracker_Push(h, &image.record)) << h;
    EXPECT_EQ(-1, HumanTracker_AutoFrame(h, "PEOPLE6VERT", &image.record));
    EXPECT_EQ(-1, HumanTracker_static_AutoFrame(h, "PEOPLE6VERT", &image.record, &boxes, &count, &image.record));
    EXPECT_EQ(-1, HumanTracker_static_Track(h, &image.record, &boxes, &count));
    EXPECT_EQ(-1, HumanTracker_AcquireBoxes(h, &boxes, &count));
    EXPECT_EQ(-1, HumanTracker_GetAttr(h, "QVLITE::hardware", value, sizeof value));
    EXPECT_EQ(-1, HumanTracker_SetAttr(h, "QVLITE::hardware", "CPU"));
    EXPECT_EQ(-1, HumanTracker_Reset(h));
    EXPECT_EQ(-1, HumanTracker_static_GetAttr(h, "QVLITE::hardware", value, sizeof value));
    EXPECT_EQ(-1, HumanTracker_static_SetAttr(h, "QVLITE::hardware", "CPU"));
    EXPECT_EQ(-1, HumanTracker_static_Reset(h));
    EXPECT_EQ(-1, BoardTracker_Push(h, &image.record));
    EXPECT_EQ(-1, BoardTracker_AutoFrame(h, &image.record));
    EXPECT_EQ(-1, BoardTracker_static_AutoFrame(h, &image.record, &image.record));
    EXPECT_EQ(-1, BoardTracker_static_EraseEnhanceWarp(h, &image.record, &image.record));
    EXPECT_EQ(-1, BoardTracker_static_Detect(h, &image.record, &quads, &count));
    EXPECT_EQ(-1, BoardTracker_static_SetWarp(h, &quads, &count, 1, 2, 3, 4));
    EXPECT_EQ(-1, BoardTracker_GetAttr(h, "WHITEBOARD::hardware", value, sizeof value));
    EXPECT_EQ(-1, BoardTracker_SetAttr(h, "WHITEBOARD::hardware", "CPU"));
    EXPECT_EQ(-1, BoardTracker_Reset(h));
    EXPECT_EQ(-1, BoardTracker_static_GetAttr(h, "WHITEBOARD::hardware", value, sizeof value));
    EXPECT_EQ(-1, BoardTracker_static_SetAttr(h, "WHITEBOARD::hardware", "CPU"));
    EXPECT_EQ(-1, BoardTracker_static_Reset(h));
    // Release differs from the other exports: an unknown handle counts as success and the caller's
    // variable becomes -1. It works on a copy so that `h` keeps its value for the second call.
    int64_t released = h;
    EXPECT_EQ(0, HumanTracker_Release(&released));
    EXPECT_EQ(-1, released);
    released = h;
    EXPECT_EQ(0, BoardTracker_static_Release(&released));
    EXPECT_EQ(-1, released);
  }
}

TEST_F(CInterface, ErrorDetailTexts) {
  EXPECT_EQ("", errorText(0));
  EXPECT_EQ("Unknown error", errorText(-42));
  // Eight bytes hold seven characters and the terminator, so the space after "Invalid" is lost as
  // well.
  EXPECT_EQ("Invalid", errorText(-1, 8));
  EXPECT_EQ("", errorText(-1, 1));
  EXPECT_EQ("Push image failed", errorText(-17));
  EXPECT_EQ("An unexpected exception occurred", errorText(-99));
  // A positive code asks for the whole table, which is why 1 here and 7 below give the same
  // listing. The 4096 bytes leave room for all of it.
  const std::string listing = errorText(1, 4096);
  EXPECT_EQ(0u, listing.find("-108: Invalid attribute value for board tracking\n"
                             "-107: Invalid attribute key for board tracking\n"));
  // These two lines are neighbours because the table has no code between -99 and -17.
  EXPECT_NE(std::string::npos, listing.find("\n-99: An unexpected exception occurred\n-17: Push image failed\n"));
  // The line for 0 must be the very end of the listing: its position equals the total length minus
  // its own length.
  EXPECT_EQ(listing.size() - std::strlen("0: No error occurred\n"), listing.rfind("0: No error occurred\n"));
  // One line per code: 18 for 0 to -17, one for -99 and 8 for -101 to -108. Adding a status code
  // changes this number.
  EXPECT_EQ(27, std::count(listing.begin(), listing.end(), '\n'));
  EXPECT_EQ(listing.substr(0, 99), errorText(7, 100));  // cut to size - 1

  // With a size of 0 or a null buffer nothing may be written, so the text stays "abc".
  char untouched[4] = {'a', 'b', 'c', 0};
  HumanTracker_ErrorDetail(-1, untouched, 0);
  HumanTracker_ErrorDetail(-1, nullptr, 16);
  EXPECT_STREQ("abc", untouched);

  EXPECT_STREQ("1.0.4.0", HumanTracker_Version());
  // Compares the two pointers, not the characters: both exports must return the same string
  // object.
  EXPECT_EQ(HumanTracker_Version(), BoardTracker_Version());
  std::vector<char> board(64);
  BoardTracker_ErrorDetail(-103, board.data(), 64);
  EXPECT_STREQ("Board tracking image is empty", board.data());
}

// Covers failures at different depths of the set-up, through both Init forms. Each must return its
// own code, put -1 in the handle and remove the record it had allocated.
TEST_F(CInterface, InitFailuresReturnTheirCodeAndLeaveNoSession) {
  ConfigFixture cfg("init_codes");
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(ConfigFixture&)> change;
  };
  // Each entry breaks one setting of a working configuration. 4294967296 is 2 to the power of 32,
  // so a plain cut to 32 bits would turn it into 0 instead of an error.
  const Case cases[] = {
      {"missing model", -5, [](ConfigFixture& c) { c.qvlite()["head_detector_model_name"] = "absent.onnx"; }},
      {"speaker method", -7, [](ConfigFixture& c) { c.qvlite()["speaker_method"] = "AUTO"; }},
      {"missing required key", -99, [](ConfigFixture& c) { c.qvlite().erase("draw_trackroi"); }},
      {"mistyped key", -99, [](ConfigFixture& c) { c.qvlite()["model_dir"] = 3; }},
      {"file names not an array", -99, [](ConfigFixture& c) { c.qvlite()["video_logging_fnames"] = "x"; }},
      {"no QVLITE section", -99, [](ConfigFixture& c) { c.root().erase("QVLITE"); }},
      // Numbers no int holds are refused, never converted.
      {"huge float flag", -99, [](ConfigFixture& c) { c.qvlite()["input_rgb_img"] = -1e300; }},
      {"huge float drawing", -99, [](ConfigFixture& c) { c.qvlite()["draw_trackroi"] = 1e300; }},
      {"integer beyond int", -99, [](ConfigFixture& c) { c.qvlite()["head_detection_fps"] = 4294967296LL; }},
      {"huge output size", -99, [](ConfigFixture& c) { c.qvlite()["autoframe_output_resolution"] = {1e300, 720}; }},
      {"huge video size", -99, [](ConfigFixture& c) { c.qvlite()["video_logging_resolution"] = {640, -1e300}; }},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps one change from carrying over into the next.
    ConfigFixture changed("init_case");
    c.change(changed);
    // Starts at 42 so that the -1 checked afterwards must have been written by the failed Init.
    int64_t h = 42;
    EXPECT_EQ(c.code, HumanTracker_Init(&h, changed.write().c_str())) << c.what;
    EXPECT_EQ(-1, h) << c.what;
    h = 42;
    EXPECT_EQ(c.code, HumanTracker_static_Init(&h, changed.write().c_str())) << c.what;
    EXPECT_EQ(-1, h) << c.what;
  }
  int64_t h = 42;
  EXPECT_EQ(-3, HumanTracker_Init(&h, "runtime_test_data/absent/config.json"));
  EXPECT_EQ(-1, h);
  EXPECT_EQ(-3, HumanTracker_Init(&h, nullptr));
  // A file that exists but breaks off in the middle of the JSON gives -99, unlike the absent file
  // and the null path above, which give -3.
  EXPECT_EQ(-99, HumanTracker_Init(&h, cfg.writeText("broken.json", "{\"QVLITE\": ").c_str()));
  EXPECT_EQ(-1, h);
  // Nothing was left behind: the next session is handle 0 again.
  EXPECT_EQ(0, init(cfg.write()));
}

TEST_F(CInterface, BoardTrackerInitReportsTheStageCreationFailure) {
  ConfigFixture cfg("board");
  // Files that exist but are no board or segmentation networks.
  const auto exe_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  cfg.root()["WHITEBOARD"] = {{"model_dir", std::filesystem::relative(cfg.folder() / "models", exe_dir).string()},
                              {"wbd_model_path", "head_detector.onnx"},
                              {"seg_model_path", "head_detector.onnx"},
                              {"hardware", "CPU"},
                              {"transparency", 0.5}};
  // A real model file stands in for both networks, so the codes for missing files, -101 and -102,
  // do not apply and the failure surfaces as -104. The handle starts at 3 to show that it is
  // overwritten.
  int64_t h = 3;
  EXPECT_EQ(-104, BoardTracker_Init(&h, cfg.write().c_str()));
  EXPECT_EQ(-1, h);
  EXPECT_EQ(-3, BoardTracker_static_Init(&h, "runtime_test_data/absent.json"));
  EXPECT_EQ(-1, h);
}

TEST_F(CInterface, PushRefusesUnusableRecords) {
  ConfigFixture cfg("push");
  const int64_t h = init(cfg.write());
  std::vector<uint8_t> bytes(1024, 1);
  // Each record has one flaw: no pixels, zero width, an unknown format, a negative width, height
  // or stride, a stride shorter than a row, and last 65536 rows of 65536 bytes, which is more than
  // an int32 counts. Push answers all of them with -17, whereas AutoFrame tells an empty image
  // (-8) from an unsupported type (-9).
  const TrackerImage refused[] = {
      {0, 1, 3, 16, 24, 1, 16, nullptr},
      {0, 1, 3, 0, 24, 1, 16, bytes.data()},
      {0, 1, 5, 16, 24, 1, 16, bytes.data()},
      {0, 1, 3, -16, 24, 1, 16, bytes.data()},
      {0, 1, 3, 16, -24, 1, 16, bytes.data()},
      {0, 1, 3, 16, 24, 1, -16, bytes.data()},
      {0, 1, 1, 16, 8, 3, 16, bytes.data()},  // stride below a row of 48 bytes
      {0, 1, 3, 1 << 16, 1 << 16, 1, 1 << 16, bytes.data()},
  };
  for (const TrackerImage& r : refused) EXPECT_EQ(-17, HumanTracker_Push(h, &r)) << r.width << "x" << r.height;
  EXPECT_EQ(-17, HumanTracker_Push(h, nullptr));
  HumanTrackerBox* boxes = nullptr;
  // Any value other than 0 would do: the check below shows that a refused frame leaves the
  // caller's count alone.
  int32_t count = 5;
  EXPECT_EQ(-17, HumanTracker_static_Track(h, nullptr, &boxes, &count));
  EXPECT_EQ(5, count);
}

TEST_F(CInterface, AutoFrameStatusCodes) {
  ConfigFixture cfg("autoframe");
  const int64_t h = init(cfg.write());
  // The fill 0xAB marks the output, so the test can tell an untouched buffer from one that was
  // cleared or rendered.
  Image out(3, 64, 48, 0xAB);
  EXPECT_EQ(-8, HumanTracker_AutoFrame(h, "PEOPLE6VERT", &out.record));  // nothing pushed yet
  Image frame(3, 128, 96, 80);
  frame.record.frame_index = 41;
  ASSERT_EQ(0, HumanTracker_Push(h, &frame.record));

  // The method name follows the same text rules as attribute keys: null, a byte above ASCII, and
  // 1025 characters, one more than the limit, are each refused.
  EXPECT_EQ(-11, HumanTracker_AutoFrame(h, nullptr, &out.record));
  EXPECT_EQ(-11, HumanTracker_AutoFrame(h, "PEOPLE\x80", &out.record));
  EXPECT_EQ(-11, HumanTracker_AutoFrame(h, std::string(1025, 'A').c_str(), &out.record));
  EXPECT_EQ(-8, HumanTracker_AutoFrame(h, "PEOPLE6VERT", nullptr));
  // Copies the good record and spoils a single field, so that field alone explains the code.
  TrackerImage no_pixels = out.record;
  no_pixels.rgb_buffer = nullptr;
  EXPECT_EQ(-8, HumanTracker_AutoFrame(h, "PEOPLE6VERT", &no_pixels));
  TrackerImage format5 = out.record;
  format5.format = 5;
  EXPECT_EQ(-9, HumanTracker_AutoFrame(h, "PEOPLE6VERT", &format5));
  EXPECT_EQ(0xAB, out.pixels[0]);  // untouched

  Image bad_rows(3, 64, 48, 0xAB);
  // 73 rows cannot be split into two thirds luma and one third chroma, whereas the 72 before
  // could.
  bad_rows.record.height += 1;  // rows not a multiple of 3: no picture height fits
  // Adds the 64 bytes of the extra row so that the record describes memory that exists. The resize
  // may move the pixels, hence the new pointer on the next line.
  bad_rows.pixels.resize(bad_rows.pixels.size() + 64, 0xAB);
  bad_rows.record.rgb_buffer = bad_rows.pixels.data();
  EXPECT_EQ(-10, HumanTracker_AutoFrame(h, "PEOPLE6VERT", &bad_rows.record));
  // Unlike the refusals above, which leave the output alone, a failed render clears the whole
  // buffer, including the added row.
  EXPECT_EQ(std::vector<uint8_t>(bad_rows.pixels.size(), 0), bad_rows.pixels);  // cleared

  ASSERT_EQ(0, HumanTracker_AutoFrame(h, "PEOPLE6VERT", &out.record));
  // The index set on the pushed frame travels with it to the output record.
  EXPECT_EQ(41, out.record.frame_index);
  // The frame is filled evenly with 80, so this holds whichever part of it the framing picks.
  EXPECT_EQ(80, out.pixels[0]);
}

TEST_F(CInterface, StaticAutoFrameStatusCodes) {
  ConfigFixture cfg("static_autoframe");
  int64_t h = -1;
  ASSERT_EQ(0, HumanTracker_static_Init(&h, cfg.write().c_str()));
  handles_.push_back(h);
  // Input and output share the BGR format; nv12_out exists only for the mismatch case below, where
  // each format is valid by itself.
  Image in(1, 64, 48, 90), out(1, 32, 24, 0), nv12_out(3, 32, 24, 0);
  HumanTrackerBox box{};
  box.track_id = 7;
  box.left = 4;
  box.top = 4;
  box.width = 10;
  box.height = 12;
  box.track_score = 0.9f;
  HumanTrackerBox* boxes = &box;
  int32_t count = 1;
  EXPECT_EQ(-9, HumanTracker_static_AutoFrame(h, "RESIZE", &in.record, &boxes, &count, &nv12_out.record));
  EXPECT_EQ(-8, HumanTracker_static_AutoFrame(h, "RESIZE", nullptr, &boxes, &count, &out.record));
  EXPECT_EQ(-8, HumanTracker_static_AutoFrame(h, "RESIZE", &in.record, &boxes, &count, nullptr));
  // A control character is ASCII but neither printable nor white space, so the name is refused.
  EXPECT_EQ(-11, HumanTracker_static_AutoFrame(h, "\x01", &in.record, &boxes, &count, &out.record));
  TrackerImage in5 = in.record, out5 = out.record;
  // Both records get the same format, so the -9 comes from the unsupported format and not from a
  // difference between the two.
  in5.format = out5.format = 5;
  EXPECT_EQ(-9, HumanTracker_static_AutoFrame(h, "RESIZE", &in5, &boxes, &count, &out5));
  EXPECT_EQ(0, HumanTracker_static_AutoFrame(h, "RESIZE", &in.record, &boxes, &count, &out.record));
  EXPECT_EQ(90, out.pixels[0]);
  EXPECT_EQ(0, out.record.frame_index);  // not written by the static form
  // An empty box list is valid input and still renders.
  count = 0;
  EXPECT_EQ(0, HumanTracker_static_AutoFrame(h, "RESIZE", &in.record, &boxes, &count, &out.record));
  EXPECT_EQ(7, box.track_id);  // the caller's boxes are not changed
}

TEST_F(CInterface, TrackingWithoutTracksReportsNone) {
  ConfigFixture cfg("boxes");
  int64_t h = -1;
  ASSERT_EQ(0, HumanTracker_static_Init(&h, cfg.write().c_str()));
  handles_.push_back(h);
  // An address that is only compared and must not be followed. It shows whether the export wrote
  // to the pointer at all.
  auto* sentinel = reinterpret_cast<HumanTrackerBox*>(0x10);
  HumanTrackerBox* boxes = sentinel;
  int32_t count = 9;
  EXPECT_EQ(0, HumanTracker_AcquireBoxes(h, &boxes, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(sentinel, boxes);  // not written when there are no tracks
  Image frame(3, 64, 48, 10);
  // Set back to 9 so that the 0 checked below must come from this call.
  count = 9;
  EXPECT_EQ(0, HumanTracker_static_Track(h, &frame.record, &boxes, &count));
  EXPECT_EQ(0, count);
  // The marker address was not allocated by the library, so it must be replaced before the pointer
  // goes to FreeBoxes.
  boxes = nullptr;
  EXPECT_EQ(0, HumanTracker_FreeBoxes(&boxes, &count));
  EXPECT_EQ(0, HumanTracker_FreeBoxes(nullptr, nullptr));
  EXPECT_EQ(0, BoardTracker_FreeConerPoints(nullptr, &count));
  EXPECT_EQ(0, HumanTracker_Reset(h));
}

TEST_F(CInterface, AttributeStatusCodes) {
  ConfigFixture cfg("attributes");
  const int64_t h = init(cfg.write());
  char value[64];
  struct Set {
    const char* key;
    const char* value;
    int32_t code;
  };
  // The entries run in order on one session, and the reads below expect the last value that was
  // accepted. Text that is no JSON array gives -13, an array that is no usable size gives -12.
  // Entries with percent signs would disturb the log if a key or value were used as the format
  // string.
  const Set sets[] = {
      {"QVLITE::input_rgb_img", "0", 0},
      {"QVLITE::camera_input_resolution", "[1920,1080]", 0},
      {"QVLITE::camera_input_resolution", "1920x1080", -13},
      {"QVLITE::camera_input_resolution", "{\"w\":1}", -13},
      {"QVLITE::autoframe_output_resolution", "[1280,720]", 0},
      {"QVLITE::autoframe_output_resolution", "[]", -12},
      {"QVLITE::autoframe_output_resolution", "[1280]", -12},
      {"QVLITE::autoframe_output_resolution", "[0,0]", -12},
      {"QVLITE::autoframe_output_resolution", "[-1,720]", -12},
      {"QVLITE::autoframe_output_resolution", "[99999,99999]", -12},
      {"QVLITE::autoframe_output_resolution", "[1281,720]", -12},
      {"QVLITE::autoframe_output_resolution", "[1e300,720]", -12},
      {"QVLITE::camera_input_resolution", "[-1e300,-1e300]", -12},
      {"QVLITE::head_detection_fps", "15", 0},
      {"QVLITE::head_detection_fps", "fast", -13},
      {"QVLITE::draw_trackroi", "0", 0},
      {"QVLITE::hardware", "CPU", 0},
      {"QVLITE::nope", "1", -11},
      {"QVLITE::%s%n%s", "1", -11},
      {"QVLITE::hardware", "%s%s%s%n", -16},  // no such device: every network stays
      {"QVLITE::logfilename", "%s%s%s%n", 0},
      {"QVLITE::hardware", "caf\xC3\xA9", -12},
      {"QVLITE::hardware", nullptr, -12},
      {nullptr, "1", -11},
      {"AutoFrame::PEOPLE6VERT", "1", -11},
  };
  for (const Set& s : sets)
    EXPECT_EQ(s.code, HumanTracker_SetAttr(h, s.key, s.value))
        << (s.key ? s.key : "(null)") << " = " << (s.value ? s.value : "(null)");

  // Two later sets of this key failed, so the first accepted value must still be there, in compact
  // form without spaces.
  EXPECT_EQ(0, HumanTracker_GetAttr(h, "QVLITE::camera_input_resolution", value, sizeof value));
  EXPECT_STREQ("[1920,1080]", value);
  EXPECT_EQ(0, HumanTracker_GetAttr(h, "QVLITE::autoframe_output_resolution", value, sizeof value));
  EXPECT_STREQ("[1280,720]", value);
  EXPECT_EQ(0, HumanTracker_GetAttr(h, "QVLITE::input_rgb_img", value, sizeof value));
  EXPECT_STREQ("0", value);
  EXPECT_EQ(0, HumanTracker_GetAttr(h, "QVLITE::hardware", value, sizeof value));
  EXPECT_STREQ("CPU", value);
  EXPECT_EQ(0, HumanTracker_GetAttr(h, "QVLITE::logfilename", value, sizeof value));
  EXPECT_STREQ("%s%s%s%n", value);
  // The setting exists but is stored as a JSON number. Only strings and arrays can be returned as
  // text, so this ends as an exception and not as an unknown key.
  EXPECT_EQ(-99, HumanTracker_GetAttr(h, "QVLITE::video_logging_fps", value, sizeof value));  // a number
  EXPECT_EQ(-11, HumanTracker_GetAttr(h, "QVLITE::nope", value, sizeof value));
  EXPECT_EQ(-11, HumanTracker_GetAttr(h, std::string(1025, 'k').c_str(), value, sizeof value));
  // The prefix has 8 characters, so this key is exactly 1024 long. It passes the length check and
  // is refused only because the configuration does not have it, unlike the 1025 characters above.
  EXPECT_EQ(-11, HumanTracker_GetAttr(h, ("QVLITE::" + std::string(1016, 'k')).c_str(), value, sizeof value));
  // Three parts follow the prefix where exactly two are required.
  EXPECT_EQ(-11, HumanTracker_GetAttr(h, "AutoFrame::a::b::c", value, sizeof value));

  // Buffer rule: length + 1 bytes fit, length bytes do not and leave the buffer alone.
  char exact[9] = "########";
  EXPECT_EQ(0, HumanTracker_GetAttr(h, "QVLITE::logfilename", exact, 9));
  EXPECT_STREQ("%s%s%s%n", exact);
  char short_buf[8] = {'#', '#', '#', '#', '#', '#', '#', '\0'};
  EXPECT_EQ(-15, HumanTracker_GetAttr(h, "QVLITE::logfilename", short_buf, 8));
  EXPECT_STREQ("#######", short_buf);

  // A refused output size left the render stage as it was: 1280 x 720 renders.
  Image frame(3, 64, 48, 30);
  ASSERT_EQ(0, HumanTracker_Push(h, &frame.record));
  // An NV12 picture of 1280 x 720 has 1080 rows, which is what Image puts in the record.
  Image out(3, 1280, 720);
  EXPECT_EQ(0, HumanTracker_AutoFrame(h, "RESIZE", &out.record));
}

TEST_F(CInterface, SetAttrEchoesOnlyItsConsoleLinesAndNamesConversionErrors) {
  ConfigFixture cfg("set_texts");
  const int64_t h = init(cfg.write());
  // Capturing starts after init, so the output holds only what the three calls below print.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, HumanTracker_SetAttr(h, "QVLITE::draw_trackroi", "1"));
  EXPECT_EQ(-13, HumanTracker_SetAttr(h, "QVLITE::head_detection_fps", "fast"));
  // Eleven digits can fit a 64-bit long but not an int, so this reaches the range error, while
  // "fast" has no digits and reaches the other one.
  EXPECT_EQ(-13, HumanTracker_SetAttr(h, "QVLITE::input_rgb_img", "99999999999"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("HumanTracker_SetAttr: setNode (key=\"QVLITE::draw_trackroi\")")) << out;
  // This line is logged with the first flag false, the setNode line above with true; only the
  // latter may reach the console.
  EXPECT_EQ(std::string::npos, out.find("setNode done")) << out;
  EXPECT_NE(std::string::npos, out.find("HumanTracker_SetAttr error: invalid stoi argument")) << out;
  EXPECT_NE(std::string::npos, out.find("HumanTracker_SetAttr error: stoi argument out of range")) << out;
}
