#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace vantor::platform::notifications {

// One desktop notification. Only the fields given are set.
struct SystemNotification {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> sound;  // a sound name of the desktop's sound theme
};

// Shows the notification on the desktop (`notify-send` on Linux, given an argument
// vector, never a shell string). Fails with a clear text when no notification program
// is available or it reports a failure.
Result<void> show_system_notification(const SystemNotification& notification);

}  // namespace vantor::platform::notifications
