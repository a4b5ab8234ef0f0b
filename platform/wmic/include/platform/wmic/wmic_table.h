// The identifier table of our "wmic" stand-in: the header word and one value line per item
// for the three queries the machine identifier makes, read from the kernel's files.
//
//   csproduct get UUID           /sys/class/dmi/id/product_uuid (upper case)
//   cpu get processorid          per physical processor, the CPUID leaf-1 EDX and EAX words
//                                as 16 hex digits, rebuilt from /proc/cpuinfo
//   diskdrive get serialnumber   per disk in /sys/block with a device, its serial number
//
// A value that cannot be read prints as an empty line. Every path is taken under root,
// so tests can supply their own files. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantra::wmic {

struct Table {
  std::string header;
  std::vector<std::string> values;
};

// The table for the arguments (alias, "get", property; words compared without regard to
// case), or nothing when the query is not one of the three.
std::optional<Table> Query(const std::vector<std::string>& args, const std::string& root);

// The table as the tool prints it: each line padded with blanks to the widest entry plus
// two, ended by "\r\r\n", and an empty line at the end.
std::string Format(const Table& table);

}  // namespace vantra::wmic
