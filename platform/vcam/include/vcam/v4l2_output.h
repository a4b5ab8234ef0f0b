// Feeds NV12 frames into a V4L2 video output node, such as one made by v4l2loopback, so
// video applications see the virtual camera as an ordinary capture device.
//
// Open checks that the node is a V4L2 device with a video output, sets NV12 of the given
// size on it (VIDIOC_S_FMT) and refuses a node that changes the format; each Write hands
// one whole frame to write(). The system calls go through V4l2Calls, so tests can play the
// node.
//
// Threading: one thread uses an output; the object closes the node when it goes away.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vantra::vcam {

struct V4l2Calls {
  int (*open)(const char* path, int flags) = nullptr;
  int (*fstat_is_char_device)(int fd) = nullptr;  // 1 yes, 0 no, -1 failed (errno set)
  int (*ioctl)(int fd, unsigned long request, void* arg) = nullptr;
  ssize_t (*write)(int fd, const void* data, size_t bytes) = nullptr;
  int (*close)(int fd) = nullptr;

  static const V4l2Calls& System();
};

class V4l2Output {
 public:
  // Null on failure, with a sentence for the user in *error.
  static std::unique_ptr<V4l2Output> Open(const std::string& path, uint32_t width, uint32_t height,
                                          std::string* error, const V4l2Calls& calls = V4l2Calls::System());
  ~V4l2Output();
  V4l2Output(const V4l2Output&) = delete;
  V4l2Output& operator=(const V4l2Output&) = delete;

  // One frame of width * height * 3 / 2 bytes; false with a sentence in *error otherwise.
  bool Write(const uint8_t* nv12, size_t bytes, std::string* error);

 private:
  V4l2Output(int fd, std::string path, size_t frame_bytes, const V4l2Calls& calls)
      : fd_(fd), path_(std::move(path)), frame_bytes_(frame_bytes), calls_(calls) {}

  int fd_;
  std::string path_;
  size_t frame_bytes_;
  const V4l2Calls& calls_;
};

}  // namespace vantra::vcam
