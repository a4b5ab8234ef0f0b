/*
 * Turns an activation object into a described, ranked camera and starts a capturer on one of its
 * media types. CameraDeviceManager::Enumerate builds the devices, runs Init on them and sorts the
 * remaining ones by priority. Init activates the source and reads the native types of its first
 * stream, which the SelectMediaType functions narrow through filters to one entry. The index of
 * that entry travels to StartCapturer, so it must stay equal to the position of the native type in
 * the stream.
 */
#include "Grabora/CameraDevice.h"

#include <algorithm>

#include "Grabora/CameraMediaCapaturer.h"
#include "Text.h"

namespace {

// Strips six fixed ASCII whitespace characters, whatever the locale; a no-break space stays. Text
// made of nothing else becomes empty.
std::wstring TrimRight(std::wstring s) {
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t' || s.back() == L'\n' || s.back() == L'\v' ||
                        s.back() == L'\f' || s.back() == L'\r'))
    s.pop_back();
  return s;
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

}  // namespace

std::wstring IdentifierFromLink(const std::wstring& link) {
  std::wstring lower = grabora::AsciiLower(link);
  size_t hash = lower.rfind(L'#');
  return hash == std::wstring::npos ? std::wstring() : lower.substr(0, hash);
}

CameraDevice::CameraDevice(std::shared_ptr<mf::Activation> activation_object)
    : activation(std::move(activation_object)) {}

CameraDevice::~CameraDevice() {
  // The capturer goes first: its reader reads from the media source.
  capturer.reset();
  media_source.reset();
  activation.reset();
  collection.reset();
}

// Texts that cannot be read leave their field as it was, and the flags are then worked out from
// that. Names and links are lower-cased first because the parts searched for here are written in
// lower case.
void CameraDevice::Init() {
  if (!activation) return;
  std::string text;
  if (mf::Succeeded(activation->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &text)))
    friendly_name = grabora::AsciiLower(TrimRight(grabora::WideFromUtf8(text)));
  built_in = Contains(friendly_name, L"integrated") || Contains(friendly_name, L"orvelcanto");
  if (mf::Succeeded(activation->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &text)))
    identifier = IdentifierFromLink(grabora::WideFromUtf8(text));
  for (const wchar_t* part : {L"root#camera", L"root#image", L"root#media", L"vid_3e9a&pid_5c21", L"swd"}) {
    if (Contains(identifier, part)) {
      excluded = true;
      break;
    }
  }
  maker_vendor = Contains(identifier, kMakerVendorId);
  // The product id counts only together with the vendor id, since another vendor may use the same
  // product number.
  maker_camera = maker_vendor && Contains(identifier, kMakerCameraProductId);
  LoadMediaTypes();
}

// Repeated calls return at once after the first success. A call that reports success but delivers
// no source counts as a failure, so activated implies a usable media_source.
bool CameraDevice::Activate() {
  if (activated) return true;
  if (!activation || mf::Failed(activation->ActivateObject(&media_source)) || !media_source) return false;
  activated = true;
  return true;
}

bool CameraDevice::LoadMediaTypes() {
  if (!media_source && !Activate()) return false;
  if (types_loaded) return true;
  uint32_t streams = 0;
  if (mf::Failed(media_source->GetStreamCount(&streams))) return false;
  // Only the first stream: the capturer reads native types of the reader's first stream by
  // index, so types of later streams could never be opened as listed.
  if (streams > 0) {
    std::vector<std::shared_ptr<mf::MediaType>> types;
    // Returning before anything is added keeps media_types empty and types_loaded false, so a
    // later call can try again.
    if (mf::Failed(media_source->GetNativeTypes(0, &types))) return false;
    for (const auto& type : types) {
      auto t = std::make_shared<CameraDeviceMediaType>();
      // The map size before insertion is the native index: the first type gets 0, the second 1.
      t->index = static_cast<uint32_t>(media_types.size());
      // The result is ignored on purpose of numbering: a type with an unreadable attribute stays
      // listed with those read before it, and later indexes do not shift.
      FillMediaTypeItems(*type, &t->items);
      media_types.emplace(t->index, t);
    }
  }
  types_loaded = true;
  return true;
}

// Built on the first call and then reused, so the media types must be loaded before that call. The
// collection shares the type objects with media_types, and numbers parsed through one are seen
// through the other.
std::shared_ptr<CameraDeviceMediaTypeCollection> CameraDevice::GetMediaTypeCollection() {
  if (!collection) {
    collection = std::make_shared<CameraDeviceMediaTypeCollection>();
    for (const auto& [index, type] : media_types) collection->types.push_back(type);
  }
  return collection;
}

// The capturer is created once and kept, so a call after a failed start tries again with the same
// object. While it is already running, a new index or subtype is ignored and the call returns 0.
int CameraDevice::StartCapturer(uint32_t index, const mf::GUID& subtype) {
  if (!capturing) {
    capturing = true;
    capturer = std::make_shared<CameraMediaCapaturer>(media_source);
  }
  if (capturer && !capturer->capturing() && media_source) {
    // Both are set before Start, which reads the index at once; the sample callback uses the
    // subtype to choose its conversion.
    capturer->media_type_index = index;
    capturer->subtype = subtype;
    capturer->Start();
  }
  return capturer && capturer->capturing() ? 0 : -1;
}

