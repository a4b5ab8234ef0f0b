// Linked as an object into programs that load libgcrypt only by way of other libraries
// (OpenCV's video I/O through FFmpeg's SSH support) and keep no secrets with it. That
// library's initializer sets libgcrypt up with secure memory, which prints "Warning: using
// insecure memory!" wherever memory cannot be locked. libgcrypt is set up without secure
// memory first, from the executable's pre-initializers, which run before every library's
// initializers (hence nothing here that needs the C++ runtime).
#include <gcrypt.h>

namespace {

void InitGcryptWithoutSecureMemory(int, char**, char**) {
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;  // an older library: left alone
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kInitGcrypt)(int, char**, char**) =
    &InitGcryptWithoutSecureMemory;

}  // namespace
