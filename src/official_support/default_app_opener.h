// src/official_support/default_app_opener.h
//
// The cloud client's name for the platform layer's "open with the default application"
// (platform/opener.h).
#pragma once

#include <string>

#include "base/result.h"

namespace vantor::official_support {

// Hands a URL or a file path to the desktop's default handler; a clear error when no
// handler program is available or it fails.
Result<void> open_with_default_application(const std::string& target);

}  // namespace vantor::official_support
