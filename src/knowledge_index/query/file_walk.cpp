/*
 * Turns a search request into a glob, walks a folder tree for the regular files that match it, and
 * reads those files line by line for text matches. A search first picks its pattern text, compiles
 * it, then collects files; sorting is a separate step, since the walk keeps the order the file
 * system gives. The walk shares one set of visited folders and one result list across its
 * recursion. The rest are small readers of request members and text, and failures in them mostly
 * become a fallback or an empty optional rather than an error.
 */
#include "knowledge_index/query/file_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/glob.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/query/request.h"
#include "workspace/physical_paths.h"

namespace vantor::knowledge_index::query {

namespace {

namespace fs = std::filesystem;

std::int64_t modified_ms(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

// True when the real location of `path` lies inside the real root.
bool real_path_inside(const fs::path& real_root, const fs::path& path) {
  // Both sides are canonical and are compared component by component, not as strings: with root
  // /data/a, the target /data/ab differs at the second name and is outside, while /data/a itself
  // counts as inside. A target that cannot be resolved counts as outside.
  std::error_code error;
  const auto target = fs::canonical(path, error);
  if (error) return false;
  auto r = real_root.begin();
  auto t = target.begin();
  for (; r != real_root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

// The extension is the text after the last dot, so "a.tar.gz" gives "gz". A leading dot alone
// starts no extension: ".env" has none.
MatchedFile matched_file(const fs::path& path, std::string relative, const struct stat& info) {
  MatchedFile file;
  file.absolute_path = path.string();
  file.relative_path = std::move(relative);
  const std::string name = path.filename().string();
  if (is_valid_utf8(name)) {
    file.name = name;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) file.extension = name.substr(dot + 1);
  }
  file.size_bytes = static_cast<std::uint64_t>(info.st_size);
  file.updated_at_ms = modified_ms(info);
  return file;
}

// State of one walk, passed down the recursion. The pattern, list and set are references to the
// caller's objects, which must outlive the walk; real_root must already be canonical, because link
// targets are compared with it.
struct WalkContext {
  fs::path real_root;
  const GlobPattern& pattern;
  std::vector<MatchedFile>& files;
  VisitedFolders& visited;
};

// Depth first: a subfolder's files are appended before the entries that follow it. `prefix` is the
// folder's path below the root, empty or ending in a slash, so "docs/" and "a.md" make
// "docs/a.md". An error in reading a subfolder ends the whole walk.
Result<void> walk_folder(WalkContext& walk, const fs::path& folder, const std::string& prefix) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return fail(os_error(error));
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail(os_error(error));
    const auto& entry = *it;
    const fs::path& path = entry.path();
    std::error_code type_error;
    const bool link = entry.is_symlink(type_error);
    // A link is followed only while its target stays inside the scope's root.
    if (link && !real_path_inside(walk.real_root, path)) continue;
    // stat follows links, so a link is sorted by the type, size and time of its target.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;  // dangling link or vanished entry
    // Matched and shown as text: a name that is not UTF-8 must not make the answer
    // unwritable.
    std::string name = path.filename().string();
    if (!is_valid_utf8(name)) name = utf8_lossy(name);
    std::string relative = prefix + normalize_relative_display(name);
    if (S_ISDIR(info.st_mode)) {
      // A folder reached again through a link (a cycle) is not walked twice.
      if (!walk.visited.emplace(info.st_dev, info.st_ino).second) continue;
      relative.push_back('/');
      auto nested = walk_folder(walk, path, relative);
      // The pattern is tested on files alone. Folders are entered whatever it says, since a file
      // deeper down may still match.
      if (!nested) return nested;
    } else if (S_ISREG(info.st_mode) && walk.pattern.matches(relative)) {
      walk.files.push_back(matched_file(path, std::move(relative), info));
    }
  }
  // A failed increment makes the iterator equal to `end`, which leaves the loop as a finished
  // folder would; without this check a half-read folder would pass as complete.
  if (error) return fail(os_error(error));
  return {};
}

}  // namespace

Result<std::string> pattern_for_path(const KnowledgeScope& scope, std::string_view path) {
  const std::string rel = normalize_scope_relative_path(scope.kind, path);
  auto absolute = resolve_relative_path(scope.root, rel);
  if (!absolute) return fail(absolute.error());
  std::error_code error;
  const auto status = fs::status(*absolute, error);
  if (error || !fs::exists(status)) return fail("knowledge path does not exist: " + rel);
  if (!fs::is_directory(status)) return rel;
  if (rel.empty()) return std::string("**/*");
  const auto last = rel.find_last_not_of('/');
  return (last == std::string::npos ? std::string() : rel.substr(0, last + 1)) + "/**/*";
}

// "pattern" wins over "path", and a blank one counts as absent. Only the "path" branch looks at
// the disk, so a pattern that fits nothing is no error here.
Result<std::string> search_pattern_for_scope(const KnowledgeScope& scope, const KnowledgeSearchRequest& request) {
  if (auto pattern = search_member_text(request.pattern)) return normalize_scope_relative_path(scope.kind, *pattern);
  if (auto path = search_member_text(request.path)) return pattern_for_path(scope, *path);
  return std::string("**/*");
}

Result<GlobPattern> compile_search_pattern(std::string_view pattern) {
  auto compiled = GlobPattern::compile(is_blank(pattern) ? std::string_view("**/*") : pattern);
  if (!compiled) return fail("invalid glob pattern: " + compiled.error().message());
  return compiled;
}

Result<std::vector<MatchedFile>> collect_matching_files(const AppState& state, const fs::path& root,
                                                        const GlobPattern& pattern) {
  std::vector<MatchedFile> files;
  VisitedFolders visited;
  auto walked = collect_matching_files_recursive(root, root, pattern, files, visited);
  if (!walked) return fail(walked.error());
  // The store folder is filtered out after the walk, by absolute path, so its files are visited
  // but not returned.
  if (const auto hidden = workspace::private_app_folder_inside(state, root)) {
    std::erase_if(files, [&](const MatchedFile& file) { return workspace::in_folder(*hidden, file.absolute_path); });
  }
  return files;
}

Result<void> collect_matching_files_recursive(const fs::path& root, const fs::path& folder,
                                              const GlobPattern& pattern, std::vector<MatchedFile>& files,
                                              VisitedFolders& visited) {
  std::error_code error;
  const auto real_root = fs::canonical(root, error);
  if (error) return fail(os_error(error));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return fail(last_os_error());
  // The starting folder is recorded before its entries are read, so a link further down that leads
  // back to it is not followed into a second walk.
  visited.emplace(info.st_dev, info.st_ino);
  std::string prefix;
  // Paths stay relative to the root even when the walk starts lower: root /a with folder /a/b/c
  // gives the prefix "b/c/".
  if (folder != root) {
    prefix = normalize_relative_display(utf8_lossy(folder.lexically_relative(root).generic_string()));
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  }
  WalkContext walk{real_root, pattern, files, visited};
  return walk_folder(walk, folder, prefix);
}

// The sort is stable, so files with equal relative paths, possible once invalid bytes are
// replaced, keep their walk order. Byte order puts "Zeta" before "alpha".
void sort_by_relative_path(std::vector<MatchedFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const MatchedFile& a, const MatchedFile& b) { return a.relative_path < b.relative_path; });
}

