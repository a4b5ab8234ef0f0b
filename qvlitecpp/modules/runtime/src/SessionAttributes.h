// Session attributes: reading and changing a session's settings through text keys.
//
// A key is a "::" path into the session configuration ("QVLITE::hardware") or, for
// person sessions, "AutoFrame::<method>::<variable>" for a renderer's framing variable.
// Keys and values are accepted only as safe texts: at most 1024 characters of printable
// ASCII or white space.
//
// Thread safety: calls come from the session's caller thread; the configuration takes
// its own lock and the stages synchronise their own fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HumanTrackerSession.h"

class THAutoFraming;

namespace qvlite {

constexpr size_t kMaxSafeText = 1024;

bool safeCopyString(const char* text, std::string& out, size_t max_length = kMaxSafeText);
std::vector<std::string> splitAutoFrameKey(const std::string& key);

int32_t humanTrackerGetAttr(HumanTrackerEntry& entry, const char* key, char* value, uint32_t value_size);
int32_t humanTrackerSetAttr(HumanTrackerEntry& entry, const char* key, const char* value);

// Reads "framing_method" and "autoframe_output_resolution" of the "QVLITE" object and
// hands the output size to the render stage.
void resetAutoFrame(const nlohmann::json& qvlite_section, THAutoFraming* renderer);

}  // namespace qvlite
