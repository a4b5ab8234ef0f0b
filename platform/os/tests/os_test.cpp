/*
 * Checks the basic services of os.h: the executable's path, the monotonic clock, one-time
 * initialisation and text conversion. The tests share no fixture or state. The conversion tests
 * spell out expected bytes and units by hand, so a mistake made the same way in both directions
 * would still show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/os/os.h"

namespace vantra::os {
namespace {

TEST(ExecutablePath, NamesThisTestProgram) {
  std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // Tied to the name of the test binary, so renaming that means changing this text.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_os_tests");
}

TEST(MonotonicNs, NeverGoesBack) {
  int64_t a = MonotonicNs();
  int64_t b = MonotonicNs();
  EXPECT_GT(a, 0);
  // Equality is allowed because both calls may fall on the same clock tick.
  EXPECT_GE(b, a);
}

TEST(RunOnce, FailedAttemptIsRetriedAndSuccessIsFinal) {
  OnceFlag flag;
  int calls = 0;
  EXPECT_THROW(RunOnce(flag, [&] {
                 ++calls;
                 throw std::runtime_error("constructor failed");
               }),
               std::runtime_error);
  RunOnce(flag, [&] { ++calls; });
  RunOnce(flag, [&] { ++calls; });
  // The throwing call counts 1 and leaves the flag open, the second counts 1 and closes it, the
  // third does not run: 2 in all.
  EXPECT_EQ(calls, 2);
}

TEST(RunOnce, RacingThreadsInitialiseOnce) {
  OnceFlag flag;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { RunOnce(flag, [&] { calls++; }); });
  // The threads hold references to flag and calls, so they must end before this test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Utf, RoundTripsEveryEncodingLength) {
  const std::string text = "A\xC3\xA9\xE6\x97\xA0\xF0\x9F\x98\x80";  // A, é, 无, U+1F600
  std::u16string wide = Utf8ToUtf16(text);
  // Sequences of 1, 2, 3 and 4 bytes become 1, 1, 1 and 2 units. For the pair, 0x1F600 - 0x10000 =
  // 0xF600; its high ten bits 0x3D give 0xD83D and its low ten 0x200 give 0xDE00.
  EXPECT_EQ(wide, (std::u16string{u'A', 0x00E9, 0x65E0, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Utf, InvalidInputThrowsBadConversion) {
  const std::string bad_utf8[] = {
      "\xFF",              // never a lead byte
      "\xC3",              // cut sequence
      "\xC0\x80",          // overlong NUL
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "ok\x80",            // stray continuation byte
  };
  for (const std::string& s : bad_utf8) {
    try {
      Utf8ToUtf16(s);
      ADD_FAILURE() << "accepted " << testing::PrintToString(s);
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
  // A high surrogate at the end, a low one with no high one before it, and a high one followed by
  // an ordinary unit.
  const std::u16string bad_utf16[] = {{char16_t(0xD800)}, {char16_t(0xDC00), u'a'}, {char16_t(0xD800), u'a'}};
  for (const std::u16string& s : bad_utf16) EXPECT_THROW(Utf16ToUtf8(s), std::range_error);
}

TEST(Utf, WideTextsReplaceWhatIsNoCharacter) {
  // Unlike Utf16ToUtf8, this conversion does not throw: each lone surrogate becomes one U+FFFD and
  // the valid pair one character, so 7 units give 6 characters.
  const std::u16string utf16{u'A', 0x65E0, 0xD83D, 0xDE00, 0xD800, u'b', 0xDC00};
  const std::wstring wide = Utf16ToWide(utf16);
  EXPECT_EQ(wide, (std::wstring{L'A', static_cast<wchar_t>(0x65E0), static_cast<wchar_t>(0x1F600),
                                static_cast<wchar_t>(0xFFFD), L'b', static_cast<wchar_t>(0xFFFD)}));
  // The literal is split around b because b is a hex digit and would otherwise be read as part of
  // the escape before it.
  EXPECT_EQ(WideToUtf8(wide), "A\xE6\x97\xA0\xF0\x9F\x98\x80\xEF\xBF\xBD" "b" "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0x110000)}), "\xEF\xBF\xBD");
}

TEST(Utf, PipeBytesAreLittleEndianUnitsWithANul) {
  EXPECT_EQ(Utf16LeBytes(std::u16string{u'a', 0x65E0, 0xD83D, 0xDE00}),
            (std::vector<uint8_t>{0x61, 0x00, 0xE0, 0x65, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}));
  EXPECT_EQ(Utf16LeBytes(u""), (std::vector<uint8_t>{0x00, 0x00}));
  // Back: up to the first NUL unit or the end, an odd last byte left out.
  const std::vector<uint8_t> bytes = Utf16LeBytes(u"a\u65E0");
  EXPECT_EQ(Utf16LeText(bytes), u"a\u65E0");
  EXPECT_EQ(Utf16LeText(std::vector<uint8_t>{0x61, 0x00, 0x00, 0x00, 0x62, 0x00}), u"a");
  EXPECT_EQ(Utf16LeText(std::vector<uint8_t>{0x61, 0x00, 0x62}), u"a");
  EXPECT_EQ(Utf16LeText({}), u"");
}

TEST(Utf, PrefixNeverSplitsACharacter) {
  const std::string text = "a\xE6\x97\xA0" "b";  // a, 无, b
  EXPECT_EQ(Utf8PrefixBytes(text, 0), 0u);
  EXPECT_EQ(Utf8PrefixBytes(text, 1), 1u);
  // The limit counts characters and the result counts bytes: a and the three-byte character make 1
  // + 3 = 4. A limit past the end gives the whole length, 5.
  EXPECT_EQ(Utf8PrefixBytes(text, 2), 4u);
  EXPECT_EQ(Utf8PrefixBytes(text, 9), 5u);
  EXPECT_EQ(Utf8PrefixBytes("\xFF\xFE", 1), 1u);  // invalid bytes count one each
}

}  // namespace
}  // namespace vantra::os
