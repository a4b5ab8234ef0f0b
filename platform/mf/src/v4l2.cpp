// V4L2 back end: capture nodes under /sys/class/video4linux, named with Windows-shaped
// device paths built from their USB parents, so that identifier rules written for such
// paths apply unchanged. Nodes without a USB parent (loopback, test drivers) get a
// software-device path and are thereby excluded by the capture library.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "mf/mf.h"

namespace mf {

namespace {

namespace fs = std::filesystem;
constexpr const char* kCameraCategory = "{e5323777-f976-4f5b-9b55-b94699c46e44}";

// Repeats a call that a signal interrupted. On failure errno is left as ioctl set it, for
// FromErrno or a direct check by the caller.
int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// Call it before anything else can change errno. The three codes grouped as kDeviceGone are those
// seen when hardware has vanished; a permission error, for example, ends as kFail.
HRESULT FromErrno(int err) {
  switch (err) {
    case EBUSY: return kDeviceInUse;
    case ENODEV:
    case ENXIO:
    case EIO: return kDeviceGone;
    default: return kFail;
  }
}

// A missing or unreadable file gives an empty string, which V4l2DeviceLink takes as "not known".
// Dropping the line end matters, because LinkPart would turn it into '&'.
std::string ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// A part of a link: lower case, and every byte outside [a-z0-9] made '&'.
std::string LinkPart(std::string s) {
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '&';
  }
  return s;
}

}  // namespace

// Example: vendor 1234, product 5678, interface 00 and device name 1-2:1.0 give a link containing
// usb#vid_1234&pid_5678&mi_00#1&2&1&0. The interface part is left out if unknown; without vendor,
// product or device name the link becomes the software form, built from the node name.
std::string V4l2DeviceLink(const std::string& node, const V4l2UsbInterface* usb) {
  if (usb == nullptr || usb->vendor_id.empty() || usb->product_id.empty() || usb->device_name.empty()) {
    return "\\\\?\\swd#v4l2#" + node + "#" + kCameraCategory + "\\global";
  }
  std::string link = "\\\\?\\usb#vid_" + LinkPart(usb->vendor_id) + "&pid_" + LinkPart(usb->product_id);
  if (!usb->interface_number.empty()) link += "&mi_" + LinkPart(usb->interface_number);
  return link + "#" + LinkPart(usb->device_name) + "#" + kCameraCategory + "\\global";
}

std::string V4l2DevicePath(const std::string& class_dir, const std::string& node) {
  std::error_code ec;
  // Resolves the sysfs symlinks, so that the parent directories walked below are the real device
  // tree. A node without a device entry sets ec and gets the software link.
  fs::path dev = fs::canonical(fs::path(class_dir) / node / "device", ec);
  if (!ec) {
    // Climbs to the nearest directory that has both id files and stops there, because a USB hub
    // further up has them too. The interface number and the name come from the starting directory,
    // which is the interface itself and not the device above it.
    for (fs::path p = dev; p.has_relative_path() && p != p.root_path(); p = p.parent_path()) {
      if (fs::exists(p / "idVendor") && fs::exists(p / "idProduct")) {
        const V4l2UsbInterface usb{ReadLine(p / "idVendor"), ReadLine(p / "idProduct"),
                                   ReadLine(dev / "bInterfaceNumber"), dev.filename().string()};
        return V4l2DeviceLink(node, &usb);
      }
    }
  }
  return V4l2DeviceLink(node, nullptr);
}

