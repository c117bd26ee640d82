#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::testing {

// A fresh home folder for one test: HOME, the XDG folders and TMPDIR point into it
// while the object lives; the previous values come back and the folder is removed
// when it goes. The home holds the workspace ".vantor" of an earlier version, which
// the program keeps using, so a test can find its workspace there; a test of a first
// start removes it.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return root_ / "home" / ".config"; }
  std::filesystem::path data() const { return root_ / "home" / ".local" / "share"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }

  // The variables this home sets, for a child process's environment.
  const std::vector<std::pair<std::string, std::string>>& variables() const { return variables_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::string>> variables_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vantor::testing