bool is_text_file(const fs::path& path) {
  static constexpr std::array<std::string_view, 17> kTextExtensions = {
      "md", "js", "ts", "txt", "yml", "csv", "tsv", "srt", "vtt", "htm", "xml", "jsx", "tsx", "json", "yaml", "html",
      "markdown"};
  const std::string extension = path.extension().string();
  // The extension still has its dot here, so a size below 2 means there is no extension or a lone
  // dot.
  if (extension.size() < 2 || !is_valid_utf8(extension)) return false;
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), lowered) != kTextExtensions.end();
}

std::optional<std::string> search_member_text(const Json& member) {
  if (!member.is_string()) return std::nullopt;
  return normalize_optional_string(member.get<std::string>());
}

// The cap applies to parsed values, not to the fallback. With maximum 100, 250 and "+250" give
// 100, while -5, 2.0 and "12abc" give the fallback.
std::size_t parse_usize(const Json& member, std::size_t fallback, std::size_t maximum) {
  const Json* it = &member;
  if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), maximum);
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    return value < 0 ? fallback : std::min<std::uint64_t>(static_cast<std::uint64_t>(value), maximum);
  }
  if (it->is_string()) {
    std::string_view text = trim_text(it->get_ref<const std::string&>());
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return fallback;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits. A number too large for 64 bits is an error here, so it gives
    // the fallback and not the maximum.
    if (error != std::errc() || end != text.data() + text.size()) return fallback;
    return std::min<std::uint64_t>(value, maximum);
  }
  return fallback;
}

