/*
 * Turns status codes into texts and copies texts into callers' buffers. statusText looks a code up
 * in the one table, and copyTerminated cuts the result to the size the caller gave.
 */
#include "StatusCodes.h"

#include <algorithm>
#include <cstring>

namespace qvlite {

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe. The map orders by code, so -99 is listed between -101 and -17 although it is
// written last here.
const std::map<int32_t, std::string>& statusTable() {
  static const std::map<int32_t, std::string> table = {
      {0, "No error occurred"},
      {-1, "Invalid handle provided"},
      {-2, "Handle not initialized"},
      {-3, "Initialization of JSON configuration failed"},
      {-4, "Loading of AF configuration failed"},
      {-5, "Detection model file does not exist"},
      {-6, "Initialization of ROI tracker failed"},
      {-7, "Undefined speak method"},
      {-8, "Human tracking image is empty"},
      {-9, "Human tracking does not support this image type"},
      {-10, "Human tracking auto frame rendering failed"},
      {-11, "Invalid attribute key for human tracking"},
      {-12, "Invalid attribute value for human tracking"},
      {-13, "Error setting attribute for human tracking"},
      {-14, "Error getting attribute for human tracking"},
      {-15, "Buffer size is too small"},
      {-16, "Swap nn runtime not all pass"},
      {-17, "Push image failed"},
      {-101, "Whiteboard detection model file does not exist"},
      {-102, "Segmentation model file does not exist"},
      {-103, "Board tracking image is empty"},
      {-104, "Initialization of whiteboard tracker failed"},
      {-105, "Board tracking does not support this image type"},
      {-106, "Board tracking auto frame rendering failed"},
      {-107, "Invalid attribute key for board tracking"},
      {-108, "Invalid attribute value for board tracking"},
      {-99, "An unexpected exception occurred"},
  };
  return table;
}

std::string statusText(int32_t code) {
  if (code == 0) return "";
  const auto& table = statusTable();
  if (code < 0) {
    auto it = table.find(code);
    return it == table.end() ? "Unknown error" : it->second;
  }
  std::string listing;
  // The map's ascending order puts -108 on the first line and 0 on the last.
  for (const auto& [c, text] : table) listing += std::to_string(c) + ": " + text + "\n";
  return listing;
}

void copyTerminated(const std::string& text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  // With size 8, "Invalid handle provided" first fills all 8 bytes with "Invalid " and the last
  // byte then becomes the terminator, leaving "Invalid". A shorter text has the rest of the buffer
  // zeroed.
  const size_t n = std::min<size_t>(text.size(), size);
  std::memcpy(buffer, text.data(), n);
  std::memset(buffer + n, 0, size - n);
  buffer[size - 1] = '\0';
}

}  // namespace qvlite
