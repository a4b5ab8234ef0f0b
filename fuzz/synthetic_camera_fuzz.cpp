// The synthetic camera description: enumeration, each device's names, media types and one
// read of its first stream.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "mf/mf.h"

namespace {

// A read waits interval_ms first: descriptions that ask for long pauses are enumerated but
// not read, so one input stays fast.
bool QuickToRead(std::span<const uint8_t> text) {
  const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) return true;
  for (const auto& d : doc["devices"]) {
    if (!d.is_object() || !d.contains("interval_ms")) continue;
    const auto& ms = d["interval_ms"];
    if (!ms.is_number() || ms.get<double>() > 20) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> text(data, size);
  const std::string path = (fuzz::ProcessFolder() / "cameras.json").string();
  fuzz::WriteFile(path, text);
  std::vector<std::shared_ptr<mf::Activation>> devices;
  if (mf::Failed(mf::EnumerateSyntheticDevices(path, &devices))) return 0;
  const bool read = QuickToRead(text);
  for (size_t i = 0; i < devices.size() && i < 4; ++i) {
    std::string name;
    (void)devices[i]->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name);
    (void)devices[i]->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &name);
    std::shared_ptr<mf::MediaSource> source;
    if (mf::Failed(devices[i]->ActivateObject(&source))) continue;
    uint32_t streams = 0;
    if (mf::Failed(source->GetStreamCount(&streams)) || streams == 0) continue;
    std::vector<std::shared_ptr<mf::MediaType>> types;
    if (mf::Failed(source->GetNativeTypes(0, &types)) || types.empty()) continue;
    std::unique_ptr<mf::StreamBackend> stream;
    if (mf::Failed(source->OpenStream(0, &stream))) continue;
    if (mf::Failed(stream->SetType(*types.front())) || !read) continue;
    (void)stream->Read();
    stream->Cancel();
  }
  return 0;
}
