// A window that takes results from another window it opened (the message box tells its
// opener which button ended it). Called on the UI thread.
#pragma once

#include <cstdint>

class IDataReceiveAble {
 public:
  // sender: the window class of the caller ("MsgWnd"); code and data as the sender defines
  // them. Returns true when the data was taken.
  virtual bool OnData(const char* sender, int code, void* data, int64_t size) = 0;

 protected:
  ~IDataReceiveAble() = default;
};
