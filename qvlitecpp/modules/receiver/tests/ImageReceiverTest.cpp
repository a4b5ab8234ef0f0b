/*
 * Drives the ring through push and getLatest, mostly with frames filled with one byte value, so a
 * single scan tells whether a frame is whole and which push it came from. Several loops push past
 * the ten slots, so the cursor wraps while an earlier frame is still held. The refusal tests check
 * that a rejected record changes neither the newest frame nor the slot order, and the last test
 * reads from two threads during the pushes.
 */
#include "ImageReceiver.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using qvlite::ImageReceiver;

namespace {

// A packed frame whose every byte is `value`.
struct Frame {
  // Uses 3 bytes per pixel for formats 1 and 2, otherwise 1. The record points into this object's
  // own pixels, so the Frame must outlive the push, and a copied Frame would still point at the
  // pixels of the first.
  Frame(int32_t format, int32_t width, int32_t rows, uint8_t value, int32_t index)
      : pixels(static_cast<size_t>(width) * rows * (format <= 2 ? 3 : 1), value) {
    const int32_t channels = format <= 2 ? 3 : 1;
    record = TrackerImage{0, index, format, width, rows, channels, width * channels, pixels.data()};
  }
  std::vector<uint8_t> pixels;
  TrackerImage record;
};

// Goes through m.ptr(r) for each row, so it does not depend on rows being contiguous. An empty
// matrix has no byte to differ and gives true.
bool allBytes(const cv::Mat& m, uint8_t value) {
  for (int r = 0; r < m.rows; ++r)
    for (size_t c = 0; c < m.cols * m.elemSize(); ++c)
      if (m.ptr(r)[c] != value) return false;
  return true;
}

}  // namespace

TEST(ImageReceiver, EmptyBeforeTheFirstPushThenNewestWins) {
  ImageReceiver receiver;
  // A start value of 99 shows that getLatest really writes 0 before the first push.
  uint64_t index = 99;
  EXPECT_TRUE(receiver.getLatest(index)->empty());
  EXPECT_EQ(0u, index);
  // Twelve pushes wrap the ring: frames 1 to 10 fill slots 0 to 9, and 11 and 12 go into slots 0
  // and 1.
  for (int i = 1; i <= 12; ++i) {
    Frame f(3, 8, 6, static_cast<uint8_t>(i), i);
    ASSERT_TRUE(receiver.push(&f.record));
  }
  const auto newest = receiver.getLatest(index);
  EXPECT_EQ(12u, index);
  EXPECT_TRUE(allBytes(*newest, 12));
  EXPECT_EQ(CV_8UC1, newest->type());
  EXPECT_EQ(6, newest->rows);

  Frame negative_index(1, 4, 4, 1, -1);  // the 32-bit index is kept zero-extended
  ASSERT_TRUE(receiver.push(&negative_index.record));
  receiver.getLatest(index);
  EXPECT_EQ(0xFFFFFFFFu, index);
}

TEST(ImageReceiver, AHeldFrameStaysUnchangedThroughLaterPushes) {
  ImageReceiver receiver;
  Frame first(1, 16, 8, 7, 1);
  ASSERT_TRUE(receiver.push(&first.record));
  uint64_t index = 0;
  // This pointer keeps the matrix alive. The reference below owns nothing and would dangle without
  // it.
  const auto pointer = receiver.getLatest(index);
  const cv::Mat& held = *pointer;
  const uint8_t* held_pixels = held.data;
  // Twenty-five pushes come past the held frame's slot twice. The last one has the value 100 + 24
  // = 124, checked at the end.
  for (int i = 0; i < 25; ++i) {
    Frame later(1, 16, 8, static_cast<uint8_t>(100 + i), 2 + i);
    ASSERT_TRUE(receiver.push(&later.record));
  }
  EXPECT_EQ(held_pixels, held.data);
  EXPECT_TRUE(allBytes(held, 7));
  EXPECT_TRUE(allBytes(*receiver.getLatest(index), 124));
}

TEST(ImageReceiver, UnusableRecordsAreRefusedWithoutTouchingTheRing) {
  ImageReceiver receiver;
  Frame good(1, 4, 4, 5, 1);
  ASSERT_TRUE(receiver.push(&good.record));

  // 64 bytes are enough even for the records that claim huge sizes, since a refused record's
  // pixels are not read.
  std::vector<uint8_t> small(64, 9);
  struct Case {
    const char* what;
    TrackerImage record;
  };
  // The records carry index 2 against 1 for the good frame, so one wrongly accepted would show in
  // the index. The "negative width" row has an area of -4 x -4 = 16, which passes the zero test.
  // 65536 x 65536 is 2^32, which would be 0 in 32 bits. In the last row 1073741823 x 3 =
  // 3221225469 bytes exceeds the stride, which is INT_MAX.
  const Case cases[] = {
      {"null pixels", {0, 2, 1, 4, 4, 3, 12, nullptr}},
      {"zero width", {0, 2, 1, 0, 4, 3, 0, small.data()}},
      {"zero rows", {0, 2, 3, 4, 0, 1, 4, small.data()}},
      {"format 5", {0, 2, 5, 4, 4, 1, 4, small.data()}},
      {"format 0", {0, 2, 0, 4, 4, 1, 4, small.data()}},
      {"negative width", {0, 2, 3, -4, -4, 1, 4, small.data()}},
      {"negative rows", {0, 2, 3, 4, -4, 1, 4, small.data()}},
      {"negative stride", {0, 2, 3, 4, 4, 1, -4, small.data()}},
      {"stride below a row", {0, 2, 1, 4, 4, 3, 11, small.data()}},
      {"rows times stride overflow", {0, 2, 3, 65536, 65536, 1, 65536, small.data()}},
      {"row bytes overflow", {0, 2, 1, INT_MAX / 2, 1, 3, INT_MAX, small.data()}},
  };
  for (const Case& c : cases) EXPECT_FALSE(receiver.push(&c.record)) << c.what;
  EXPECT_FALSE(receiver.push(nullptr));

  uint64_t index = 0;
  EXPECT_TRUE(allBytes(*receiver.getLatest(index), 5));
  EXPECT_EQ(1u, index);
}