namespace {

int StartFirst(const std::shared_ptr<CameraDevice>& device, const CameraDeviceMediaTypeCollection& matches,
               const mf::GUID& subtype, std::shared_ptr<CameraDevice>& out) {
  if (matches.types.empty()) return -1;
  // A reader that cannot be opened is a failure: the caller would otherwise wait for
  // frames that never come.
  if (device->StartCapturer(matches.types.front()->index, subtype) != 0) return -1;
  // The output is assigned after a successful start, so on failure the caller keeps the device it
  // had.
  out = device;
  return 0;
}

}  // namespace

// Looks at 16:9 video types and takes the first of MJPG, NV12 and YUY2 that has one. The fallback
// depends on the subtype alone: if MJPG exists but not in the requested size, NV12 is not tried
// and the result is -1.
int SelectMediaTypeGeneral(const std::shared_ptr<CameraDevice>& device, std::shared_ptr<CameraDevice>& out,
                           unsigned& width, unsigned& height) {
  auto video = device->GetMediaTypeCollection()->FilterByMajorType(mf::MFMediaType_Video)->FilterBy16x9();
  mf::GUID subtype = mf::MFVideoFormat_MJPG;
  auto chosen = video->FilterBySubtype(subtype);
  if (chosen->types.empty()) {
    subtype = mf::MFVideoFormat_NV12;
    chosen = video->FilterBySubtype(subtype);
  }
  if (chosen->types.empty()) {
    subtype = mf::MFVideoFormat_YUY2;
    chosen = video->FilterBySubtype(subtype);
  }
  // Just 0 x 0 asks for an automatic size. A single zero is taken literally as a side to match.
  if (width == 0 && height == 0) {
    auto sizes = chosen->SortedFrameSizes();
    if (sizes.empty()) return -1;
    // The list is in descending order, so the front is the widest size and, among equal widths,
    // the tallest.
    auto pick = sizes.front();
    if (!(subtype == mf::MFVideoFormat_MJPG)) {
      auto fit = std::find_if(sizes.begin(), sizes.end(), [](const auto& s) { return s.first <= 1920 || s.second <= 1080; });
      pick = fit != sizes.end() ? *fit : sizes.back();
    }
    width = pick.first;
    height = pick.second;
  }
  return StartFirst(device, *chosen->FilterByFrameSize(width, height), subtype, out);
}

// Uses MJPG without a fallback and without the 16:9 filter, which would reject the default size:
// 3840 * 9 is 34560, but 1696 * 16 is 27136.
int SelectMediaTypeMakerCamera(const std::shared_ptr<CameraDevice>& device, std::shared_ptr<CameraDevice>& out,
                               unsigned& width, unsigned& height) {
  if (width == 0 && height == 0) {
    width = 3840;
    height = 1696;
  }
  auto matches = device->GetMediaTypeCollection()
                     ->FilterByMajorType(mf::MFMediaType_Video)
                     ->FilterBySubtype(mf::MFVideoFormat_MJPG)
                     ->FilterByFrameSize(width, height);
  return StartFirst(device, *matches, mf::MFVideoFormat_MJPG, out);
}

CameraDeviceManager& CameraDeviceManager::Instance() {
  static CameraDeviceManager instance;
  return instance;
}

bool CameraDeviceManager::Enumerate() {
  // Cleared first, so a failed start-up leaves an empty list instead of devices from the previous
  // run.
  devices.clear();
  if (mf::Failed(mf::MFStartup(mf::kVersion, mf::kStartupFull))) return false;
  mf::MediaType attributes;
  attributes.SetItem(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  std::vector<std::shared_ptr<mf::Activation>> found;
  mf::HRESULT hr = mf::MFEnumDeviceSources(attributes, &found);
  for (auto& activation : found) {
    auto device = std::make_shared<CameraDevice>(std::move(activation));
    device->Init();
    if (device->excluded) continue;
    // Later assignments override earlier ones, so a maker camera ends with its own priority even
    // when its name also marks it as built in.
    device->priority = device->built_in ? kPriorityBuiltIn : kPriorityExternal;
    if (device->maker_vendor) device->priority = kPriorityMakerVendor;
    if (device->maker_camera) device->priority = kPriorityMakerCamera;
    // An empty preferred link names no camera; it must not lift devices without identifier.
    if (!preferred_link.empty() && grabora::EqualsIgnoreCase(device->identifier, preferred_link)) ++device->priority;
    devices.push_back(std::move(device));
  }
  // The highest priority comes first, where FStartCapture takes its default. The stable sort keeps
  // cameras of equal priority in the order the system listed them.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return a->priority > b->priority; });
  return mf::Succeeded(hr);
}
