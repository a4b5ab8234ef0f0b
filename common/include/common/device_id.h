// The machine identifier: the SMBIOS system UUID without '-', else the processor id, else
// the serial numbers of all disks joined without '_', read from hidden runs of the "wmic"
// tool beside the executable. Nothing is hashed or stored.
//
// Each query starts its own child process and takes at most timeout_ms (plus the tool's
// start-up); a tool still running then is killed. No shared state: any thread may call.
#pragma once

#include <cstddef>
#include <string>

enum class WmicSource {
  kSystemUuid = 1,   // "wmic csproduct get UUID", header "UUID"
  kProcessorId = 2,  // "wmic cpu get processorid", header "ProcessorId"
  kDiskSerial = 3,   // "wmic diskdrive get serialnumber", header "SerialNumber"
};

struct DeviceIdOptions {
  std::string tool_path;  // absolute; empty means "wmic" in the executable's folder
  int timeout_ms = 1000;
};

inline constexpr size_t kWmicValueSize = 1024;

// Runs the source's query and copies what follows the header word, without line breaks
// and blanks, into buffer (at most 1023 characters and a terminating zero). True when the
// tool printed the header word, even when no value follows it; a tool still running at the
// deadline is killed and counts only when its answer was whole by then (the header line and
// a value line, both ended). False (buffer untouched) when the tool could not run, printed
// no header or was cut off mid-answer.
bool QueryWmicValue(WmicSource source, char (&buffer)[kWmicValueSize], const DeviceIdOptions& options = {});

// The identifier as UTF-8 text, or empty when no source yields one. Bytes that are not
// valid UTF-8 throw std::range_error("bad conversion"), which the caller receives.
std::string GetDeviceId(const DeviceIdOptions& options = {});
