// Writes the binary seeds of the fuzz targets (the text seeds live in fuzz/corpus/):
// fuzz_seeds <folder> <models folder> makes <folder>/<target>/<seed> files; model seeds are
// taken from the small generated models.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "duilib/testing/zip_writer.h"
#include "mf/test_card.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Set once by main before the first seed is written; Seed builds each path on it.
fs::path g_root;

// Folders come first because an ofstream creates the file but not its parents. A second call with
// the same target and name replaces the earlier seed.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends the value's bytes in the machine's own order, without padding, as the targets'
// Input::Take copies them back. T sets how many bytes go out, so callers name it where the
// argument's own type has another width.
template <typename T>
void Put(Bytes& out, T value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Each character becomes two bytes and a zero unit ends the text: "mode:2" gives 14 bytes. The
// cast through uint8_t keeps a negative char from spreading its sign into the high byte.
Bytes Utf16(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) Put<uint16_t>(out, static_cast<uint8_t>(c));
  Put<uint16_t>(out, 0);
  return out;
}

// One structure: formatted area (type, length, handle, fields) and its strings.
Bytes Structure(uint8_t type, Bytes fields, const std::vector<std::string>& strings) {
  // The length byte covers these four bytes and the fields but not the strings: 20 bytes of fields
  // give 24. More than 251 would not fit in it.
  Bytes s{type, static_cast<uint8_t>(4 + fields.size()), 0, 0};
  Append(s, fields);
  for (const std::string& text : strings) {
    s.insert(s.end(), text.begin(), text.end());
    s.push_back(0);
  }
  // A structure ends in two zero bytes. The last string's own zero is the first of them; without
  // strings it has to be added here.
  if (strings.empty()) s.push_back(0);
  s.push_back(0);
  return s;
}

void SmbiosSeeds() {
  // Indexes start after the four-byte structure header, so bios[4] is offset 8 of the structure.
  // The small values are string numbers counted from 1, so 3 picks "01/02/2024"; 0, as in
  // system[2], means no string.
  Bytes bios(20, 0);
  bios[0] = 1, bios[1] = 2, bios[4] = 3;
  Bytes system(23, 0);
  system[0] = 1, system[1] = 2, system[2] = 0, system[3] = 3;
  for (int i = 0; i < 16; ++i) system[4 + i] = static_cast<uint8_t>(0xA0 + i);
  system[21] = 4, system[22] = 5;
  Bytes board(7, 0);
  board[0] = 1, board[1] = 2, board[4] = 3;
  Bytes structures;
  Append(structures, Structure(0, bios, {"BiosCo", "1.0", "01/02/2024"}));
  Append(structures, Structure(1, system, {"Norvane", "Q-Book", "SN42", "sku", "family"}));
  Append(structures, Structure(2, board, {"BoardCo", "B1", "tag"}));
  Append(structures, Structure(127, {}, {}));
  Bytes table{0, 3, 4, 5};
  // The length counts the structures alone, without the eight header bytes it completes.
  Put<uint32_t>(table, static_cast<uint32_t>(structures.size()));
  Append(table, structures);
  Seed("smbios", "table", table);
  Seed("smbios", "structures", structures);
}

void SampleSeeds() {
  const uint32_t w = 128, h = 16;
  const std::pair<uint8_t, Bytes> samples[] = {
      {0, mf::testcard::Nv12(w, h, 1)}, {1, mf::testcard::Yuy2(w, h, 2)}, {2, mf::testcard::Mjpeg(w, h, 3)}};
  for (const auto& [kind, sample] : samples) {
    Bytes seed{kind};
    Put<uint16_t>(seed, w);
    Put<uint16_t>(seed, h);
    Append(seed, sample);
    Seed("capture_samples", "kind" + std::to_string(kind), seed);
  }
}

// Both pipe targets are seeded from this list. An entry's position decides the numbers in the
// request seed names, so inserting one renames those after it.
const char* const kRequests[] = {"mode:2", "mode: -12abc", "start:\\\\?\\usb#vid_1234&pid_5678&mi_00#6&1&0&0",
                                 "stop:cam", "restart:cam:1", "reconfig:cam:2", "reboot:", "Mode:1", "no colon"};

void PipeSeeds() {
  // Runs on across both loops, so every request and flag pair gets its own file: request0 to
  // request2 are "mode:2" with flags 0, 1 and 2.
  int n = 0;
  for (const char* request : kRequests) {
    for (uint8_t flags : {0, 1, 2}) {
      Bytes seed{flags};
      Append(seed, Utf16(request));
      Seed("pipe_message", "request" + std::to_string(n++), seed);
    }
  }
  // Several messages on one connection, then requests at and just past the 8192-byte limit.
  Bytes many;
  for (const char* request : kRequests) {
    const Bytes message = Utf16(request);
    Put<uint16_t>(many, static_cast<uint16_t>(message.size()));
    Append(many, message);
  }
  Seed("pipe_server", "requests", many);
  for (uint16_t length : {8192, 8193}) {
    Bytes seed;
    Put<uint16_t>(seed, length);
    // For both lengths the text is 5 + 4096 characters and a terminator, 8204 bytes, so the resize
    // below only cuts. 8192 ends on a whole character, 8193 on half of one, and neither keeps its
    // terminator.
    Bytes message = Utf16("mode:" + std::string(length / 2, '7'));
    message.resize(length, 0x41);
    Append(seed, message);
    Seed("pipe_server", "length" + std::to_string(length), seed);
  }
}

