/*
 * Writes NV12 frames to a V4L2 video output node. Open checks that the path is such a node, fixes
 * the frame size and format, and returns an object only if the driver took them exactly; Write
 * then accepts frames of just that size. System calls go through a V4l2Calls table, so a caller
 * can supply others in place of the real ones. Failures come back as a null pointer or false, with
 * text in error.
 */
#include "vcam/v4l2_output.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantra::vcam {

namespace {

int SystemOpen(const char* path, int flags) { return ::open(path, flags); }
// Gives 1 for a character device, 0 for anything else and -1 when fstat fails, with errno left for
// the caller's message.
int SystemIsCharDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return S_ISCHR(st.st_mode) ? 1 : 0;
}
// A signal can interrupt an ioctl before it is done, so that case is retried and callers see only
// real failures.
int SystemIoctl(int fd, unsigned long request, void* arg) {
  int rc;
  do rc = ::ioctl(fd, request, arg);
  while (rc == -1 && errno == EINTR);
  return rc;
}
ssize_t SystemWrite(int fd, const void* data, size_t bytes) { return ::write(fd, data, bytes); }
int SystemClose(int fd) { return ::close(fd); }

// The code holds its first character in the lowest byte: 0x3231564E gives 4E, 56, 31, 32, which
// reads NV12.
std::string Fourcc(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

}  // namespace

const V4l2Calls& V4l2Calls::System() {
  static const V4l2Calls calls{SystemOpen, SystemIsCharDevice, SystemIoctl, SystemWrite, SystemClose};
  return calls;
}

std::unique_ptr<V4l2Output> V4l2Output::Open(const std::string& path, uint32_t width, uint32_t height,
                                             std::string* error, const V4l2Calls& calls) {
  const int fd = calls.open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Every refusal after the open goes through here, so the descriptor is closed once. The text is
  // built before the call, so errno is read before close can change it.
  auto fail = [&](std::string text) -> std::unique_ptr<V4l2Output> {
    calls.close(fd);
    *error = std::move(text);
    return nullptr;
  };
  const std::string hint = "; give the video output node of a v4l2loopback device (/dev/videoN)";
  const int is_char = calls.fstat_is_char_device(fd);
  if (is_char < 0) return fail("cannot examine " + path + ": " + std::strerror(errno));
  if (is_char == 0) return fail(path + " is not a device node" + hint);
  v4l2_capability cap{};
  if (calls.ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return fail(path + " is not a V4L2 device" + hint);
  // capabilities covers the whole physical device, while device_caps, when flagged as present,
  // covers just this node; a device may have capture and output nodes side by side.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) return fail(path + " is not a V4L2 video output" + hint);

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  format.fmt.pix.bytesperline = width;
  // A full-size Y plane and a half-size interleaved UV plane: 640x360 gives 230400 + 115200 =
  // 345600 bytes.
  format.fmt.pix.sizeimage = width * height * 3 / 2;
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
  if (calls.ioctl(fd, VIDIOC_S_FMT, &format) != 0)
    return fail("cannot set NV12 " + std::to_string(width) + "x" + std::to_string(height) + " on " + path + ": " +
                std::strerror(errno));
  // A driver may adjust the request and still report success, so what it wrote back is compared
  // with what was asked.
  if (format.fmt.pix.width != width || format.fmt.pix.height != height ||
      format.fmt.pix.pixelformat != V4L2_PIX_FMT_NV12)
    return fail(path + " took " + std::to_string(format.fmt.pix.width) + "x" + std::to_string(format.fmt.pix.height) +
                " " + Fourcc(format.fmt.pix.pixelformat) + " instead of NV12 " + std::to_string(width) + "x" +
                std::to_string(height));
  return std::unique_ptr<V4l2Output>(new V4l2Output(fd, path, size_t{width} * height * 3 / 2, calls));
}

// The object owns the descriptor from a successful Open onward.
V4l2Output::~V4l2Output() { calls_.close(fd_); }

// Refuses a frame of the wrong size before the device sees it. A false result concerns this frame
// only; the object stays open and the next frame can be tried.
bool V4l2Output::Write(const uint8_t* nv12, size_t bytes, std::string* error) {
  if (bytes != frame_bytes_) {
    *error = "a frame of " + std::to_string(bytes) + " bytes does not match the format set on " + path_;
    return false;
  }
  // A video output takes a frame in one write; a short or failed write drops it.
  ssize_t written;
  // Only a write that failed by interruption is repeated; repeating after a short one would send
  // the start of the frame again.
  do written = calls_.write(fd_, nv12, bytes);
  while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(bytes)) {
    *error = "cannot write a frame to " + path_ + ": " + (written < 0 ? std::strerror(errno) : "short write");
    return false;
  }
  return true;
}

}  // namespace vantra::vcam
