// Named shared memory: a file of fixed size in the runtime folder (tmpfs when the folder is
// on /run), mapped whole into every process that holds it.
//
// Lifetime: like events (see event.h), the memory exists while some FileMapping object in
// any process holds it. Every holder names the object's one size, and a file of any other
// size is not the object: Open refuses it (kWrongFormat), and Create makes fresh memory in
// its place (see below). Create on a name nobody holds makes fresh zero-filled memory of the
// given size (its space reserved up front, so a full tmpfs fails here and not later in a
// write); Create on a held name of that size maps that memory, and already_existed() is true.
// A file of our own at the name, dead or of another size, is made the fresh memory in place
// (emptied first), so whoever held it holds the new object; another's is replaced, its
// holders keeping theirs. Open on a name nobody holds fails with kNotFound. Nobody maps more
// than the size named. The view is unmapped and the file closed when the object goes away.
//
// Any member of the folder's group may cut the file short behind its holders. Touching the
// lost part then does not end the process: the holder's whole view turns into private zero
// pages (see mapping_guard.h), and the file is left short, so every holder's Broken() turns
// true, whether it touched the lost part or not. The creator Renews the object; the others
// give theirs up and open the name again once the creator has made it anew. A member may
// also make the file longer, or write past its end: nobody maps that part, and the creator
// frees it with CutBack.
//
// Thread safety: data() and size() never change; any thread may use them and the memory at
// any time, also while Renew runs. Broken() may run on several threads at once. What the
// memory holds is the callers' business: nothing here orders accesses to it across threads
// or processes. Renew, CutBack, moving or destroying the object must not overlap other calls on it
// (data() and size() excepted).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Maps the object of exactly size_bytes; kWrongFormat for a file of any other size. A
  // read-only view cannot be written (a write faults).
  static Result<FileMapping> Open(std::string_view name, size_t size_bytes, MapAccess access,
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

  // True once a fault turned the view into private pages, or while the file is shorter than
  // the view.
  bool Broken() const;

  // For the creator: a file others made longer than the object is cut back to its size, and
  // what they wrote past it freed; true when it was longer. The view is untouched.
  Result<bool> CutBack();

  // For the creator of a broken object: Create(name, size()) again, and that memory mapped
  // in place of the view at the same address, so pointers into it stay good; Broken() is
  // false again. The memory is fresh (made in the same file when that is ours, so holders that
  // never touched the lost part see it whole again), or held memory of the name that is whole again (someone
  // grew the file back); either way its contents are the callers' to write again. On failure
  // the view is left as it was.
  Result<void> Renew(std::string_view name, const RuntimeFolder& folder = RuntimeFolder::Default());

 private:
  FileMapping(int fd, uint8_t* data, size_t size, MapAccess access, bool already_existed)
      : fd_(fd), data_(data), size_(size), access_(access), already_existed_(already_existed) {}
  static Result<FileMapping> Map(int fd, size_t size, MapAccess access, bool already_existed);
  void Close();

  int fd_ = -1;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  MapAccess access_ = MapAccess::kReadOnly;
  bool already_existed_ = false;
  // Set by the fault handler; on the heap so that its address survives moves.
  std::unique_ptr<std::atomic<bool>> mended_;
};

}  // namespace vantra::ipc
