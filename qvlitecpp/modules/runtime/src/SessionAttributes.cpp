/*
 * Reads and changes a person session's settings through text keys. Both entry points first pass
 * their texts through safeCopyString and then branch on the key: one with the AutoFrame prefix is
 * split and handed to the renderer, any other must already exist in the session configuration. A
 * new framing method or output size is stored first, because resetAutoFrame reads it back from the
 * configuration, while hardware and frame rate are applied before their text is stored. The
 * helpers report bad numbers and bad JSON by throwing, and the entry points turn those exceptions
 * into status codes.
 */
#include "SessionAttributes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "NNExecutor.h"
#include "StatusCodes.h"
#include "THAutoFraming.h"
#include "VisionLog.h"

namespace qvlite {
namespace {

constexpr const char* kAutoFramePrefix = "AutoFrame::";

bool isResolutionKey(const std::string& key) {
  return key == "QVLITE::autoframe_output_resolution" || key == "QVLITE::camera_input_resolution";
}

// Decimal integer: leading white space, optional sign, digits up to the first other
// character; no digits or a value outside 32 bits is an error.
int parseInt(const std::string& text) {
  // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) throw std::invalid_argument("invalid stoi argument");
  // Where long has 64 bits, 99999999999 converts without ERANGE, so the comparison with the int
  // limits is what refuses it.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) throw std::out_of_range("stoi argument out of range");
  return static_cast<int>(v);
}

// A frame size the render stage can use: two even integers within 7680 x 4320.
bool validResolution(const std::vector<int64_t>& size) {
  // [1280,720] passes; [1281,720] fails on the odd width and [1280] on the element count. The
  // numbers are still 64 bits wide here, so a huge value cannot wrap into the range.
  return size.size() == 2 && size[0] >= 1 && size[0] <= 7680 && size[1] >= 1 && size[1] <= 4320 &&
         size[0] % 2 == 0 && size[1] % 2 == 0;
}

// The value text of a configuration value: a string's text or an array's compact form.
std::string valueText(const nlohmann::json& value) {
  // A value that is neither array nor string, such as a plain number, makes get throw a type
  // error, which humanTrackerGetAttr returns as kUnexpectedException.
  if (value.is_array()) return value.dump();
  return value.get<std::string>();
}

// The terminator needs a byte of its own: a text of 8 characters fits a buffer of 9 and is refused
// for one of 8. The test comes before the copy, so a refused caller finds its buffer unchanged.
int32_t copyValue(const std::string& text, char* value, uint32_t value_size) {
  if (value == nullptr || text.size() >= value_size) return kBufferTooSmall;
  copyTerminated(text, value, value_size);
  return kOk;
}

}  // namespace

// strnlen looks at no more than max_length + 1 bytes, which is enough to tell a text of exactly
// 1024 characters (accepted) from a longer one without searching for a distant terminator. On
// refusal `out` keeps its old content.
bool safeCopyString(const char* text, std::string& out, size_t max_length) {
  if (text == nullptr) return false;
  const size_t length = strnlen(text, max_length + 1);
  if (length > max_length) return false;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The unsigned cast is required because the ctype functions are undefined for negative values.
    // Testing for 0x80 first keeps the result independent of what the locale counts as a letter.
    if (c >= 0x80 || !(std::isalnum(c) || std::isspace(c) || std::ispunct(c))) return false;
  }
  out.assign(text, length);
  return true;
}

// The key must start with the prefix, which both callers check. "AutoFrame::a::b" gives {a, b},
// and "AutoFrame::a::b::c" gives three parts, which the callers refuse. An empty part before a
// separator is kept, but a trailing "::" adds none, so "AutoFrame::a::" gives one part.
std::vector<std::string> splitAutoFrameKey(const std::string& key) {
  std::vector<std::string> parts;
  std::string rest = key.substr(std::strlen(kAutoFramePrefix));
  size_t from = 0;
  for (;;) {
    const size_t at = rest.find("::", from);
    if (at == std::string::npos) {
      if (from < rest.size()) parts.push_back(rest.substr(from));
      return parts;
    }
    parts.push_back(rest.substr(from, at - from));
    from = at + 2;
  }
}

