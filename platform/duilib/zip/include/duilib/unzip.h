// The toolkit's zip reader: lists the entries of a zip file and extracts them, stored or
// deflated, into a base folder.
//
// Extraction never leaves the base folder: a target name that is empty, absolute, or holds a
// "." or ".." component, an empty component, a backslash, a colon or a control character is
// refused; every folder on the way is opened without following symbolic links; files are
// created new (an existing file is a duplicate). Entries that are links, devices or anything
// but files and folders, encrypted entries and methods other than stored and deflate are
// refused. The bytes written are bounded by the archive's size limit, each entry must come
// out at its declared size with its CRC-32, and a file that fails in any way is removed.
//
// Threading: an archive handle is used by one thread at a time; different handles are
// independent.
#pragma once

#include <cstdint>
#include <string>

namespace DuiLib {

struct ZipArchive;
using HZIP = ZipArchive*;
using ZRESULT = uint32_t;

// Results. The four in the 0x100 range are the ones an extraction may give for one file;
// the others concern the archive or the entry as a whole.
enum : ZRESULT {
  kZipOk = 0,
  kZipDuplicate = 0x100,       // the target file already exists
  kZipFileNotCreated = 0x200,  // the target (or a folder on its way) could not be made
  kZipOutOfMemory = 0x300,
  kZipWriteError = 0x400,
  kZipBadArgument = 0x10000,  // null handle, index out of range, refused target name
  kZipOpenFailed = 0x20000,   // the zip file cannot be opened or read
  kZipCorrupt = 0x30000,      // bad structure, size or CRC-32
  kZipUnsupported = 0x40000,  // link or special entry, encryption, method, zip64
  kZipTooLarge = 0x50000,     // over the archive's size limit
};

struct ZIPENTRY {
  int index = -1;  // for index -1: the number of entries
  std::string name;
  bool is_directory = false;
  bool is_link = false;     // a symbolic link (never extracted)
  bool is_special = false;  // a device, pipe or socket (never extracted)
  bool executable = false;  // made with a Unix mode that has an execute bit
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
};

// Default bound on the bytes all extractions of one archive may write.
inline constexpr uint64_t kZipDefaultSizeLimit = 1ull << 30;

// Opens a zip file. Encrypted archives are not read: password must be null or empty.
// Returns null when the file cannot be opened or its central directory is not valid.
HZIP OpenZip(const char* path, const char* password);

// Folder that target names are relative to; it must exist. Without one, names are relative
// to the current folder.
ZRESULT SetUnzipBaseDir(HZIP hz, const char* folder);

// Bound on the total bytes the archive's extractions may write.
ZRESULT SetUnzipSizeLimit(HZIP hz, uint64_t max_bytes);

// Entry index (0-based); index -1 gives the number of entries in entry->index.
ZRESULT GetZipItem(HZIP hz, int index, ZIPENTRY* entry);

// Extracts entry index to target (relative to the base folder): a folder entry creates the
// folder, a file entry the file with its parent folders. Files are made 0644, or 0755 when
// the entry's Unix mode has an execute bit; folders 0755.
ZRESULT UnzipItem(HZIP hz, int index, const char* target);

ZRESULT CloseZip(HZIP hz);

}  // namespace DuiLib
