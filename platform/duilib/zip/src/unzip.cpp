/*
 * Parses a zip file's central directory once, on opening, and later extracts single entries from
 * that table. OpenZip deletes the handle when ReadDirectory fails, so a non-null handle has a
 * complete table. UnzipItem judges the target and the entry first, then opens the parent folders
 * by descriptor, creates the file and passes its descriptor to Extract, which inflates or copies
 * the data and checks size and CRC. The handle owns the zip file, the base folder and the count of
 * bytes written that the size limit is measured against.
 */
#include "duilib/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace DuiLib {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The comment length is a 16-bit field, so the end record starts at most 22 + 65535 bytes before
// the end of the file.
constexpr size_t kMaxComment = 0xffff;
constexpr uint32_t kZip64Marker = 0xffffffff;
constexpr uint16_t kFlagEncrypted = 0x1;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr size_t kChunk = 64 * 1024;
// Creator systems whose external attributes carry a Unix mode in their upper half.
constexpr int kCreatorUnix = 3;
constexpr int kCreatorMac = 19;
constexpr uint32_t kDosDirectory = 0x10;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before shifting; as an int, a top byte of 0x80 or more would
// shift into the sign bit.
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads exactly size bytes or fails; reaching the end of the file early is a failure. pread leaves
// the file position alone, so reads need no particular order.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// write may take only part of the data, so it repeats until all is written.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The public info plus what extraction needs from the central record. zip64 marks an entry whose
// real sizes or offset are not in the 32-bit fields.
struct Entry {
  ZIPENTRY info;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t local_offset = 0;
  bool zip64 = false;
};

// Splits a target name into its components; false when it could reach outside the base.
bool SplitTarget(std::string_view name, std::vector<std::string>* parts, bool* trailing_slash) {
  if (name.empty() || name.front() == '/') return false;
  *trailing_slash = name.back() == '/';
  if (*trailing_slash) name.remove_suffix(1);
  for (const char c : name) {
    if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  size_t start = 0;
  // The <= gives an empty last component its turn: "a//" loses one slash above, yields "a" and
  // then an empty part at start == size, and is refused.
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts->emplace_back(part);
    start = end + 1;
  }
  return !parts->empty();
}