int32_t humanTrackerGetAttr(HumanTrackerEntry& entry, const char* key_text, char* value, uint32_t value_size) {
  std::string key;
  if (!safeCopyString(key_text, key)) return kInvalidAttrKey;
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the key.
  if (key.rfind(kAutoFramePrefix, 0) == 0) {
    const auto parts = splitAutoFrameKey(key);
    if (parts.size() != 2) {
      Logger::log(true, true, "HumanTracker_GetAttr get AutoFrame failed, key: %s, value: %s", key.c_str(), "");
      return kInvalidAttrKey;
    }
    std::string text;
    if (!entry.renderer->getFramingAttr(parts[0], parts[1], text)) {
      Logger::log(true, true, "HumanTracker_GetAttr get AutoFrame, renderer->get failure: %s, value: %s",
                  key.c_str(), text.c_str());
      return kGetAttrFailed;
    }
    return copyValue(text, value, value_size);
  }
  // Checked before get so that an unknown key returns kInvalidAttrKey, while a stored value of the
  // wrong type returns kUnexpectedException.
  if (!entry.config.has(key)) {
    Logger::log(false, true, "HumanTracker_GetAttr failed: \"%s\" not exits in the json config!", key.c_str());
    return kInvalidAttrKey;
  }
  std::string text;
  try {
    text = valueText(entry.config.get(key));
  } catch (const std::exception& e) {
    Logger::log(true, true, "HumanTracker_GetAttr error exception: %s", e.what());
    return kUnexpectedException;
  }
  return copyValue(text, value, value_size);
}

// The code tells the caller what was wrong: kInvalidAttrKey for an unusable or unknown key,
// kInvalidAttrValue for a text or frame size that is refused, kSetAttrFailed when a conversion
// throws or the renderer refuses, kRuntimeShiftFailed when the networks could not all move.
int32_t humanTrackerSetAttr(HumanTrackerEntry& entry, const char* key_text, const char* value_text) {
  std::string key, value;
  if (!safeCopyString(key_text, key)) return kInvalidAttrKey;
  if (!safeCopyString(value_text, value)) return kInvalidAttrValue;

  if (key.rfind(kAutoFramePrefix, 0) == 0) {
    const auto parts = splitAutoFrameKey(key);
    if (parts.size() != 2) {
      Logger::log(true, true, "HumanTracker_SetAttr set AutoFrame failed, key: %s, value: %s", key.c_str(),
                  value.c_str());
      return kInvalidAttrKey;
    }
    if (!entry.renderer->setFramingAttr(parts[0], parts[1], value)) {
      Logger::log(true, true, "HumanTracker_SetAttr set AutoFrame, renderer->set failure: %s, value: %s", key.c_str(),
                  value.c_str());
      return kSetAttrFailed;
    }
    Logger::log(true, true, "HumanTracker_SetAttr set AutoFrame done key: %s, value: %s", key.c_str(), value.c_str());
    return kOk;
  }
  if (!entry.config.has(key)) {
    Logger::log(true, true, "HumanTracker_SetAttr failed: \"%s\" not exits in the json config!", key.c_str());
    return kInvalidAttrKey;
  }

  try {
    if (isResolutionKey(key)) {
      // Text that is no JSON, such as "1920x1080", throws here and ends as kSetAttrFailed, as does
      // JSON that is no array.
      const nlohmann::json parsed = nlohmann::json::parse(value);
      if (!parsed.is_array()) throw std::runtime_error("Parsed json is not an array.");
      // An element that is not a number is an error of the conversion; a size the stages
      // cannot use (a fraction, a number no integer holds, out of range) is refused before
      // anything is converted or changed.
      const bool numbers = std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::json& v) {
        return v.is_number();
      });
      if (!numbers) (void)parsed.get<std::vector<int64_t>>();  // throws the type error
      const bool integers = std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::json& v) {
        return v.is_number_integer();
      });
      // 1e300 or 1280.5 is a JSON number but no integer, so it is refused before the conversion to
      // int64_t.
      if (!integers) return kInvalidAttrValue;
      const auto wide = parsed.get<std::vector<int64_t>>();
      if (!validResolution(wide)) return kInvalidAttrValue;
      // Narrowing loses nothing here, since validResolution has limited both values to at most
      // 7680.
      const std::vector<int32_t> size(wide.begin(), wide.end());
      Logger::log(true, true, "HumanTracker_SetAttr: setNode (key=\"%s\") (value=\"%s\") (type=std::vector<int>)",
                  key.c_str(), value.c_str());
      entry.config.set(key, size);
    } else if (key == "QVLITE::hardware") {
      Logger::log(true, true, "HumanTracker_SetAttr: setNode (key=\"%s\") (value=\"%s\") (type=std::string)",
                  key.c_str(), value.c_str());
      // Every live network moves; the text is stored only when all of them made it.
      if (!NNExecutorCreator::runtimeShift("PLUS", value)) return kRuntimeShiftFailed;
      entry.config.set(key, value);
    } else if (key == "QVLITE::head_detection_fps") {
      Logger::log(true, true, "HumanTracker_SetAttr: setNode (key=\"%s\") (value=\"%s\") (type=std::string)",
                  key.c_str(), value.c_str());
      // parseInt runs first, so a text like "fast" throws before the tracker or the stored value
      // changes.
      entry.tracker->setFPS(parseInt(value));
      entry.config.set(key, value);
    } else {
      Logger::log(true, true, "HumanTracker_SetAttr: setNode (key=\"%s\") (value=\"%s\") (type=std::string)",
                  key.c_str(), value.c_str());
      entry.config.set(key, value);
    }
    Logger::log(false, true, "HumanTracker_SetAttr: setNode done");

    // These keys take effect through the stored section, so this must follow the set above. The
    // camera input resolution is only stored.
    if (key == "QVLITE::autoframe_output_resolution" || key == "QVLITE::framing_method") {
      resetAutoFrame(entry.config.get("QVLITE"), entry.renderer.get());
    } else if (key == "QVLITE::draw_trackroi") {
      entry.renderer->setDrawTrackROI(parseInt(value));
    } else if (key == "QVLITE::input_rgb_img") {
      // The flag is inverted: "1" switches the conversion off, any other number switches it on.
      entry.tracker->setBGR2RGBConvert(parseInt(value) != 1);
    }
  } catch (const std::exception& e) {
    Logger::log(true, true, "HumanTracker_SetAttr error: %s", e.what()[0] ? e.what() : "Unknown exception");
    return kSetAttrFailed;
  } catch (...) {
    Logger::log(true, true, "HumanTracker_SetAttr error: %s", "Unknown exception");
    return kSetAttrFailed;
  }
  Logger::log(false, true, "HumanTracker_SetAttr done");
  return kOk;
}

