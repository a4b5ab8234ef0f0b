/*
 * Makes Error values usable as std::error_code by pairing each number with one shared category
 * that supplies its text.
 */
#include <string>

#include "scm/types.h"

namespace vantra::scm {
namespace {

// message() has no default case, so compilers that check enum switches can point out a value
// without text. Numbers outside the enum, 0 included, get the general text after the switch.
class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "scm"; }
  std::string message(int value) const override {
    switch (static_cast<Error>(value)) {
      case Error::kFileNotFound: return "the service's executable was not found";
      case Error::kPathNotFound: return "no runtime folder";
      case Error::kAccessDenied: return "access denied";
      case Error::kInvalidHandle: return "invalid handle";
      case Error::kInvalidData: return "invalid data";
      case Error::kGenFailure: return "system call failed";
      case Error::kInvalidParameter: return "invalid parameter";
      case Error::kInvalidServiceControl: return "the service does not accept this control";
      case Error::kServiceRequestTimeout: return "the service did not answer in time";
      case Error::kServiceDatabaseLocked: return "the service's lock is held by another process";
      case Error::kServiceAlreadyRunning: return "the service is already running";
      case Error::kServiceDoesNotExist: return "the service does not exist";
      case Error::kServiceCannotAcceptCtrl: return "the service cannot accept controls now";
      case Error::kServiceNotActive: return "the service is not active";
      case Error::kServiceExists: return "the service exists already";
      case Error::kProcessAborted: return "the service's process ended unexpectedly";
    }
    return "unknown service control error";
  }
};

}  // namespace

// Error codes compare their categories by address, so everyone must get this one instance.
const std::error_category& ScmCategory() {
  static const Category category;
  return category;
}

// Found by the standard library through the is_error_code_enum specialisation; this is what lets a
// function returning std::error_code simply return Error::kInvalidData.
std::error_code make_error_code(Error error) {
  return {static_cast<int>(error), ScmCategory()};
}

}  // namespace vantra::scm
