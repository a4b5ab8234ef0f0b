/*
 * Adapts the system's display notifications to the frame's callback by turning the three states
 * into 0, 1 and 2.
 */
#include "DisplayStateSource.h"

#include <system_error>

#include "common/logger.h"
#include "devnotify/devnotify.h"

DisplayStateRegistrar SystemDisplayStateRegistrar() {
  return [](DisplayStateCallback callback) -> std::shared_ptr<void> {
    std::error_code error;
    std::unique_ptr<vantra::devnotify::Registration> registration = vantra::devnotify::RegisterDisplayNotification(
        [callback = std::move(callback)](vantra::devnotify::DisplayState state) {
          switch (state) {
            case vantra::devnotify::DisplayState::kOff: callback(0); break;
            case vantra::devnotify::DisplayState::kOn: callback(1); break;
            case vantra::devnotify::DisplayState::kDimmed: callback(2); break;
          }
        },
        &error);
    if (!registration) Logger::GetInstance()->Write("display notification: %s", error.message().c_str());
    // shared_ptr<void> keeps the registration's own deleter, so dropping the last copy destroys it
    // properly; after a failure the pointer is empty and tests false.
    return std::shared_ptr<void>(std::move(registration));
  };
}
