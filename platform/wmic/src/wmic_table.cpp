/*
 * Answers three fixed queries with tables built from files under /proc and /sys. Query picks the
 * reader for the alias and property, the reader collects one string per item, and Format turns the
 * table into padded text. Unreadable data becomes an empty string and not an error, so the only
 * refusal is an unknown query. No state is kept between calls; the files are read anew each time.
 */
#include "platform/wmic/wmic_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace vantra::wmic {
namespace {

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Removes blanks at both ends and keeps those inside; a string of nothing but blanks becomes
// empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Nothing means the file couldn't be opened or read, while an existing empty file gives an empty
// string. DiskSerials relies on the difference.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::string SystemUuid(const std::string& root) {
  std::string uuid = Trim(ReadFile(root + "/sys/class/dmi/id/product_uuid").value_or(""));
  std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                 [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return uuid;
}

// CPUID leaf 1 EDX bits as the kernel names them in the "flags" line.
const char* const kEdxFlags[32] = {"fpu",  "vme",  "de",   "pse", "tsc",  "msr",  "pae",  "mce",
                                   "cx8",  "apic", "",     "sep", "mtrr", "pge",  "mca",  "cmov",
                                   "pat",  "pse36", "pn",  "clflush", "",  "dts",  "acpi", "mmx",
                                   "fxsr", "sse",  "sse2", "ss",  "ht",   "tm",   "ia64", "pbe"};

// Rebuilds the two words from one block of /proc/cpuinfo. If the family, model, stepping or flags
// are missing or unusable the result is empty, so no partly filled identifier is returned.
std::string ProcessorId(const std::map<std::string, std::string>& cpu) {
  auto field = [&](const char* name) -> std::optional<unsigned long> {
    auto it = cpu.find(name);
    if (it == cpu.end()) return std::nullopt;
    // stoul throws on text without a number and on overflow; both count as a missing field.
    try {
      return std::stoul(it->second);
    } catch (...) {
      return std::nullopt;
    }
  };
  auto family = field("cpu family");
  auto model = field("model");
  auto stepping = field("stepping");
  auto flags = cpu.find("flags");
  if (!family || !model || !stepping || flags == cpu.end()) return {};
  // Undoes the kernel's combined numbers. Family 6, model 158 (0x9E) and stepping 10 give 0xA,
  // 0xE0, 0x600 and 0x90000, together 000906EA. Families above 15 are split: 25 becomes base 15
  // and extended 10.
  unsigned long base_family = std::min(*family, 15ul);
  unsigned long ext_family = *family >= 15 ? *family - 15 : 0;
  unsigned long eax = (*stepping & 0xF) | ((*model & 0xF) << 4) | (base_family << 8) | (((*model >> 4) & 0xF) << 16) |
                      ((ext_family & 0xFF) << 20);
  // Whole words are compared, so "sse2" doesn't also count as "sse".
  std::set<std::string> names;
  std::istringstream words(flags->second);
  for (std::string w; words >> w;) names.insert(w);
  unsigned long edx = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (kEdxFlags[bit][0] != '\0' && names.count(kEdxFlags[bit])) edx |= 1ul << bit;
  }
  char text[32];
  // EDX comes first. Both values fit in 32 bits, so the text is always 16 digits.
  snprintf(text, sizeof text, "%08lX%08lX", edx, eax);
  return text;
}

// One value per physical processor, in the order of their first appearance.
std::vector<std::string> ProcessorIds(const std::string& root) {
  std::optional<std::string> text = ReadFile(root + "/proc/cpuinfo");
  if (!text) return {""};
  std::vector<std::string> ids;
  std::set<std::string> packages;
  std::map<std::string, std::string> cpu;
  // Ends one processor's block. Only the first block of each package adds a value, so further
  // cores and threads are dropped. Blocks without "physical id" all count as package 0. The check
  // for an empty map lets repeated blank lines pass without effect.
  auto flush = [&] {
    if (cpu.empty()) return;
    std::string package = cpu.count("physical id") ? cpu["physical id"] : "0";
    if (packages.insert(package).second) ids.push_back(ProcessorId(cpu));
    cpu.clear();
  };
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(':');
    if (Trim(line).empty()) {
      flush();
    } else if (colon != std::string::npos) {
      // Splits at the first colon, so a value may contain colons itself.
      cpu[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
  }
  // The last block may end with the file and not with a blank line.
  flush();
  if (ids.empty()) ids.push_back("");
  return ids;
}

// The unit serial number page (0x80): four header bytes, then the serial number.
std::optional<std::string> VpdSerial(const std::string& path) {
  std::optional<std::string> page = ReadFile(path);
  if (!page || page->size() < 4) return std::nullopt;
  // The cast keeps lengths from 128 up from turning negative where char is signed.
  size_t length = static_cast<unsigned char>((*page)[3]);
  // substr stops at the end of the page, so a length larger than the data is harmless.
  return page->substr(4, length);
}

std::vector<std::string> DiskSerials(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code a missing folder gives an empty loop, and so a table without values.
  for (const auto& entry : fs::directory_iterator(root + "/sys/block", ec)) {
    // Entries without a device, such as loop devices, are left out.
    if (fs::exists(entry.path() / "device", ec)) names.push_back(entry.path().filename().string());
  }
  // Directory order isn't defined; sorting keeps the output the same from run to run.
  std::sort(names.begin(), names.end());
  std::vector<std::string> serials;
  for (const std::string& name : names) {
    std::string block = root + "/sys/block/" + name;
    // The places are tried in turn, and the first readable file wins even if it is blank. A disk
    // with none of them still gets an empty value, so the number of values matches the number of
    // disks.
    std::optional<std::string> serial = ReadFile(block + "/device/serial");
    if (!serial) serial = ReadFile(block + "/serial");
    if (!serial) serial = VpdSerial(block + "/device/vpd_pg80");
    serials.push_back(Trim(serial.value_or("")));
  }
  return serials;
}

}  // namespace

// The count is tested first, so the indexing below stays in range.
std::optional<Table> Query(const std::vector<std::string>& args, const std::string& root) {
  if (args.size() != 3 || Lower(args[1]) != "get") return std::nullopt;
  std::string alias = Lower(args[0]);
  std::string property = Lower(args[2]);
  if (alias == "csproduct" && property == "uuid") return Table{"UUID", {SystemUuid(root)}};
  if (alias == "cpu" && property == "processorid") return Table{"ProcessorId", ProcessorIds(root)};
  if (alias == "diskdrive" && property == "serialnumber") return Table{"SerialNumber", DiskSerials(root)};
  return std::nullopt;
}

std::string Format(const Table& table) {
  size_t width = table.header.size();
  for (const std::string& v : table.values) width = std::max(width, v.size());
  // width is at least the size of every entry, so the subtraction can't wrap. With the header
  // "SerialNumber" (12) and the value "S2", the header gets 2 blanks and the value 12.
  auto line = [&](const std::string& s) { return s + std::string(width + 2 - s.size(), ' ') + "\r\r\n"; };
  std::string out = line(table.header);
  for (const std::string& v : table.values) out += line(v);
  out += "\r\r\n";
  return out;
}

}  // namespace vantra::wmic