namespace {

// Used both to announce types and to match them in SetType, so the two sides agree. YUYV and YUY2
// are two names for the same byte layout.
GUID SubtypeOf(uint32_t pixelformat) {
  switch (pixelformat) {
    case V4L2_PIX_FMT_MJPEG: return MFVideoFormat_MJPG;
    case V4L2_PIX_FMT_NV12: return MFVideoFormat_NV12;
    case V4L2_PIX_FMT_YUYV: return MFVideoFormat_YUY2;
    default: return FourccGuid(pixelformat);
  }
}

// The rate is in frames per second as fps_num / fps_den, the inverse of the frame interval that
// V4L2 works with.
struct V4l2Type {
  uint32_t pixelformat, width, height, fps_num, fps_den;
};

// Lists each combination of format, size and rate. V4L2 enumerates by index until the ioctl fails,
// so a failure ends that loop normally and is not reported.
std::vector<V4l2Type> ListTypes(int fd) {
  std::vector<V4l2Type> types;
  for (uint32_t f = 0;; ++f) {
    v4l2_fmtdesc fmt{};
    fmt.index = f;
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd, VIDIOC_ENUM_FMT, &fmt) != 0) break;
    for (uint32_t s = 0;; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = fmt.pixelformat;
      if (Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      uint32_t w, h;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        w = size.discrete.width;
        h = size.discrete.height;
      } else {
        // A stepwise or continuous range is represented by its largest size alone, and the loop
        // ends after that entry.
        w = size.stepwise.max_width;
        h = size.stepwise.max_height;
      }
      bool any = false;
      for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum ival{};
        ival.index = i;
        ival.pixel_format = fmt.pixelformat;
        ival.width = w;
        ival.height = h;
        if (Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) != 0) break;
        // For a range of intervals the shortest one is taken, which is the highest rate.
        v4l2_fract fr = ival.type == V4L2_FRMIVAL_TYPE_DISCRETE ? ival.discrete : ival.stepwise.min;
        if (fr.numerator == 0) continue;
        // Interval to rate by swapping the halves: 1/30 s becomes 30/1.
        types.push_back({fmt.pixelformat, w, h, fr.denominator, fr.numerator});
        any = true;
        if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      // A driver that lists no usable interval still gets an entry, with 30/1 assumed.
      if (!any) types.push_back({fmt.pixelformat, w, h, 30, 1});
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return types;
}

// Streams from one node through memory-mapped driver buffers. SetType just records the choice; the
// first Read opens and configures the device through Setup, and Teardown undoes that after a
// failed setup or on destruction. Cancel may come from another thread and reaches a blocked Read
// through an eventfd.
class V4l2Stream final : public StreamBackend {
 public:
  V4l2Stream(std::string dev_path, std::vector<V4l2Type> types)
      : path_(std::move(dev_path)), types_(std::move(types)), cancel_fd_(eventfd(0, EFD_CLOEXEC)) {}

  ~V4l2Stream() override {
    Teardown();
    if (cancel_fd_ >= 0) close(cancel_fd_);
  }

  HRESULT SetType(const MediaType& type) override {
    GUID subtype{};
    uint64_t size = 0, rate = 0;
    if (Failed(type.GetGUID(MF_MT_SUBTYPE, &subtype)) || Failed(type.GetUINT64(MF_MT_FRAME_SIZE, &size)))
      return kInvalidArg;
    type.GetUINT64(MF_MT_FRAME_RATE, &rate);
    for (const V4l2Type& t : types_) {
      // Width and rate numerator sit in the upper 32 bits, height and denominator in the lower. A
      // rate of 0 accepts the first entry of the right format and size.
      if (SubtypeOf(t.pixelformat) == subtype && t.width == (size >> 32) && t.height == uint32_t(size) &&
          (rate == 0 || (t.fps_num == (rate >> 32) && t.fps_den == uint32_t(rate)))) {
        chosen_ = t;
        have_type_ = true;
        return kOk;
      }
    }
    return kInvalidArg;
  }

