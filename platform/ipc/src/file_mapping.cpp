#include "ipc/file_mapping.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "mapping_guard.h"
#include "object_file.h"

namespace vantra::ipc {
namespace {

// Fresh memory is zero-filled; its space is reserved now so that a full tmpfs fails here
// rather than with SIGBUS at a later write.
int Initialise(int fd, size_t size_bytes) {
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size_bytes)) != 0) return errno;
  int err = posix_fallocate(fd, 0, static_cast<off_t>(size_bytes));
  return (err == EOPNOTSUPP || err == EINVAL) ? 0 : err;
}

// Every opener of the object asks for its one size; a file of any other size is not it.
bool ExactSize(int fd, size_t size_bytes) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<size_t>(st.st_size) == size_bytes;
}

bool ValidSize(size_t size_bytes) {
  return size_bytes != 0 && size_bytes <= static_cast<size_t>(std::numeric_limits<off_t>::max());
}

}  // namespace

Result<FileMapping> FileMapping::Create(std::string_view name, size_t size_bytes,
                                        const RuntimeFolder& folder) {
  if (!ValidSize(size_bytes)) return Error::kInvalidArgument;
  Result<detail::ObjectFile> file = detail::OpenObjectFile(
      folder, name, ObjectKind::kMapping, detail::OpenMode::kCreate, true,
      [&](int fd) { return Initialise(fd, size_bytes); }, [&](int fd) { return ExactSize(fd, size_bytes); });
  if (!file) return file.failure();
  return Map(file->fd, size_bytes, MapAccess::kReadWrite, file->already_existed);
}

Result<FileMapping> FileMapping::Open(std::string_view name, size_t size_bytes, MapAccess access,
                                      const RuntimeFolder& folder) {
  if ((access != MapAccess::kReadOnly && access != MapAccess::kReadWrite) || !ValidSize(size_bytes)) {
    return Error::kInvalidArgument;
  }
  Result<detail::ObjectFile> file = detail::OpenObjectFile(
      folder, name, ObjectKind::kMapping, detail::OpenMode::kOpenExisting,
      access == MapAccess::kReadWrite, [](int) { return EINVAL; },
      [&](int fd) { return ExactSize(fd, size_bytes); });
  if (!file) return file.failure();
  return Map(file->fd, size_bytes, access, file->already_existed);
}

// The object's own size, never the file's: the file may have changed since it was checked.
Result<FileMapping> FileMapping::Map(int fd, size_t size, MapAccess access, bool already_existed) {
  detail::FdGuard guard(fd);
  int prot = access == MapAccess::kReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return Failure{Error::kSystem, errno};
  // Others may shrink the file; a fault in the view is mended instead of ending the process,
  // and the file left short so that every holder sees that it broke.
  auto mended = std::make_unique<std::atomic<bool>>(false);
  if (!detail::GuardMapping(p, size, fd, access == MapAccess::kReadWrite, detail::Mend::kPrivateView,
                            mended.get())) {
    munmap(p, size);
    return Failure{Error::kSystem, ENOMEM};
  }
  FileMapping mapping(guard.release(), static_cast<uint8_t*>(p), size, access, already_existed);
  mapping.mended_ = std::move(mended);
  return mapping;
}

bool FileMapping::Broken() const {
  if (data_ == nullptr) return false;
  if (mended_->load(std::memory_order_acquire)) return true;
  struct stat st;
  return fstat(fd_, &st) == 0 && static_cast<size_t>(std::max<off_t>(st.st_size, 0)) < size_;
}

Result<bool> FileMapping::CutBack() {
  if (data_ == nullptr || access_ != MapAccess::kReadWrite) return Error::kInvalidArgument;
  struct stat st;
  if (fstat(fd_, &st) != 0) return Failure{Error::kSystem, errno};
  if (st.st_size <= static_cast<off_t>(size_)) return false;
  if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) return Failure{Error::kSystem, errno};
  return true;
}

Result<void> FileMapping::Renew(std::string_view name, const RuntimeFolder& folder) {
  if (data_ == nullptr || access_ != MapAccess::kReadWrite) return Error::kInvalidArgument;
  Result<FileMapping> made = Create(name, size_, folder);
  if (!made) return made.failure();
  // Cleared first: a fault of another thread on the old file that turns the view private
  // after the mapping below raises it again.
  mended_->store(false, std::memory_order_release);
  // The new file over the old one's range in one step: other threads never meet a hole.
  void* p = mmap(data_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, made->fd_, 0);
  if (p == MAP_FAILED) {
    mended_->store(true, std::memory_order_release);
    return Failure{Error::kSystem, errno};
  }
  const int old_fd = std::exchange(fd_, std::exchange(made->fd_, -1));
  detail::ReguardMapping(data_, fd_);
  close(old_fd);
  already_existed_ = made->already_existed_;
  return {};
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      access_(other.access_),
      already_existed_(other.already_existed_),
      mended_(std::move(other.mended_)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    access_ = other.access_;
    already_existed_ = other.already_existed_;
    mended_ = std::move(other.mended_);
  }
  return *this;
}

FileMapping::~FileMapping() { Close(); }

void FileMapping::Close() {
  if (data_ != nullptr) {
    detail::UnguardMapping(data_);
    munmap(data_, size_);
  }
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

}  // namespace vantra::ipc
