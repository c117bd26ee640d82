#pragma once

#include <string_view>

#include "base/result.h"

namespace vantor::platform {

// Writes every byte to the open descriptor, going on after short writes and signal
// interruptions; the system's description of the first real failure otherwise.
Result<void> write_all_to_fd(int fd, std::string_view bytes);

}  // namespace vantor::platform