std::string truncate_chars(std::string_view text, std::size_t n) { return std::string(take_chars(text, n)); }

std::string index_staleness_label(AppState& state) {
  // Only the build flags count here: the catalog's item and visual counts are not read.
  auto status = knowledge_index::index_build_flags(state);
  // The order ranks the states: a running build hides a migration status, which in turn hides
  // "current".
  if (!status) return "unknown";
  if (status->is_building) return "rebuilding";
  if (status->migration_status) return *status->migration_status;
  return "current";
}

// The lines are views into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b"; an
// empty text gives no lines.
std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    auto line = text.substr(start, end - start);
    // Only a "\r" that belongs to a line end is removed; one that closes an unterminated last line
    // stays.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  struct stat info {};
  // The size is only a hint for the buffer. The loop below reads to the end, so a file that grows
  // or reports no size is still read whole.
  if (::fstat(::fileno(file.get()), &info) == 0 && info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) text.append(buffer, read);
  if (std::ferror(file.get()) || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// ASCII text takes the cheaper path; one byte of 0x80 or above sends the whole text through the
// Unicode mapping.
std::string lower_text(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ascii_lower(text) : http_utils::text::unicode_lower(text);
}

std::vector<LineMatch> matching_lines(std::string_view text, std::string_view needle, std::size_t max) {
  std::vector<LineMatch> matches;
  if (max == 0 || needle.find_first_of("\r\n") != std::string_view::npos) return matches;
  // Lower-casing maps each character on its own and never makes or removes a line end,
  // so line k of the lowered text is the lowered line k of the text.
  const std::string lowered = lower_text(text);
  std::size_t line_number = 1;
  std::size_t counted_to = 0;  // line ends before this offset of `lowered` are counted
  std::size_t text_line_begin = 0;  // start of line `line_number` in `text`
  std::size_t at = 0;
  while (matches.size() < max) {
    const auto found = lowered.find(needle, at);
    if (found == std::string::npos) break;
    // Lower-casing can change a character's byte length, so an offset in `lowered` does not fit
    // `text`. Both are stepped forward one line end at a time instead, and counting resumes where
    // the last hit left it.
    for (auto next = lowered.find('\n', counted_to); next != std::string::npos && next < found;
         next = lowered.find('\n', counted_to)) {
      counted_to = next + 1;
      ++line_number;
      text_line_begin = text.find('\n', text_line_begin) + 1;
    }
    auto text_line_end = text.find('\n', text_line_begin);
    auto line = text.substr(text_line_begin, text_line_end == std::string_view::npos ? std::string_view::npos
                                                                                     : text_line_end - text_line_begin);
    if (text_line_end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    matches.push_back({line_number, line});
    // The next search starts on the following line, so a line holding the needle twice is listed
    // once.
    const auto line_end = lowered.find('\n', found);
    if (line_end == std::string::npos) break;
    at = line_end + 1;
  }
  return matches;
}

}  // namespace vantor::knowledge_index::query