  Result Read() override {
    if (!streaming_) {
      HRESULT hr = Setup();
      if (Failed(hr)) {
        // Setup may have stopped halfway, with the node open or some buffers mapped. Clearing that
        // lets the next Read start over.
        Teardown();
        WaitCancel(100);  // a device held elsewhere is retried at a modest pace
        return Result{cancelled_ ? kShutdown : hr, 0, 0, nullptr};
      }
    }
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
      // Waits for a frame or a cancel. The two-second timeout only goes round again, so a silent
      // camera leaves the request pending instead of failing it.
      int r = poll(fds, 2, 2000);
      if (r < 0 && errno == EINTR) continue;
      // Tested before the device state, so that a cancel is reported as kShutdown even if the
      // camera fails at the same moment.
      if (cancelled_ || (fds[1].revents & POLLIN)) return Result{kShutdown, 0, 0, nullptr};
      if (r < 0 || (fds[0].revents & (POLLERR | POLLHUP))) return Result{kDeviceGone, 0, 0, nullptr};
      if (r == 0) continue;
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      if (Ioctl(fd_, VIDIOC_DQBUF, &buf) != 0) {
        // The node is non-blocking, so a wake-up without a finished frame just means polling
        // again.
        if (errno == EAGAIN) continue;
        return Result{FromErrno(errno), 0, 0, nullptr};
      }
      Result res;
      if (buf.index < maps_.size()) {
        // Limits the driver's byte count to the mapped length, so the copy cannot run past the
        // buffer.
        uint32_t used = std::min<uint32_t>(buf.bytesused, static_cast<uint32_t>(maps_[buf.index].second));
        auto* p = static_cast<const uint8_t*>(maps_[buf.index].first);
        // Seconds and microseconds to 100 ns units: 2 s and 500000 us give 20000000 + 5000000 =
        // 25000000.
        res.time_100ns = int64_t{buf.timestamp.tv_sec} * 10000000 + buf.timestamp.tv_usec * 10;
        res.sample = Sample::FromBytes(std::vector<uint8_t>(p, p + used), res.time_100ns);
      }
      // Gives the buffer back once the bytes are copied; from here on the driver may overwrite it.
      // Buffers that are not returned would soon leave the driver with nowhere to store frames.
      Ioctl(fd_, VIDIOC_QBUF, &buf);
      return res;
    }
  }

  void Cancel() override {
    // The flag is set before the write, so a Read woken by the eventfd finds it. Nothing here
    // reads the eventfd, so it stays readable and later polls return at once too.
    cancelled_ = true;
    uint64_t one = 1;
    if (cancel_fd_ >= 0) {
      ssize_t n = write(cancel_fd_, &one, sizeof one);
      (void)n;
    }
  }

 private:
  void WaitCancel(int ms) {
    pollfd fd{cancel_fd_, POLLIN, 0};
    poll(&fd, 1, ms);
  }

  // Follows the order V4L2 needs: format, rate, buffers, all buffers queued, then stream on. An
  // error returns at once and leaves the clean-up to Read.
  HRESULT Setup() {
    if (!have_type_) return kInvalidRequest;
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return FromErrno(errno);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = chosen_.width;
    fmt.fmt.pix.height = chosen_.height;
    fmt.fmt.pix.pixelformat = chosen_.pixelformat;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (Ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) return FromErrno(errno);
    // S_FMT may succeed with a size the driver prefers. That is refused, because the consumer was
    // promised the chosen one.
    if (fmt.fmt.pix.width != chosen_.width || fmt.fmt.pix.height != chosen_.height) return kInvalidArg;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // V4L2 wants the time per frame, so the rate is turned over: 30/1 becomes 1/30. The result is
    // not checked, since a driver without rate control can still stream.
    parm.parm.capture.timeperframe = {chosen_.fps_den, chosen_.fps_num};
    Ioctl(fd_, VIDIOC_S_PARM, &parm);
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return FromErrno(errno);
    // The driver may grant a different number of buffers than asked for and writes it back to
    // req.count.
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (Ioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return FromErrno(errno);
      void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
      if (p == MAP_FAILED) return kFail;
      // Recorded before the buffer is queued, so Teardown unmaps it if queueing fails. The
      // position in maps_ equals the buffer index, which Read relies on.
      maps_.emplace_back(p, buf.length);
      if (Ioctl(fd_, VIDIOC_QBUF, &buf) != 0) return FromErrno(errno);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return FromErrno(errno);
    streaming_ = true;
    return kOk;
  }

  // Works from any stage of Setup and can be repeated: it stops the stream if it was started,
  // unmaps what was mapped and closes the node if open. The members end up as before the first
  // Setup.
  void Teardown() {
    if (fd_ >= 0 && streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    streaming_ = false;
    for (auto& [p, len] : maps_) munmap(p, len);
    maps_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  const std::string path_;
  const std::vector<V4l2Type> types_;
  V4l2Type chosen_{};
  bool have_type_ = false;
  int fd_ = -1;
  const int cancel_fd_;
  // Written by the cancelling thread and read by the reading one, hence atomic. Never reset, so a
  // cancelled stream cannot be used again.
  std::atomic<bool> cancelled_{false};
  bool streaming_ = false;
  std::vector<std::pair<void*, size_t>> maps_;
};

// Keeps the path and the types found at activation, but no open descriptor. A node that is busy or
// gone is therefore noticed by the stream's first Read and not by OpenStream.
class V4l2Source final : public MediaSource {
 public:
  V4l2Source(std::string path, std::vector<V4l2Type> types) : path_(std::move(path)), types_(std::move(types)) {}

  HRESULT GetStreamCount(uint32_t* count) override {
    if (!count) return kPointer;
    *count = 1;
    return kOk;
  }

  HRESULT GetNativeTypes(uint32_t stream, std::vector<std::shared_ptr<MediaType>>* types) override {
    if (!types) return kPointer;
    if (stream != 0) return kInvalidArg;
    types->clear();
    for (const V4l2Type& t : types_)
      types->push_back(MediaType::Video(SubtypeOf(t.pixelformat), t.width, t.height, t.fps_num, t.fps_den));
    return kOk;
  }

  HRESULT OpenStream(uint32_t stream, std::unique_ptr<StreamBackend>* backend) override {
    if (!backend) return kPointer;
    if (stream != 0) return kInvalidArg;
    *backend = std::make_unique<V4l2Stream>(path_, types_);
    return kOk;
  }

 private:
  const std::string path_;
  const std::vector<V4l2Type> types_;
};

class V4l2Activation final : public Activation {
 public:
  V4l2Activation(std::string node, std::string name, std::string link)
      : node_(std::move(node)), name_(std::move(name)), link_(std::move(link)) {}

  HRESULT GetAllocatedString(const GUID& key, std::string* value) override {
    if (!value) return kPointer;
    if (key == MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME) *value = name_;
    else if (key == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK) *value = link_;
    else return kInvalidArg;
    return kOk;
  }

  HRESULT ActivateObject(std::shared_ptr<MediaSource>* source) override {
    if (!source) return kPointer;
    std::string path = "/dev/" + node_;
    // Opened just long enough to list the types; V4l2Stream opens the node again for capture.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    auto types = ListTypes(fd);
    close(fd);
    *source = std::make_shared<V4l2Source>(path, std::move(types));
    return kOk;
  }

 private:
  const std::string node_, name_, link_;
};

}  // namespace

// Offers the nodes that can be opened and can stream video. Nodes failing a check are left out
// without an error, and a missing class directory gives an empty list with kOk.
HRESULT EnumerateV4l2Devices(std::vector<std::shared_ptr<Activation>>* devices) {
  if (!devices) return kPointer;
  devices->clear();
  std::error_code ec;
  std::vector<std::string> nodes;
  for (const auto& entry : fs::directory_iterator("/sys/class/video4linux", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) == 0) nodes.push_back(name);
  }
  // Numeric order, as the nodes were created.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    // Shorter names first puts video2 before video10, which plain text order would reverse.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const std::string& node : nodes) {
    std::string path = "/dev/" + node;
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    bool ok = Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
    if (!ok) continue;
    // A camera may have several nodes, such as one for metadata. device_caps describes this node
    // alone, while capabilities covers the whole device and would let the others through.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    // The length is bounded by the array size, in case the name fills it without a terminating
    // zero.
    std::string card(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    devices->push_back(std::make_shared<V4l2Activation>(node, card, V4l2DevicePath("/sys/class/video4linux", node)));
  }
  return kOk;
}

}  // namespace mf