// Throws when a key is missing or has the wrong type, so callers need a handler;
// humanTrackerSetAttr turns that into kSetAttrFailed. The output size is set last, so an earlier
// throw leaves the renderer as it was.
void resetAutoFrame(const nlohmann::json& section, THAutoFraming* renderer) {
  Logger::log(false, true, "resetAutoFrame");
  if (renderer == nullptr) {
    Logger::log(true, true, "resetAutoFrame failed, renderer == null");
    return;
  }
  const std::string method = section.at("framing_method").get<std::string>();
  // Stays 1 for an unknown method, the same number as PEOPLE6VERT. It appears in the log line
  // below; the renderer is handed only the size.
  int number = 1;
  if (method == "AUTO") {
    number = 0;
  } else if (method == "PEOPLE6VERT") {
    number = 1;
  } else if (method == "RESIZE") {
    number = 2;
  } else {
    Logger::log(false, true, "resetAutoFrame unknown framing_method %s, use default method \"PEOPLE6VERT\"",
                method.c_str());
  }
  const nlohmann::json& resolution = section.at("autoframe_output_resolution");
  if (!resolution.is_array()) throw std::runtime_error(std::string("type must be array, but is ") + resolution.type_name());
  const auto size = readConfigIntArray(section, "autoframe_output_resolution");
  // Guards the two index accesses below; with fewer values the renderer keeps its previous output
  // size.
  if (size.size() < 2) {
    Logger::log(true, true, "resetAutoFrame failed, autoframe_output_resolution holds %d values", static_cast<int>(size.size()));
    return;
  }
  Logger::log(false, true, "resetAutoFrame method %d, out_resolution_w %d, out_resolution_h %d", number, size[0],
              size[1]);
  renderer->setOutputSize(size[0], size[1]);
  Logger::log(false, true, "resetAutoFrame done");
}

}  // namespace qvlite