// Sole owner of a descriptor, closed on destruction; -1 means it holds none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Hands the descriptor over; the caller closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens (creating when asked) each folder of parts[0..count) under base, never following a
// link. On failure returns an invalid descriptor.
Fd OpenFolders(int base, const std::vector<std::string>& parts, size_t count, bool create) {
  // Starts from a descriptor of its own, so that moving down the path never closes the caller's
  // base. AT_FDCWD is not a real descriptor and cannot be duplicated, hence the open of ".".
  Fd current(base == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : fcntl(base, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && current.get() >= 0; ++i) {
    // An existing name is accepted here; the openat below then fails if it is a link or not a
    // folder.
    if (create && mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return Fd();
    // openat finishes before the assignment closes the parent it was given.
    current = Fd(openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

}  // namespace

// written grows only with successful extractions. Extract writes to a descriptor it does not own;
// closing and removing the file is UnzipItem's part.
struct ZipArchive {
  Fd file;
  uint64_t file_size = 0;
  uint64_t central_offset = 0;
  std::vector<Entry> entries;
  Fd base;
  uint64_t limit = kZipDefaultSizeLimit;
  uint64_t written = 0;

  bool ReadDirectory();
  int BaseFd() const { return base.get() >= 0 ? base.get() : AT_FDCWD; }
  ZRESULT Extract(const Entry& entry, int out);
};

// Fills entries from the end record and the central directory. Any structural error fails the
// whole archive, while an entry that merely cannot be extracted is kept and refused later.
bool ZipArchive::ReadDirectory() {
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file_size = static_cast<uint64_t>(st.st_size);
  if (file_size < kEndSize) return false;

  // The end record sits in the last 22 bytes plus at most a full comment.
  const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + kMaxComment));
  std::vector<unsigned char> tail(tail_size);
  if (!ReadAt(file.get(), tail.data(), tail_size, file_size - tail_size)) return false;
  const unsigned char* end = nullptr;
  // Searches backwards from the last possible position, tail_size - 22. The comment must end
  // exactly at the end of the file, so signature bytes that happen to lie inside a comment are
  // passed over. With a 100-byte file and an 8-byte comment, the record is found at 70, as 70 + 22
  // + 8 = 100.
  for (size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    const unsigned char* p = tail.data() + i;
    if (Le32(p) == kEndSignature && i + kEndSize + Le16(p + 20) == tail_size) {
      end = p;
      break;
    }
  }
  if (end == nullptr) return false;
  const uint16_t disk = Le16(end + 4), central_disk = Le16(end + 6);
  const uint16_t count_here = Le16(end + 8), count = Le16(end + 10);
  const uint32_t central_size = Le32(end + 12);
  central_offset = Le32(end + 16);
  if (disk != 0 || central_disk != 0 || count_here != count) return false;  // split archives
  if (count == 0xffff || central_offset == kZip64Marker) return false;
  // Checked before the buffer is allocated, so a false size cannot ask for more memory than the
  // file has bytes.
  if (central_offset + central_size > file_size) return false;

  std::vector<unsigned char> central(central_size);
  if (central_size > 0 && !ReadAt(file.get(), central.data(), central_size, central_offset)) return false;
  size_t pos = 0;
  entries.reserve(count);
  for (int i = 0; i < count; ++i) {
    if (pos + kCentralSize > central.size()) return false;
    const unsigned char* p = central.data() + pos;
    if (Le32(p) != kCentralSignature) return false;
    const size_t name_size = Le16(p + 28), extra_size = Le16(p + 30), comment_size = Le16(p + 32);
    // All three variable parts must fit in the directory. Refusing empty names also keeps
    // name.back() below valid.
    if (pos + kCentralSize + name_size + extra_size + comment_size > central.size() || name_size == 0) return false;
    Entry e;
    e.info.index = i;
    e.flags = Le16(p + 8);
    e.method = Le16(p + 10);
    e.crc = Le32(p + 16);
    const uint32_t compressed = Le32(p + 20), uncompressed = Le32(p + 24);
    e.local_offset = Le32(p + 42);
    // Only this entry becomes unusable; the others can still be extracted.
    e.zip64 = compressed == kZip64Marker || uncompressed == kZip64Marker || e.local_offset == kZip64Marker;
    e.info.compressed_size = compressed;
    e.info.uncompressed_size = uncompressed;
    e.info.name.assign(reinterpret_cast<const char*>(p + kCentralSize), name_size);

    const int creator = Le16(p + 4) >> 8;
    const uint32_t external = Le32(p + 38);
    e.info.is_directory = e.info.name.back() == '/' || (external & kDosDirectory) != 0;
    if (creator == kCreatorUnix || creator == kCreatorMac) {
      // The upper half holds the file type and permissions: 0x81ED0000 gives 0100755, a regular
      // file with execute bits. Zero means no mode was recorded, and the flags then rest on the
      // name and the DOS attribute.
      const mode_t mode = external >> 16;
      if (mode != 0) {
        e.info.is_link = S_ISLNK(mode);
        e.info.is_special = !S_ISLNK(mode) && !S_ISREG(mode) && !S_ISDIR(mode);
        e.info.is_directory = e.info.is_directory || S_ISDIR(mode);
        e.info.executable = S_ISREG(mode) && (mode & 0111) != 0;
      }
    }
    // Local headers and data must lie before the central directory. A zip64 entry has no usable
    // offset to test.
    if (!e.zip64 && e.local_offset + uint64_t{kLocalSize} > central_offset) return false;
    entries.push_back(std::move(e));
    pos += kCentralSize + name_size + extra_size + comment_size;
  }
  return true;
}

ZRESULT ZipArchive::Extract(const Entry& entry, int out) {
  unsigned char local[kLocalSize];
  if (!ReadAt(file.get(), local, kLocalSize, entry.local_offset) || Le32(local) != kLocalSignature) {
    return kZipCorrupt;
  }
  // The name and extra lengths come from the local header, because its extra field may differ in
  // length from the central one. Sizes and CRC are taken from the central record.
  const uint64_t data_offset = uint64_t{entry.local_offset} + kLocalSize + Le16(local + 26) + Le16(local + 28);
  const uint64_t compressed = entry.info.compressed_size, expected = entry.info.uncompressed_size;
  if (data_offset + compressed > central_offset) return kZipCorrupt;
  // With equal sizes, a stored entry cannot write more than it declares, so the copy loop needs no
  // check of its own.
  if (entry.method == kMethodStored && compressed != expected) return kZipCorrupt;

  z_stream z{};
  const bool deflated = entry.method == kMethodDeflate;
  if (deflated) {
    // Negative window bits select raw deflate, the form zip uses, without a zlib header or
    // trailer.
    const int rc = inflateInit2(&z, -MAX_WBITS);
    if (rc != Z_OK) return rc == Z_MEM_ERROR ? kZipOutOfMemory : kZipCorrupt;
  }
  std::vector<unsigned char> in, produced;
  try {
    in.resize(kChunk);
    produced.resize(kChunk);
  } catch (const std::bad_alloc&) {
    // Each way out after inflateInit2 succeeds must release the inflate state.
    if (deflated) inflateEnd(&z);
    return kZipOutOfMemory;
  }

  uLong crc = crc32(0, nullptr, 0);
  uint64_t read = 0, total = 0;
  // An empty stored entry is complete at once. An empty deflate entry is not, since even no output
  // needs an end-of-stream marker, and it ends as corrupt below.
  bool finished = !deflated && compressed == 0;
  ZRESULT result = kZipOk;
  while (result == kZipOk && !finished) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, compressed - read));
    if (want == 0) {
      result = kZipCorrupt;  // the deflate stream runs past the entry's data
      break;
    }
    if (!ReadAt(file.get(), in.data(), want, data_offset + read)) {
      result = kZipOpenFailed;
      break;
    }
    read += want;
    if (!deflated) {
      crc = crc32(crc, in.data(), static_cast<uInt>(want));
      total += want;
      if (!WriteAll(out, in.data(), want)) result = kZipWriteError;
      finished = read == compressed;
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(want);
    // Goes on while input remains or the output buffer came back full, because inflate may then
    // hold more output even with all input used.
    while (result == kZipOk && (z.avail_in > 0 || z.avail_out == 0) && !finished) {
      z.next_out = produced.data();
      z.avail_out = static_cast<uInt>(produced.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        result = rc == Z_MEM_ERROR ? kZipOutOfMemory : kZipCorrupt;
        break;
      }
      const size_t n = produced.size() - z.avail_out;
      total += n;
      // Tested before the write, so the file never grows past the declared size that UnzipItem
      // held against the limit.
      if (total > expected) {
        result = kZipCorrupt;  // more than the entry declares
        break;
      }
      crc = crc32(crc, produced.data(), static_cast<uInt>(n));
      if (n > 0 && !WriteAll(out, produced.data(), n)) result = kZipWriteError;
      finished = rc == Z_STREAM_END;
      if (rc == Z_BUF_ERROR) break;  // needs more input
    }
  }
  if (deflated) inflateEnd(&z);
  if (result == kZipOk && (total != expected || crc != entry.crc)) result = kZipCorrupt;
  return result;
}