// Two single bytes and four 32-bit values make the 18 bytes the target copies over the header, so
// the order and widths here must follow that layout.
Bytes Header(uint8_t active, uint32_t format, uint32_t data_size, uint32_t width, uint32_t height) {
  Bytes h{0, active};
  Put(h, format);
  Put(h, data_size);
  Put(h, width);
  Put(h, height);
  return h;
}

void HeaderSeeds() {
  // The data size is width * height * 3 / 2: 1280 * 720 gives 1382400. The size_mismatch seed
  // pairs that size with 1920 x 1080, which needs 3110400; yuy2 takes two bytes a pixel, 1843200.
  Seed("frame_header", "hd", Header(1, 2, 1382400, 1280, 720));
  Seed("frame_header", "full_hd", Header(0, 2, 3110400, 1920, 1080));
  Seed("frame_header", "size_mismatch", Header(1, 2, 1382400, 1920, 1080));
  Seed("frame_header", "huge", Header(1, 2, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
  Seed("frame_header", "yuy2", Header(1, 0, 1843200, 1280, 720));
}

// The parameter types set the field widths, since Put deduces them: 22 bytes come before the
// pixels. Rows and stride must not be negative, as their product is the pixel byte count.
Bytes Record(int8_t format, int32_t width, int32_t rows, int8_t channels, int32_t stride, uint8_t fill) {
  Bytes r;
  Put<int32_t>(r, 0);
  Put<int32_t>(r, 7);
  Put(r, format);
  Put(r, width);
  Put(r, rows);
  Put(r, channels);
  Put(r, stride);
  r.insert(r.end(), static_cast<size_t>(rows) * stride, fill);
  r.push_back(0);  // a real buffer
  return r;
}

void ImageSeeds() {
  for (uint8_t op = 0; op < 4; ++op) {
    Bytes nv12{op, static_cast<uint8_t>(op % 2)};
    // An NV12 picture has half as many chroma rows below its luma rows, so 72 rows hold a 64 x 48
    // picture and the 36 below a 64 x 24 one.
    Append(nv12, Record(3, 64, 72, 1, 64, 40));
    Append(nv12, Record(3, 64, 36, 1, 64, 0));
    Bytes box;
    Put<int32_t>(box, 0), Put<int32_t>(box, 7), Put<int32_t>(box, 1), Put<int32_t>(box, 1);
    Put<float>(box, 0.9f), Put<int32_t>(box, 0), Put<int32_t>(box, 0), Put<int32_t>(box, 5);
    Put<uint32_t>(box, 10), Put<uint32_t>(box, 10), Put<uint32_t>(box, 20), Put<uint32_t>(box, 20);
    Put<int32_t>(box, 0), Put<float>(box, 0.9f);
    Append(nv12, box);
    Seed("vision_images", "nv12_op" + std::to_string(op), nv12);
    Bytes bgr{op, 1};
    Append(bgr, Record(1, 32, 24, 3, 96, 90));
    Append(bgr, Record(1, 32, 24, 3, 96, 0));
    Seed("vision_images", "bgr_op" + std::to_string(op), bgr);
  }
}

Bytes ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ModelSeeds(const fs::path& models) {
  std::error_code ec;
  for (const char* sub : {"nn", "track"}) {
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, so the other seeds are still written.
    for (const auto& entry : fs::directory_iterator(models / sub, ec)) {
      const fs::path& file = entry.path();
      // A failed size query returns the largest possible value, so such an entry is skipped here
      // too.
      if (fs::file_size(file, ec) > 64 * 1024) continue;  // big seeds slow every mutation
      if (file.extension() == ".onnx") Seed("model_files", file.filename().string(), ReadAll(file));
      if (file.extension() == ".xml") {
        Bytes ir = ReadAll(file);
        ir.push_back(0);
        Append(ir, ReadAll(fs::path(file).replace_extension(".bin")));
        // Checked again because the weights have been added: a 10 KB text with 60 KB of weights
        // passes the first test but not this one.
        if (ir.size() <= 64 * 1024) Seed("model_files", file.filename().string(), ir);
      }
    }
  }
}

// Packages as the update's zip reader meets them: nested, stored and deflated, a link.
void ZipSeeds() {
  using DuiLib::testing::ZipWriter;
  const auto seed = [](const char* name, const ZipWriter& zip) {
    const std::string bytes = zip.Build();
    Seed("zip_reader", name, Bytes(bytes.begin(), bytes.end()));
  };
  // The octal modes carry the Unix file type as well as the permissions: 0100755 is an executable
  // regular file, 040755 a folder and 0120777 a symbolic link, whose content is its target.
  seed("package", ZipWriter().File("readme.txt", "new version").File("setup", "#!/bin/sh\n", 0100755));
  seed("folders", ZipWriter().Add({"docs/", "", false, 040755}).File("docs/a/b.txt", std::string(3000, 'b')));
  seed("stored_and_link", ZipWriter().Add({"plain", "stored", false}).File("link", "/etc", 0120777));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_root = argv[1];
  ModelSeeds(argv[2]);
  SmbiosSeeds();
  SampleSeeds();
  PipeSeeds();
  HeaderSeeds();
  ImageSeeds();
  ZipSeeds();
  return 0;
}
