// Named shared memory: a file of fixed size in the runtime folder (tmpfs when the folder is
// on /run), mapped whole into every process that holds it.
//
// Lifetime: like events (see event.h), the memory exists while some FileMapping object in
// any process holds it. Create on a name nobody holds makes fresh zero-filled memory of the
// given size (its space reserved up front, so a full tmpfs fails here and not later in a
// write); Create on a held name maps that memory with its own size, and already_existed()
// is true; Open on a name nobody holds fails with kNotFound. The view is unmapped and the
// file closed when the object goes away.
//
// Thread safety: the object is immutable after creation; any thread may read data() and
// size() at once. What the memory holds is the callers' business: nothing here orders
// accesses to it across threads or processes. Moving or destroying the object must not
// overlap other use of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ipc/result.h"
#include "ipc/runtime_folder.h"

namespace vantra::ipc {

enum class MapAccess { kReadOnly = 1, kReadWrite };

class FileMapping {
 public:
  // Maps read-write. kInvalidArgument for size_bytes 0.
  static Result<FileMapping> Create(std::string_view name, size_t size_bytes,
                                    const RuntimeFolder& folder = RuntimeFolder::Default());
  // A read-only view cannot be written (a write faults).
  static Result<FileMapping> Open(std::string_view name, MapAccess access,
                                  const RuntimeFolder& folder = RuntimeFolder::Default());

  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  MapAccess access() const { return access_; }
  bool already_existed() const { return already_existed_; }

 private:
  FileMapping(int fd, uint8_t* data, size_t size, MapAccess access, bool already_existed)
      : fd_(fd), data_(data), size_(size), access_(access), already_existed_(already_existed) {}
  static Result<FileMapping> Map(int fd, MapAccess access, bool already_existed);
  void Close();

  int fd_ = -1;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  MapAccess access_ = MapAccess::kReadOnly;
  bool already_existed_ = false;
};

}  // namespace vantra::ipc