// The caller releases the handle with CloseZip.
HZIP OpenZip(const char* path, const char* password) {
  if (path == nullptr || (password != nullptr && *password != '\0')) return nullptr;
  auto* archive = new (std::nothrow) ZipArchive;
  if (archive == nullptr) return nullptr;
  archive->file = Fd(open(path, O_RDONLY | O_CLOEXEC));
  bool ok = false;
  try {
    ok = archive->file.get() >= 0 && archive->ReadDirectory();
  } catch (const std::bad_alloc&) {
  }
  if (!ok) {
    delete archive;
    return nullptr;
  }
  return archive;
}

ZRESULT SetUnzipBaseDir(HZIP hz, const char* folder) {
  if (hz == nullptr || folder == nullptr) return kZipBadArgument;
  // The new folder is opened before the old one is replaced, so a failure leaves the earlier base
  // in use.
  Fd base(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base.get() < 0) return kZipFileNotCreated;
  hz->base = std::move(base);
  return kZipOk;
}

ZRESULT SetUnzipSizeLimit(HZIP hz, uint64_t max_bytes) {
  if (hz == nullptr) return kZipBadArgument;
  hz->limit = max_bytes;
  return kZipOk;
}

ZRESULT GetZipItem(HZIP hz, int index, ZIPENTRY* entry) {
  if (hz == nullptr || entry == nullptr) return kZipBadArgument;
  if (index == -1) {
    *entry = ZIPENTRY{};
    entry->index = static_cast<int>(hz->entries.size());
    return kZipOk;
  }
  if (index < 0 || static_cast<size_t>(index) >= hz->entries.size()) return kZipBadArgument;
  *entry = hz->entries[static_cast<size_t>(index)].info;
  return kZipOk;
}

