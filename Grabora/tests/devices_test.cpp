/*
 * Checks how scripted cameras become the ranked device list, and how FStartCapture reacts when
 * that list offers nothing usable. A test writes the camera description, calls FInitCapture to
 * build the list, and reads it from the CameraDeviceManager singleton. A changed preference is
 * followed by another FInitCapture before the ranks are read again. The identifier rule has its
 * own test because the preferred link is matched against identifiers.
 */
#include "support.h"

namespace grabora_test {
namespace {

using nlohmann::json;

class Enumeration : public CaptureFixture {};

// One shared format for the cameras here, since these tests are about ranking and failures, not
// about choosing a type.
const std::vector<std::tuple<std::string, int, int>> kOneType = {{"MJPG", 1280, 720}};

// The expected ranks are 0 for built-in cameras, 2 for ordinary ones, 4 for the maker's vendor id
// and 6 for the maker's camera. Software and root devices are left out, and so is one product of
// the maker.
TEST_F(Enumeration, RanksExcludesAndKeepsEnumerationOrderForEqualRanks) {
  struct Row {
    // Held as JSON so that a row can carry null: a camera without name or link is still listed,
    // with an empty name and rank 2.
    json name;
    json link;
    const char* expect_name;  // nullptr: excluded
    int priority;
    bool built_in, maker_vendor, maker_camera;
  } rows[] = {
      {"Integrated Camera \t\r\n", UsbLink("vid_04f2&pid_b6dd"), "integrated camera", 0, true, false, false},
      {"USB Camera A", UsbLink("vid_046d&pid_0825"), "usb camera a", 2, false, false, false},
      {"Maker Conference Camera", UsbLink("VID_3E9A&PID_6D15"), "maker conference camera", 6, false, true, true},
      {"Virtual Cam", R"(\\?\SWD#VCAM#0001#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)", nullptr, 0, false, false, false},
      {"Root Cam", R"(\\?\ROOT#CAMERA#0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)", nullptr, 0, false, false, false},
      {"Root Image", R"(\\?\root#image#0000#{x}\global)", nullptr, 0, false, false, false},
      {"Root Media", R"(\\?\root#media#0000#{x}\global)", nullptr, 0, false, false, false},
      {"Maker Excluded", UsbLink("vid_3e9a&pid_5c21"), nullptr, 0, false, false, false},
      {"Maker Other", UsbLink("vid_3e9a&pid_1234"), "maker other", 4, false, true, false},
      {"My INTEGRATED webcam", UsbLink("vid_0c45&pid_6366"), "my integrated webcam", 0, true, false, false},
      {"OrvelCanto HD", UsbLink("vid_0c45&pid_6367"), "orvelcanto hd", 0, true, false, false},
      {nullptr, nullptr, "", 2, false, false, false},
      {"No Hash", "usb-vid_1111", "no hash", 2, false, false, false},
      {"USB Camera B", UsbLink("vid_046d&pid_085e"), "usb camera b", 2, false, false, false},
  };
  json cams = json::array();
  for (const Row& r : rows) {
    json cam = Camera("x", "x", kOneType);
    cam["name"] = r.name;
    cam["link"] = r.link;
    cams.push_back(cam);
  }
  Cameras(cams);
  ASSERT_TRUE(FInitCapture());

  // Expected list: by priority, equal priorities in file order.
  std::vector<const Row*> expected;
  for (const Row& r : rows)
    if (r.expect_name) expected.push_back(&r);
  // The sort must be stable, because four rows share rank 2 and three share rank 0, and their file
  // order is part of what is tested.
  std::stable_sort(expected.begin(), expected.end(), [](const Row* a, const Row* b) { return a->priority > b->priority; });

  const auto& devices = CameraDeviceManager::Instance().devices;
  ASSERT_EQ(devices.size(), expected.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(expected[i]->expect_name);
    const std::string name(expected[i]->expect_name);
    // Widening byte by byte is correct here because the expected names are plain ASCII.
    EXPECT_EQ(devices[i]->friendly_name, std::wstring(name.begin(), name.end()));
    EXPECT_EQ(devices[i]->priority, expected[i]->priority);
    EXPECT_EQ(devices[i]->built_in, expected[i]->built_in);
    EXPECT_EQ(devices[i]->maker_vendor, expected[i]->maker_vendor);
    EXPECT_EQ(devices[i]->maker_camera, expected[i]->maker_camera);
  }
  EXPECT_EQ(devices[0]->identifier, LR"(\\?\usb#vid_3e9a&pid_6d15&mi_00#6&1a2b&0&0000)");
}

TEST_F(Enumeration, PreferredLinkRanksOneHigherIgnoringCase) {
  Cameras(json::array({Camera("A", UsbLink("vid_046d&pid_0825"), kOneType),
                       Camera("B", UsbLink("vid_046d&pid_085e"), kOneType),
                       Camera("Maker", UsbLink("vid_3e9a&pid_6d15"), kOneType),
                       Camera("No link", "", kOneType)}));
  ASSERT_TRUE(FInitCapture());
  auto& manager = CameraDeviceManager::Instance();
  ASSERT_EQ(manager.devices.size(), 4u);
  // The maker's camera comes first with 6. A, B and the camera without a link tie at 2 and keep
  // their order, so A is at index 1.
  EXPECT_EQ(manager.devices[1]->friendly_name, L"a");
  EXPECT_EQ(manager.devices[3]->priority, 2) << "an empty identifier does not match the empty preferred link";

  // The link is given in upper case while identifiers are stored in lower case. B rises from 2 to
  // 3 and passes A, but stays below the maker's 6.
  FUpdateCapture(LR"(\\?\USB#VID_046D&PID_085E&MI_00#6&1A2B&0&0000)", false);
  // With true the text goes to second_text and leaves the preferred link alone, as B's rank after
  // the next FInitCapture confirms.
  FUpdateCapture(L"ignored", true);
  EXPECT_EQ(manager.second_text, L"ignored");
  ASSERT_TRUE(FInitCapture());
  EXPECT_EQ(manager.devices[1]->friendly_name, L"b");
  EXPECT_EQ(manager.devices[1]->priority, 3);

  FUpdateCapture(LR"(\\?\usb#vid_3e9a&pid_6d15&mi_00#6&1a2b&0&0000)", false);
  ASSERT_TRUE(FInitCapture());
  // The bonus is added to the maker's rank too: 6 + 1 = 7.
  EXPECT_EQ(manager.devices[0]->priority, 7);
}

TEST_F(Enumeration, BrokenDevicesStayListedWithoutTypes) {
  json broken = Camera("Broken", UsbLink("vid_1111&pid_0001"), kOneType);
  broken["activate_fails"] = true;
  json no_types = Camera("No types", UsbLink("vid_1111&pid_0002"), kOneType);
  no_types["types_fail"] = true;
  Cameras(json::array({broken, no_types}));
  ASSERT_TRUE(FInitCapture());
  const auto& devices = CameraDeviceManager::Instance().devices;
  ASSERT_EQ(devices.size(), 2u);
  for (const auto& d : devices) EXPECT_TRUE(d->media_types.empty());
  // The two failures differ in how far they get: the first device cannot be activated, while the
  // second is activated but yields no types.
  EXPECT_FALSE(devices[0]->activated);
  EXPECT_TRUE(devices[1]->activated);

  unsigned w = 0, h = 0;
  EXPECT_EQ(FStartCapture(device_, w, h, L""), -1);
  // A failed start leaves the caller's pointer empty.
  EXPECT_EQ(device_, nullptr);
}

TEST_F(Enumeration, NoCameraOrBrokenDescriptionFailsTheStart) {
  Cameras(json::array());
  // An empty camera list is a valid result for FInitCapture; the failure appears when a start
  // finds no device. A missing description, tested next, already fails FInitCapture.
  EXPECT_TRUE(FInitCapture());
  unsigned w = 0, h = 0;
  EXPECT_EQ(FStartCapture(device_, w, h, L""), -1);

  ::setenv("VANTRA_SYNTHETIC_CAMERAS", (folder_ / "missing.json").c_str(), 1);
  EXPECT_FALSE(FInitCapture());
  EXPECT_EQ(FStartCapture(device_, w, h, L""), -1);
  // Neither failed start has written a size.
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
}

TEST(Identifier, IsTheLowerCasedLinkBeforeItsLastHash) {
  EXPECT_EQ(IdentifierFromLink(LR"(\\?\USB#VID_046D&PID_085E&MI_00#6&1A2B#{E5323777}\GLOBAL)"),
            LR"(\\?\usb#vid_046d&pid_085e&mi_00#6&1a2b)");
  // Without a hash there is nothing to cut at and the identifier is empty. A lone "#" gives the
  // same result, because nothing stands before it.
  EXPECT_EQ(IdentifierFromLink(L"no hash at all"), L"");
  EXPECT_EQ(IdentifierFromLink(L"#"), L"");
  EXPECT_EQ(IdentifierFromLink(L"ÄB#c"), L"Äb") << "only ASCII letters are lower-cased";
}

}  // namespace
}  // namespace grabora_test
