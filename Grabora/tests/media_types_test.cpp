/*
 * Checks how media type attributes become text, how that text is parsed back into numbers, and how
 * collections of media types are filtered and sorted. The first tests build attributes in memory
 * and read them through ReadMediaTypeItem or FillMediaTypeItems. The parse test sets an item's key
 * and text by hand, so it does not depend on the reading side. The collection test goes through
 * FillMediaTypeItems again and identifies the surviving types by the index they were given when
 * built.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "Grabora/MediaTypes.h"

namespace {

// Lays the six fields out at byte offsets 0, 2, 4, 6, 8 and 12, in the host's byte order. Each
// offset is a 16-bit fraction followed by its signed whole part, so fx = 32768 with vx = 2 stands
// for 2 + 32768/65536 = 2.5.
std::vector<uint8_t> Aperture(uint16_t fx, int16_t vx, uint16_t fy, int16_t vy, int32_t cx, int32_t cy) {
  std::vector<uint8_t> b(16);
  std::memcpy(&b[0], &fx, 2);
  std::memcpy(&b[2], &vx, 2);
  std::memcpy(&b[4], &fy, 2);
  std::memcpy(&b[6], &vy, 2);
  std::memcpy(&b[8], &cx, 4);
  std::memcpy(&b[12], &cy, 4);
  return b;
}

TEST(GuidNames, KnowsTheTableAndFallsBackToTheRegistryForm) {
  // The exact count is pinned, so adding or removing a table entry has to change this number too.
  EXPECT_EQ(GuidNameTableSize(), 144u);
  EXPECT_EQ(GuidName(mf::MF_MT_FRAME_SIZE), L"MF_MT_FRAME_SIZE");
  EXPECT_EQ(GuidName(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_CATEGORY),
            L"MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_CATEGORY");
  EXPECT_EQ(GuidName(mf::MFMediaType_Video), L"MFMediaType_Video");
  EXPECT_EQ(GuidName(mf::MFVideoFormat_NV12), L"MFVideoFormat_NV12");
  EXPECT_EQ(GuidName(mf::MFVideoFormat_RGB24), L"MFVideoFormat_RGB24");
  EXPECT_EQ(GuidName(mf::MFAudioFormat_Dolby_AC3_SPDIF), L"MFAudioFormat_Dolby_AC3_SPDIF");
  // A GUID the table does not hold; its text must be braced, upper-case and zero-padded, as the
  // 0x00 bytes show.
  mf::GUID other{0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
  EXPECT_EQ(GuidName(other), L"{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
}

// The key decides first: a 64-bit value under a size, rate or aspect key prints as two halves,
// while the same width under MF_MT_AVG_BITRATE gives only a placeholder. The halves print as
// signed numbers, so 0xFFFFFFFF comes out as -1.
TEST(MediaTypeItems, ValueTextFollowsTheAttributeThenTheValueType) {
  // With a key that has no rule of its own, the text can only come from the type of the value.
  const mf::GUID unknown_key = mf::NamedGuid("some vendor key");
  struct Case {
    mf::GUID key;
    mf::PropValue value;
    std::wstring text;
  } cases[] = {
      {mf::MF_MT_FRAME_SIZE, mf::Pack2(1920, 1080), L"1920x1080"},
      {mf::MF_MT_FRAME_RATE, mf::Pack2(30, 1), L"30x1"},
      {mf::MF_MT_FRAME_RATE_RANGE_MAX, mf::Pack2(60, 1), L"60x1"},
      {mf::MF_MT_FRAME_RATE_RANGE_MIN, mf::Pack2(15, 2), L"15x2"},
      {mf::MF_MT_PIXEL_ASPECT_RATIO, mf::Pack2(4, 3), L"4x3"},
      {mf::MF_MT_FRAME_SIZE, mf::Pack2(0xFFFFFFFFu, 5), L"-1x5"},
      {mf::MF_MT_GEOMETRIC_APERTURE, mf::Blob{Aperture(32768, 2, 0, -1, 1920, 1080)},
       L"(2.500000,-1.000000) (1920,1080)"},
      {mf::MF_MT_DEFAULT_STRIDE, uint32_t{3840}, L"3840"},
      {mf::MF_MT_AVG_BITRATE, uint64_t{123}, L"<ULARGE_INTEGER>"},
      {mf::MF_MT_VIDEO_LIGHTING, 29.97, L"29.970000"},
      {mf::MF_MT_SUBTYPE, mf::MFVideoFormat_MJPG, L"MFVideoFormat_MJPG"},
      {unknown_key, mf::MFMediaType_Video, L"MFMediaType_Video"},
      {mf::MF_MT_MPEG4_SAMPLE_DESCRIPTION, std::string("Kamera \xC3\xBC"), L"Kamera \u00FC"},
      {mf::MF_MT_USER_DATA, mf::Blob{{1, 2, 3}}, L"<<byte array>>"},
      {mf::MF_MT_WRAPPED_TYPE, mf::Unknown{}, L"IUnknown"},
      {mf::MF_MT_PALETTE, mf::Empty{}, L"Unexpected attribute type"},
  };
  for (const Case& c : cases) {
    mf::MediaType type;
    type.SetItem(c.key, c.value);
    CameraDeviceMediaTypeItem item;
    ASSERT_EQ(ReadMediaTypeItem(type, 0, &item), mf::kOk) << c.text;
    EXPECT_EQ(item.value_text, c.text);
    EXPECT_EQ(item.guid_name, GuidName(c.key));
    // Reading fills in the texts only; Parse is a separate step that the caller has to take.
    EXPECT_FALSE(item.parsed);
  }
}

// The blob has 15 bytes, one fewer than an aperture needs. Filling stops there and reports false,
// yet the subtype read before it stays in the map, while the valid frame size after it is never
// reached.
TEST(MediaTypeItems, ShortApertureEndsTheFillingOfItsType) {
  mf::MediaType type;
  type.SetItem(mf::MF_MT_SUBTYPE, mf::MFVideoFormat_NV12);
  type.SetItem(mf::MF_MT_MINIMUM_DISPLAY_APERTURE, mf::Blob{std::vector<uint8_t>(15)});
  type.SetItem(mf::MF_MT_FRAME_SIZE, mf::Pack2(640, 360));
  MediaTypeItemMap items;
  EXPECT_FALSE(FillMediaTypeItems(type, &items));
  EXPECT_EQ(items.size(), 1u);
  EXPECT_TRUE(items.count(mf::MF_MT_SUBTYPE));

  CameraDeviceMediaTypeItem item;
  // Index 7 lies past the three attributes; besides the negative result, the item must carry
  // placeholder texts.
  EXPECT_LT(ReadMediaTypeItem(type, 7, &item), 0);
  EXPECT_EQ(item.guid_name, L"invalid GUID name");
  EXPECT_EQ(item.value_text, L"invalid value");
}

// Sizes and ratios are split at the 'x' and read as signed numbers, so "-1" is stored as
// 0xFFFFFFFF. A rate keeps only the number before the 'x', in its own field. Text without an 'x'
// leaves the item unparsed without an exception, whereas a part that is no number, or too large,
// throws. 4294967296 is 2^32, one more than 32 bits hold, and must be refused even where unsigned
// long has 64 bits.
TEST(MediaTypeItems, ParseRules) {
  struct Case {
    mf::GUID key;
    std::wstring text;
    bool parsed;
    uint32_t first, second;
    uint64_t rate;
    const char* error;  // expected exception text, or nullptr
  } cases[] = {
      {mf::MF_MT_FRAME_SIZE, L"1920x1080", true, 1920, 1080, 0, nullptr},
      {mf::MF_MT_FRAME_SIZE, L"-1x5", true, 0xFFFFFFFFu, 5, 0, nullptr},
      {mf::MF_MT_PIXEL_ASPECT_RATIO, L"4x3", true, 4, 3, 0, nullptr},
      {mf::MF_MT_FRAME_SIZE, L"1920", false, 0, 0, 0, nullptr},
      {mf::MF_MT_FRAME_SIZE, L"", false, 0, 0, 0, nullptr},
      {mf::MF_MT_FRAME_SIZE, L"wide x high", false, 0, 0, 0, "invalid stoi argument"},
      {mf::MF_MT_FRAME_SIZE, L"99999999999x1", false, 0, 0, 0, "stoi argument out of range"},
      {mf::MF_MT_FRAME_RATE, L"30x1", true, 0, 0, 30, nullptr},
      {mf::MF_MT_FRAME_RATE, L"x1", false, 0, 0, 0, "invalid stoul argument"},
      {mf::MF_MT_DEFAULT_STRIDE, L"3840", true, 3840, 0, 0, nullptr},
      {mf::MF_MT_DEFAULT_STRIDE, L"4294967296", false, 0, 0, 0, "stoul argument out of range"},
      {mf::MF_MT_SUBTYPE, L"MFVideoFormat_NV12", true, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    CameraDeviceMediaTypeItem item;
    item.guid = c.key;
    item.value_text = c.text;
    if (c.error) {
      try {
        item.Parse();
        // Records a failure without throwing, so the catch below cannot swallow it.
        ADD_FAILURE() << "no exception";
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      // An exception must not leave the item marked as parsed.
      EXPECT_FALSE(item.parsed);
      continue;
    }
    item.Parse();
    EXPECT_EQ(item.parsed, c.parsed);
    EXPECT_EQ(item.first, c.first);
    EXPECT_EQ(item.second, c.second);
    EXPECT_EQ(item.rate, c.rate);
  }
}

std::shared_ptr<CameraDeviceMediaTypeCollection> Collection(
    const std::vector<std::tuple<mf::GUID, mf::GUID, uint32_t, uint32_t>>& types) {
  auto c = std::make_shared<CameraDeviceMediaTypeCollection>();
  uint32_t index = 0;
  for (const auto& [major, sub, w, h] : types) {
    auto type = mf::MediaType::Video(sub, w, h, 30);
    // Set after Video() so that it decides the major type; this is how an audio entry can carry a
    // video subtype.
    type->SetItem(mf::MF_MT_MAJOR_TYPE, major);
    auto t = std::make_shared<CameraDeviceMediaType>();
    t->index = index++;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(FillMediaTypeItems(*type, &t->items));
    c->types.push_back(t);
  }
  return c;
}

std::vector<uint32_t> Indexes(const CameraDeviceMediaTypeCollection& c) {
  std::vector<uint32_t> out;
  for (const auto& t : c.types) out.push_back(t->index);
  return out;
}

TEST(MediaTypeCollection, FiltersKeepOrderAndSizesSortDescendingWithoutDuplicates) {
  const auto V = mf::MFMediaType_Video, A = mf::MFMediaType_Audio;
  auto all = Collection({{V, mf::MFVideoFormat_MJPG, 1280, 720},
                         {V, mf::MFVideoFormat_NV12, 1920, 1080},
                         {A, mf::MFVideoFormat_MJPG, 1920, 1080},
                         {V, mf::MFVideoFormat_MJPG, 640, 480},
                         {V, mf::MFVideoFormat_MJPG, 1920, 1200},
                         {V, mf::MFVideoFormat_MJPG, 1280, 720},
                         {V, mf::MFVideoFormat_MJPG, 1920, 1080}});
  EXPECT_EQ(Indexes(*all->FilterByMajorType(V)), (std::vector<uint32_t>{0, 1, 3, 4, 5, 6}));
  EXPECT_EQ(Indexes(*all->FilterBySubtype(mf::MFVideoFormat_NV12)), (std::vector<uint32_t>{1}));
  EXPECT_EQ(Indexes(*all->FilterByFrameSize(1280, 720)), (std::vector<uint32_t>{0, 5}));
  // Drops 3 (640x480, 4:3) and 4 (1920x1200, 16:10). The audio entry 2 stays, since this filter
  // looks at the shape alone.
  EXPECT_EQ(Indexes(*all->FilterBy16x9()), (std::vector<uint32_t>{0, 1, 2, 5, 6}));
  EXPECT_TRUE(all->FilterBySubtype(mf::MFVideoFormat_YUY2)->FilterBy16x9()->types.empty());

  auto mjpeg = all->FilterByMajorType(V)->FilterBySubtype(mf::MFVideoFormat_MJPG);
  using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
  // Equal widths are ordered by height, so 1920x1200 precedes 1920x1080; the two 1280x720 entries
  // become one.
  const Sizes expected{{1920, 1200}, {1920, 1080}, {1280, 720}, {640, 480}};
  EXPECT_EQ(mjpeg->SortedFrameSizes(), expected);
  EXPECT_EQ(mjpeg->SortedFrameSizes(), expected) << "a second call adds only duplicates";
  CameraDeviceMediaTypeCollection empty;
  EXPECT_TRUE(empty.SortedFrameSizes().empty());
}

}  // namespace