TEST(ImageReceiver, ARefusedFormatLeavesTheSlotForTheNextPush) {
  ImageReceiver receiver;
  std::vector<uint8_t> bytes(16, 3);
  TrackerImage bad{0, 1, 5, 4, 4, 1, 4, bytes.data()};
  EXPECT_FALSE(receiver.push(&bad));
  Frame good(3, 4, 4, 8, 2);
  ASSERT_TRUE(receiver.push(&good.record));
  // Nine pushes after the good one bring the cursor back to slot 0.
  for (int i = 0; i < 9; ++i) {
    Frame more(3, 4, 4, 9, 3 + i);
    ASSERT_TRUE(receiver.push(&more.record));
  }
  // Ten accepted pushes fill the ring exactly once: the first slot still holds frame 2
  // only if the refused push took no slot; the eleventh replaces it.
  Frame eleventh(3, 4, 4, 10, 12);
  ASSERT_TRUE(receiver.push(&eleventh.record));
  uint64_t index = 0;
  EXPECT_TRUE(allBytes(*receiver.getLatest(index), 10));
  EXPECT_EQ(12u, index);
}

TEST(ImageReceiver, WiderStridesAreCopiedRowByRowAndTypesSwitchPerSlot) {
  ImageReceiver receiver;
  const int32_t width = 3, rows = 2, stride = 16;
  // A row holds 3 x 3 = 9 picture bytes and 7 of padding. The 0xEE filler would turn up in the
  // result if padding were copied as pixels.
  std::vector<uint8_t> padded(static_cast<size_t>(stride) * rows, 0xEE);
  // Row 0 holds 0 to 8 and row 1 holds 10 to 18, so a shifted or swapped row cannot compare equal.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width * 3; ++c) padded[static_cast<size_t>(r * stride + c)] = static_cast<uint8_t>(r * 10 + c);
  TrackerImage record{0, 1, 2, width, rows, 3, stride, padded.data()};
  ASSERT_TRUE(receiver.push(&record));
  uint64_t index = 0;
  const auto first = receiver.getLatest(index);
  const cv::Mat& bgr = *first;
  ASSERT_EQ(CV_8UC3, bgr.type());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width * 3; ++c) EXPECT_EQ(r * 10 + c, bgr.ptr(r)[c]) << r << "," << c;

  // The first frame went into slot 0, so these ten pushes use slots 1 to 9 and then slot 0 again.
  for (int i = 0; i < 10; ++i) {  // the same slot comes round again as NV12
    Frame nv12(4, 3, 3, 1, 2 + i);
    ASSERT_TRUE(receiver.push(&nv12.record));
  }
  EXPECT_EQ(CV_8UC1, receiver.getLatest(index)->type());
  EXPECT_EQ(CV_8UC3, bgr.type());  // the earlier reader keeps its frame
}

TEST(ImageReceiver, ConcurrentReadersSeeWholeFrames) {
  ImageReceiver receiver;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // Two readers, so that one is often descheduled holding a frame while the ring laps it:
  // the frame must then be freed by its last holder, after that holder's reads.
  auto read = [&] {
    while (!done.load()) {
      uint64_t index = 0;
      const auto frame = receiver.getLatest(index);
      // Until the first push the matrix has no pixels, so data[0] must not be read.
      if (frame->empty()) continue;
      const uint8_t first = frame->data[0];
      // Pixels and index must come from the same push. Both are cut to 8 bits: frame 300 is filled
      // with 44, and index 300 also casts to 44.
      if (!allBytes(*frame, first) || first != static_cast<uint8_t>(index)) ++torn;
    }
  };
  std::thread reader(read), second_reader(read);
  for (int i = 1; i <= 400; ++i) {
    Frame f(3, 32, 24, static_cast<uint8_t>(i), i);
    ASSERT_TRUE(receiver.push(&f.record));
  }
  // Has to come before the joins, because the readers loop until they see it.
  done = true;
  reader.join();
  second_reader.join();
  EXPECT_EQ(0, torn.load());
}
