#pragma once

#include <filesystem>

namespace vantor::platform::dirs {

// The user folders the application uses, mapped to their XDG roles. Each reads the
// environment on every call, so a test can point them all at a temporary home.
// Relative values in XDG variables are ignored, as the XDG rules require.

// $HOME, else the password database entry.
std::filesystem::path home_dir();
// Per-user configuration folder (where the store lives): $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path config_dir();
// Application-data folder: $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path data_dir();
// Temporary folder: $TMPDIR or /tmp.
std::filesystem::path temp_dir();
// Downloads: $XDG_DOWNLOAD_DIR, the user-dirs.dirs entry, or ~/Downloads.
std::filesystem::path downloads_dir();
// Documents, pictures and desktop the same way: $XDG_DOCUMENTS_DIR, $XDG_PICTURES_DIR,
// $XDG_DESKTOP_DIR, their user-dirs.dirs entries, or ~/Documents, ~/Pictures, ~/Desktop.
std::filesystem::path documents_dir();
std::filesystem::path pictures_dir();
std::filesystem::path desktop_dir();

}  // namespace vantor::platform::dirs
