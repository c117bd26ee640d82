#pragma once

namespace vantor {

// The application's version: shown, logged, sent with feedback and the update check,
// and read by the build for the package's version.
inline constexpr const char* kAppVersion = "2.2.0";

}  // namespace vantor
