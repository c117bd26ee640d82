#include "helpers/prompt_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "base/text_helpers.h"

namespace vantor::helpers {

namespace fs = std::filesystem;

namespace {

void add_unique(std::vector<fs::path>& list, fs::path candidate) {
  const std::string text = candidate.string();
  for (const auto& existing : list) {
    if (existing.string() == text) return;
  }
  list.push_back(std::move(candidate));
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::optional<std::string> read_file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// A template read earlier, with what a stat said of its file just before.
struct KeptTemplate {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::optional<std::string> text;
};

bool same_file(const KeptTemplate& kept, const struct stat& info) {
  return kept.device == info.st_dev && kept.inode == info.st_ino && kept.size == info.st_size &&
         kept.modified.tv_sec == info.st_mtim.tv_sec && kept.modified.tv_nsec == info.st_mtim.tv_nsec &&
         kept.changed.tv_sec == info.st_ctim.tv_sec && kept.changed.tv_nsec == info.st_ctim.tv_nsec;
}

// Templates are read on every chat round. A file whose inode, size and times are as
// they were when it was read holds the same text, provided it had been left alone for
// a while then: a later edit shows in its times even on file systems that keep them to
// the nearest two seconds. A file changed more recently is read again each time.
std::optional<std::string> read_text(const fs::path& path) {
  static std::mutex mutex;
  static auto* kept = new std::unordered_map<std::string, KeptTemplate>;
  constexpr std::size_t kKeptTemplates = 64;
  constexpr time_t kQuietSeconds = 3;

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return read_file_text(path);
  {
    std::lock_guard lock(mutex);
    if (auto found = kept->find(path.native()); found != kept->end() && same_file(found->second, info)) {
      return found->second.text;
    }
  }
  std::optional<std::string> text = read_file_text(path);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::lock_guard lock(mutex);
  if (now.tv_sec - info.st_mtim.tv_sec >= kQuietSeconds && now.tv_sec - info.st_ctim.tv_sec >= kQuietSeconds) {
    if (kept->size() >= kKeptTemplates) kept->clear();
    (*kept)[path.native()] = KeptTemplate{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, text};
  } else {
    kept->erase(path.native());
  }
  return text;
}

std::mutex& prompt_library_override_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<fs::path>& prompt_library_override_root() {
  static std::optional<fs::path> root;
  return root;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::vector<fs::path> bundled_resource_roots_for_install_root(const fs::path& install_root) {
  std::vector<fs::path> roots;
  add_unique(roots, install_root);
  add_unique(roots, install_root / "resources");
  add_unique(roots, install_root / "_up_");
  add_unique(roots, install_root / "_up_" / "resources");
  // The installed layout: the programs in <prefix>/lib/vantor, what they read in
  // <prefix>/share/vantor.
  if (install_root.filename() == "vantor" && install_root.parent_path().filename() == "lib") {
    add_unique(roots, install_root.parent_path().parent_path() / "share" / "vantor");
  }
  if (install_root.filename() == "MacOS" && install_root.has_parent_path()) {
    const fs::path resources = install_root.parent_path() / "Resources";
    add_unique(roots, resources);
    add_unique(roots, resources / "_up_");
    add_unique(roots, resources / "resources");
    add_unique(roots, resources / "_up_" / "resources");
  }
  return roots;
}

namespace {

// The running executable's path as its link names it now; nullopt when it cannot be read.
// Read straight from the link: asking first whether it is one costs a second look-up on
// every prompt read.
std::optional<std::string> executable_link_text() {
  std::string executable(PATH_MAX, '\0');
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size());
    if (length <= 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < executable.size()) {
      executable.resize(static_cast<std::size_t>(length));
      return executable;
    }
    executable.resize(executable.size() * 2);
  }
}

std::vector<fs::path> bundled_resource_roots_for_executable(const std::optional<std::string>& executable) {
  if (!executable) return {};
  const fs::path path(*executable);
  if (!path.has_parent_path()) return {};
  return bundled_resource_roots_for_install_root(path.parent_path());
}

// The executable's path as `executable_link_text` gives it, read from the link only when
// the path it gave last no longer names the running executable (moved, replaced or gone):
// the link is slow to read in a busy process, a look at the path is not.
std::optional<std::string> executable_path() {
  struct Identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
  static const Identity running = [] {
    struct stat info {};
    if (::stat("/proc/self/exe", &info) != 0) return Identity{};
    return Identity{true, info.st_dev, info.st_ino};
  }();
  static std::mutex mutex;
  static auto* last = new std::optional<std::string>;  // never destroyed: read by threads that outlive exit
  if (running.known) {
    std::lock_guard lock(mutex);
    if (*last) {
      struct stat info {};
      if (::stat((*last)->c_str(), &info) == 0 && info.st_dev == running.device && info.st_ino == running.inode) {
        return *last;
      }
    }
  }
  std::optional<std::string> read = executable_link_text();
  std::lock_guard lock(mutex);
  *last = read;
  return read;
}

}  // namespace

std::vector<fs::path> vantor_bundled_resource_roots() {
  return bundled_resource_roots_for_executable(executable_path());
}

fs::path vantor_project_root() {
  // The build passes the checkout's folder to this file alone.
  return fs::path(VANTOR_PROJECT_ROOT);
}

void set_prompt_library_root_override(std::optional<fs::path> root) {
  std::lock_guard lock(prompt_library_override_mutex());
  prompt_library_override_root() = std::move(root);
}

std::vector<fs::path> vantor_prompt_library_roots() {
  {
    std::lock_guard lock(prompt_library_override_mutex());
    if (prompt_library_override_root()) return {*prompt_library_override_root()};
  }
  std::vector<fs::path> roots;
  // Asked anew on every call, but nothing is asked inside a folder this call found
  // missing: most resource roots do not exist, and neither do the folders under them.
  std::vector<std::string> missing;
  const auto under_missing = [&](const std::string& path) {
    return std::any_of(missing.begin(), missing.end(), [&](const std::string& folder) {
      return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
    });
  };
  for (const auto& root : vantor_bundled_resource_roots()) {
    const std::string& root_text = root.native();
    if (under_missing(root_text)) continue;
    if (!is_folder(root)) {
      missing.push_back(root_text);
      continue;
    }
    if (is_folder(root / "library")) add_unique(roots, root / "library");
    if (is_folder(root / "prompts" / "library")) add_unique(roots, root / "prompts" / "library");
  }
  const fs::path project_library = vantor_project_root() / "prompts" / "library";
  if (is_folder(project_library)) add_unique(roots, project_library);
  if (roots.empty()) roots.push_back(project_library);
  return roots;
}

std::optional<std::string> load_vantor_prompt(std::string_view relative_name) {
  for (const auto& root : vantor_prompt_library_roots()) {
    auto text = read_text(root / fs::path(std::string(relative_name)));
    if (!text) continue;
    std::string_view trimmed = trim_text(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string load_vantor_prompt_or_embedded(std::string_view relative_name, std::string_view embedded) {
  if (auto loaded = load_vantor_prompt(relative_name)) return *loaded;
  return std::string(trim_text(embedded));
}

std::string render_vantor_prompt(std::string_view tmpl,
                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text(tmpl);
  for (const auto& [key, value] : pairs) {
    replace_all(text, "{{" + key + "}}", value);
    replace_all(text, "{" + key + "}", value);
  }
  return text;
}

std::vector<fs::path> vantor_builtin_skill_roots() {
  std::vector<fs::path> roots;
  for (const auto& root : vantor_bundled_resource_roots()) {
    if (is_folder(root / "builtin-skills")) add_unique(roots, root / "builtin-skills");
  }
  const fs::path project_skills = vantor_project_root() / "builtin-skills";
  if (is_folder(project_skills)) add_unique(roots, project_skills);
  if (roots.empty()) roots.push_back(project_skills);
  return roots;
}

fs::path vantor_builtin_skills_root() { return vantor_builtin_skill_roots().front(); }

std::string render_host_runtime_context_section(const HostRuntimeDescription& host) {
  std::string text;
  text += "- Host OS: " + host.host_os + "\n";
  text += "- Path style: " + host.path_style + "\n";
  text += "- Path separator: " + host.path_separator + "\n";
  text += "- Preferred shell syntax hint: " + host.shell_hint + "\n";
  text += "- Executable suffix: " + host.executable_suffix.value_or("(none)") + "\n";
  text += "- Default line ending: " + host.line_ending + "\n";
  text +=
      "- When suggesting manual file paths or shell examples, prefer the host OS format unless a "
      "tool contract explicitly requires normalized logical paths.";
  return text;
}

}  // namespace vantor::helpers