// Checks run before anything is created, so a refused entry leaves no folders behind. After a
// later failure the file is removed, but parent folders already made stay.
ZRESULT UnzipItem(HZIP hz, int index, const char* target) {
  if (hz == nullptr || target == nullptr || index < 0 || static_cast<size_t>(index) >= hz->entries.size()) {
    return kZipBadArgument;
  }
  const Entry& entry = hz->entries[static_cast<size_t>(index)];
  // A NUL inside the stored name would let its C-string form name another file than the
  // entry claims ("setup\0.txt" reaching the disk as "setup").
  if (entry.info.name.find('\0') != std::string::npos) return kZipCorrupt;
  std::vector<std::string> parts;
  bool trailing_slash = false;
  if (!SplitTarget(target, &parts, &trailing_slash)) return kZipBadArgument;
  if (entry.info.is_link || entry.info.is_special || entry.zip64 || (entry.flags & kFlagEncrypted) != 0) {
    return kZipUnsupported;
  }
  if (entry.info.is_directory) {
    // A folder that already exists counts as success, unlike an existing file.
    return OpenFolders(hz->BaseFd(), parts, parts.size(), true).get() >= 0 ? kZipOk : kZipFileNotCreated;
  }
  if (trailing_slash) return kZipBadArgument;
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) return kZipUnsupported;
  // The min keeps the subtraction from wrapping when the limit was lowered after writing: with
  // limit 100 and written 150, 0 bytes remain and only empty files pass.
  if (entry.info.uncompressed_size > hz->limit - std::min(hz->limit, hz->written)) return kZipTooLarge;

  const Fd folder = OpenFolders(hz->BaseFd(), parts, parts.size() - 1, true);
  if (folder.get() < 0) return kZipFileNotCreated;
  const char* leaf = parts.back().c_str();
  const mode_t mode = entry.info.executable ? 0755 : 0644;
  // With O_EXCL an existing link also fails with EEXIST, so it is reported as a duplicate and not
  // written through.
  Fd out(openat(folder.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) return errno == EEXIST ? kZipDuplicate : kZipFileNotCreated;
  ZRESULT result = hz->Extract(entry, out.get());
  // The mode given to openat was reduced by the process umask; fchmod sets the exact one.
  if (result == kZipOk && fchmod(out.get(), mode) != 0) result = kZipWriteError;
  // Some file systems report a write error only at close, so its result counts. release keeps the
  // destructor from closing the descriptor twice.
  if (close(out.release()) != 0 && result == kZipOk) result = kZipWriteError;
  if (result != kZipOk) {
    // Removal goes through the same folder descriptor that created the file, so it does not
    // resolve the path again.
    unlinkat(folder.get(), leaf, 0);
    return result;
  }
  hz->written += entry.info.uncompressed_size;
  return kZipOk;
}

ZRESULT CloseZip(HZIP hz) {
  if (hz == nullptr) return kZipBadArgument;
  // Closes the zip file and the base folder through their Fd members.
  delete hz;
  return kZipOk;
}

}  // namespace DuiLib
