// Test helper: a sysfs tree of USB cameras under a folder of the test's own, laid out as the
// kernel lays it out: the USB device with its ids, its interface, and the V4L2 class folder
// whose "device" link names that interface.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

struct FakeUsbVideoNode {
  std::string usb_device;   // below devices/, e.g. "pci0000:00/0000:00:14.0/usb1/1-2"
  std::string interface;    // e.g. "1-2:1.0"
  std::string node;         // e.g. "video0"
  std::string vendor_id;
  std::string product_id;
  std::string interface_number;
};

// Adds the node under root; returns the class folder (root/class/video4linux).
inline std::string AddFakeUsbVideoNode(const std::filesystem::path& root, const FakeUsbVideoNode& n) {
  namespace fs = std::filesystem;
  const fs::path usb = root / "devices" / n.usb_device;
  fs::create_directories(usb / n.interface);
  std::ofstream(usb / "idVendor") << n.vendor_id << "\n";
  std::ofstream(usb / "idProduct") << n.product_id << "\n";
  std::ofstream(usb / n.interface / "bInterfaceNumber") << n.interface_number << "\n";
  const fs::path class_dir = root / "class/video4linux";
  fs::create_directories(class_dir / n.node);
  fs::create_directory_symlink(usb / n.interface, class_dir / n.node / "device");
  return class_dir.string();
}
