#include "common/device_id.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/app_dir.h"
#include "platform/os/os.h"

namespace {

constexpr size_t kMaxOutputBytes = 10000;

struct Query {
  std::vector<std::string> args;
  const char* header;
};

Query QueryOf(WmicSource source) {
  switch (source) {
    case WmicSource::kSystemUuid: return {{"csproduct", "get", "UUID"}, "UUID"};
    case WmicSource::kProcessorId: return {{"cpu", "get", "processorid"}, "ProcessorId"};
    case WmicSource::kDiskSerial: return {{"diskdrive", "get", "serialnumber"}, "SerialNumber"};
  }
  return {{}, ""};
}

// What follows the header word is a whole answer when the header line and at least one value
// line after it have ended: a tool still running at the deadline has said all it will say.
bool WholeAnswer(std::string_view rest) {
  const size_t header_end = rest.find('\n');
  if (header_end == std::string_view::npos || rest.back() != '\n') return false;
  return rest.find_first_not_of(" \r\n", header_end) != std::string_view::npos;
}

std::string Without(std::string text, char c) {
  std::erase(text, c);
  return text;
}

}  // namespace

bool QueryWmicValue(WmicSource source, char (&buffer)[kWmicValueSize], const DeviceIdOptions& options) {
  Query query = QueryOf(source);
  if (query.args.empty()) return false;
  // By absolute path only: a "wmic" planted on the search path never runs.
  std::vector<std::string> argv{options.tool_path.empty() ? GetAppDirectory() + "wmic" : options.tool_path};
  argv.insert(argv.end(), query.args.begin(), query.args.end());
  vantra::os::CapturedRun run = vantra::os::RunHidden(argv, options.timeout_ms, kMaxOutputBytes);
  if (!run.started) return false;

  std::string_view text(run.output.c_str());  // up to the first zero byte
  size_t at = text.find(query.header);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = text.substr(at + std::strlen(query.header));
  // A tool killed at the deadline counts only with a whole answer: cut-off output could
  // yield a different identifier on every run.
  if (run.timed_out && !WholeAnswer(rest)) return false;
  std::string value;
  for (char c : rest) {
    if (c != '\n' && c != '\r' && c != ' ') value += c;
  }
  value.resize(std::min(value.size(), kWmicValueSize - 1));
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return true;
}

std::string GetDeviceId(const DeviceIdOptions& options) {
  char buffer[kWmicValueSize] = {};
  std::string id;
  if (QueryWmicValue(WmicSource::kSystemUuid, buffer, options) && buffer[0] != '\0') {
    id = Without(buffer, '-');
  } else if (QueryWmicValue(WmicSource::kProcessorId, buffer, options) && buffer[0] != '\0') {
    id = buffer;
  } else if (QueryWmicValue(WmicSource::kDiskSerial, buffer, options) && buffer[0] != '\0') {
    id = Without(buffer, '_');
  }
  vantra::os::Utf8ToUtf16(id);  // throws "bad conversion" for bytes that are not UTF-8
  return id;
}
