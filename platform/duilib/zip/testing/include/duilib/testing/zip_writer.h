// Test helper: builds zip files in memory, including malformed and hostile ones.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace DuiLib::testing {

// The tests fill this by position, so the field order is part of the interface: adding or moving a
// field changes the meaning of initialisers such as {"f", data, true, 0100644, -1, 1234}.
struct ZipFileSpec {
  std::string name;
  std::string data;
  bool deflate = true;
  uint32_t unix_mode = 0100644;  // 0: no Unix mode (made on another system)
  // Lies the central directory may tell: a size or CRC-32 other than the data's.
  int64_t declared_size = -1;
  // A negative value means the truth is written. The 64-bit type leaves the full 32-bit range,
  // including 0, free to be declared.
  int64_t declared_crc = -1;
};

// Add and File only collect specs and return the writer for chaining. Build lays the archive out
// from them and changes nothing, so names are neither checked nor made unique.
class ZipWriter {
 public:
  ZipWriter& Add(ZipFileSpec spec) {
    files_.push_back(std::move(spec));
    return *this;
  }
  ZipWriter& File(const std::string& name, const std::string& data, uint32_t unix_mode = 0100644) {
    return Add({name, data, true, unix_mode});
  }

  std::string Build() const {
    std::string out, central;
    for (const ZipFileSpec& f : files_) {
      const std::string packed = f.deflate ? Deflate(f.data) : f.data;
      // The checksum covers the unpacked data, also when the entry is deflated.
      const uint32_t crc = f.declared_crc >= 0
                               ? static_cast<uint32_t>(f.declared_crc)
                               : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(f.data.data()),
                                                             static_cast<uInt>(f.data.size())));
      const uint32_t size =
          f.declared_size >= 0 ? static_cast<uint32_t>(f.declared_size) : static_cast<uint32_t>(f.data.size());
      const uint16_t method = f.deflate ? 8 : 0;
      // Taken before the local header is appended, since the central entry has to point at that
      // header's first byte.
      const uint32_t offset = static_cast<uint32_t>(out.size());

      // The fixed part of the local header takes 30 bytes, then come the name and the packed data.
      // Declared lies go into this header and the central one alike, while the packed size is true
      // in both.
      Put32(&out, 0x04034b50);
      Put16(&out, 20);
      Put16(&out, 0);
      Put16(&out, method);
      Put32(&out, 0);  // time and date
      Put32(&out, crc);
      Put32(&out, static_cast<uint32_t>(packed.size()));
      Put32(&out, size);
      Put16(&out, static_cast<uint16_t>(f.name.size()));
      Put16(&out, 0);
      out += f.name;
      out += packed;

      Put32(&central, 0x02014b50);
      // The high byte 3 marks a Unix host, which gives the mode in the attributes below its
      // meaning. With mode 0 the byte stays 0.
      Put16(&central, f.unix_mode != 0 ? (3 << 8 | 20) : 20);
      Put16(&central, 20);
      Put16(&central, 0);
      Put16(&central, method);
      Put32(&central, 0);
      Put32(&central, crc);
      Put32(&central, static_cast<uint32_t>(packed.size()));
      Put32(&central, size);
      Put16(&central, static_cast<uint16_t>(f.name.size()));
      Put32(&central, 0);  // extra and comment lengths
      Put32(&central, 0);  // disk, internal attributes
      // The Unix mode sits in the upper half of the external attributes: 0100644 is 0x81A4 and
      // becomes 0x81A40000.
      Put32(&central, f.unix_mode << 16);
      Put32(&central, offset);
      central += f.name;
    }
    // Must be read before the directory is appended, or it would point past it.
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    out += central;
    // The end record takes 22 bytes with its empty comment and repeats the entry count, for this
    // disk and in total.
    Put32(&out, 0x06054b50);
    Put32(&out, 0);
    Put16(&out, static_cast<uint16_t>(files_.size()));
    Put16(&out, static_cast<uint16_t>(files_.size()));
    Put32(&out, static_cast<uint32_t>(central.size()));
    Put32(&out, central_offset);
    Put16(&out, 0);
    return out;
  }

  static std::string Deflate(const std::string& data) {
    // Negative window bits give a raw deflate stream, because zip entries carry no zlib header or
    // trailer.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can finish without
    // a loop. The string is then cut to the bytes produced.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

 private:
  // Low byte first, as zip wants it: 0x04034b50 becomes 50 4b 03 04.
  static void Put16(std::string* s, uint32_t v) {
    s->push_back(static_cast<char>(v & 0xff));
    s->push_back(static_cast<char>(v >> 8 & 0xff));
  }
  static void Put32(std::string* s, uint32_t v) {
    Put16(s, v & 0xffff);
    Put16(s, v >> 16);
  }

  std::vector<ZipFileSpec> files_;
};

}  // namespace DuiLib::testing
