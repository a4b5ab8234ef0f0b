// Reference counting and interface lookup shared by the engine's objects.
// Threading: UI thread only, like the objects.
#pragma once

#include <cstring>
#include <utility>

#include "webview2/webview2.h"

namespace webview2::detail {

// Implements IUnknown for a class that implements the interface Most; QueryInterface also
// answers for the interfaces Most extends, listed in Bases.
template <typename Most, typename... Bases>
class ComObject : public Most {
 public:
  HRESULT QueryInterface(const char* iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == nullptr) return E_NOINTERFACE;
    if (std::strcmp(iid, "IUnknown") == 0 || std::strcmp(iid, Most::kIid) == 0) {
      *object = static_cast<Most*>(this);
    } else {
      ((*object == nullptr && std::strcmp(iid, Bases::kIid) == 0 ? (*object = static_cast<Bases*>(this)) : nullptr),
       ...);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~ComObject() override = default;

 private:
  uint32_t refs_ = 1;
};

// A new object with one reference, owned by the returned pointer.
template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> out;
  out.Attach(new T(std::forward<Args>(args)...));
  return out;
}

// Hands a new reference to an out parameter.
template <typename T, typename U>
HRESULT Give(const ComPtr<U>& object, T** out) {
  if (out == nullptr) return E_POINTER;
  *out = object.Get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

}  // namespace webview2::detail
