#include "commands/kestrix/rough_cut.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/kestrix/exports.h"
#include "commands/kestrix/project_outputs.h"
#include "ffmpeg_runtime/media_binary.h"
#include "http_utils/address_policy.h"
#include "persistence/store_access.h"
#include "platform/process.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "tools/web_access/web_fetch.h"

namespace vantor::commands::kestrix {
namespace {

namespace fs = std::filesystem;
namespace web = tools::web_access;

constexpr std::size_t kFfmpegErrorChars = 1200;

std::string join_entries(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty()) text += ", ";
    text += entry;
  }
  return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The characters ffmpeg reads as a protocol name before a ":".
bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// ffmpeg opens "<name>:…" through the protocol of that name, and "subfile,…:…" through
// the subfile protocol, whatever file of that name may exist.
bool names_a_protocol(std::string_view entry) {
  std::size_t length = 0;
  while (length < entry.size() && is_scheme_char(entry[length])) ++length;
  if (length > 0 && length < entry.size() && entry[length] == ':') return true;
  return entry.starts_with("subfile,") && entry.find(':', 8) != std::string_view::npos;
}

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Why ffmpeg must not fetch the web entry, or nothing. The host is taken the way ffmpeg
// splits an address (authority up to "/", "?" or "#", user information up to the last
// "@" dropped, "[v6]" or "name" then ":port"), so the host checked is the host ffmpeg
// connects to; a host written any other way is refused rather than guessed at.
std::optional<std::string> web_entry_refusal(std::string_view entry) {
  const bool secure = entry.starts_with("https://");
  std::string_view rest = entry.substr(secure ? 8 : 7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port_text;
  bool bracketed = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return "invalid host";
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return "invalid host";
    if (!after.empty()) port_text = after.substr(1);
    bracketed = true;
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return "url host is required";
  for (const char c : host) {
    if (!(bracketed ? is_ipv6_char(c) : is_host_name_char(c))) return "invalid host";
  }
  std::uint16_t port = secure ? 443 : 80;
  if (!port_text.empty()) {
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0) return "invalid port";
  }

  std::string_view name = host;
  while (name.starts_with('.')) name.remove_prefix(1);
  while (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return "url host is required";
  if (web::is_local_host_name(name)) return std::string(web::kLocalNetworkRefused);
  if (auto literal = web::parse_ip_address(host)) {
    if (web::is_blocked_ip(*literal)) return std::string(web::kPrivateNetworkRefused);
    return std::nullopt;
  }
  if (bracketed) return "invalid host";
  // Names are resolved the way ffmpeg will resolve them, which also reads numeric
  // forms such as 2130706433 as the address they stand for.
  auto addresses = web::resolve_host(std::string(host), port);
  if (!addresses) return "failed to resolve url host: " + addresses.error();
  for (const web::IpAddress& address : *addresses) {
    if (!web::connection_allowed(address, port)) return std::string(web::kPrivateNetworkRefused);
  }
  return std::nullopt;
}

Result<std::string> read_list(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(last_io_error_text());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string text_member(const Json& value, std::string_view key) {
  const Json* member = json_member(&value, key);
  return member && member->is_string() ? std::string(trim_text(member->get_ref<const std::string&>())) : "";
}

}  // namespace

std::vector<std::string> ffconcat_file_entries(std::string_view list_text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= list_text.size()) {
    std::size_t end = list_text.find('\n', start);
    if (end == std::string_view::npos) end = list_text.size();
    const std::string_view line = trim_text(list_text.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("file ")) continue;
    std::string_view rest = trim_text(line.substr(5));
    while (rest.starts_with('\'')) rest.remove_prefix(1);
    while (rest.ends_with('\'')) rest.remove_suffix(1);
    std::string entry(rest);
    replace_all(entry, "'\\''", "'");
    replace_all(entry, "\\\\", "\\");
    if (!is_blank(entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

bool is_web_entry(std::string_view entry) { return entry.starts_with("http://") || entry.starts_with("https://"); }

Result<void> check_local_entries_exist(const std::vector<std::string>& entries, const fs::path& package_folder) {
  std::vector<std::string> missing;
  for (const std::string& entry : entries) {
    if (is_web_entry(entry)) continue;
    const fs::path named(entry);
    std::error_code error;
    (void)fs::status(named.is_absolute() ? named : package_folder / named, error);
    if (error) missing.push_back(entry);
  }
  if (!missing.empty()) return fail("rough-cut.ffconcat references missing files: " + join_entries(missing));
  return {};
}

Result<void> check_entries_stay_public(const std::vector<std::string>& entries) {
  std::vector<std::string> refused;
  for (const std::string& entry : entries) {
    std::optional<std::string> reason;
    if (is_web_entry(entry)) {
      reason = web_entry_refusal(entry);
    } else if (names_a_protocol(entry)) {
      reason = "not a local file";
    }
    if (reason) refused.push_back(entry + " (" + *reason + ")");
  }
  if (!refused.empty()) return fail("rough-cut.ffconcat references refused addresses: " + join_entries(refused));
  return {};
}

Result<Json> run_ffmpeg_concat(const fs::path& program, const fs::path& working_folder, const fs::path& concat_path,
                               const fs::path& output_path, std::chrono::milliseconds time_limit) {
  platform::process::ProcessOptions options;
  // "-safe 0" lets the list name clips anywhere on this machine; the protocol list and
  // the address check keep it from reaching anything else. Standard input stays empty.
  options.argv = {program.string(),      "-y",           "-nostdin", "-safe", "0",
                  "-protocol_whitelist", std::string(kRoughCutProtocols),     "-f",    "concat",
                  "-i",                  concat_path.string(), "-c",       "copy",  output_path.string()};
  options.cwd = working_folder;
  options.timeout = time_limit;
  auto output = platform::process::run_process(options);
  if (!output) return fail(output.error());
  if (output->timed_out) {
    return fail(fmt::format("ffmpeg rough cut render timed out after {:g} seconds",
                            std::chrono::duration<double>(time_limit).count()));
  }
  const std::string stderr_text = utf8_lossy(output->stderr_text);
  if (!output->status.success()) {
    return fail("ffmpeg rough cut render failed: " +
                std::string(take_chars(trim_text(stderr_text), kFfmpegErrorChars)));
  }
  return Json{{"status", 0}, {"stdout", utf8_lossy(output->stdout_text)}, {"stderr", stderr_text}};
}

Result<Json> record_kestrix_rough_cut_in_store(AppState& state, std::string_view project_id,
                                               const fs::path& output_path, const fs::path& package_path,
                                               const fs::path& concat_path, const std::vector<std::string>& entries,
                                               std::uint64_t size_bytes, const Json& ffmpeg) {
  return persistence::with_store_mut(state, [&](AppStore& store) -> Result<Json> {
    runtime::types::KestrixProjectRecord* project = find_kestrix_project(store, project_id);
    if (!project) return fail("Kestrix project not found");
    const std::string now = now_iso();
    const Json render = {{"path", output_path.string()},
                         {"packagePath", package_path.string()},
                         {"concatPath", concat_path.string()},
                         {"inputCount", entries.size()},
                         {"sizeBytes", size_bytes},
                         {"createdAt", now},
                         {"renderer", "ffmpeg.concat.copy"}};
    Json metadata = project_metadata_object(project->metadata).value_or(Json::object());
    Json renders = Json::array();
    if (const Json* existing = json_member(&metadata, "mediaPlanRenders"); existing && existing->is_array()) {
      renders = *existing;
    }
    renders.push_back(render);
    metadata["mediaPlanRenders"] = std::move(renders);
    project->artifacts.push_back(Json{{"artifactType", "kestrix-rough-cut"},
                                      {"title", "Kestrix Rough Cut"},
                                      {"path", output_path.string()},
                                      {"payload", render},
                                      {"createdAt", now}});
    project->metadata = std::move(metadata);
    project->updated_at = now;
    return Json{{"success", true},
                {"project", write_record_value(*project)},
                {"path", output_path.string()},
                {"packagePath", package_path.string()},
                {"inputCount", entries.size()},
                {"sizeBytes", size_bytes},
                {"ffmpeg", ffmpeg}};
  });
}

Result<Json> render_kestrix_rough_cut(const shell::AppHandle& app, AppState& state, const Json& payload) {
  const auto project_id = payload_string(payload, "projectId");
  if (!project_id) return fail("projectId is required");
  auto exported = export_kestrix_media_plan(state, payload);
  if (!exported) return fail(exported.error());
  const std::string package_text = text_member(*exported, "packagePath");
  if (package_text.empty()) return fail("media plan packagePath missing");
  const std::string concat_text = text_member(*exported, "concatPath");
  if (concat_text.empty()) return fail("media plan concatPath missing");
  const fs::path package_folder(package_text);
  const fs::path concat_path(concat_text);
  const fs::path output_path = package_folder / "rough-cut.mp4";

  auto ffmpeg = ffmpeg_runtime::resolve_media_binary(&app, "ffmpeg");
  if (!ffmpeg) return fail(ffmpeg.error());
  auto list = read_list(concat_path);
  if (!list) return fail(list.error());
  const std::vector<std::string> entries = ffconcat_file_entries(*list);
  if (entries.empty()) return fail("rough-cut.ffconcat has no media file entries");
  if (auto present = check_local_entries_exist(entries, package_folder); !present) return fail(present.error());
  if (auto allowed = check_entries_stay_public(entries); !allowed) return fail(allowed.error());

  auto joined = run_ffmpeg_concat(*ffmpeg, package_folder, concat_path, output_path);
  if (!joined) return fail(joined.error());
  std::error_code error;
  const std::uintmax_t size = fs::file_size(output_path, error);
  return record_kestrix_rough_cut_in_store(state, *project_id, output_path, package_folder, concat_path, entries,
                                           error ? 0 : static_cast<std::uint64_t>(size), *joined);
}

}  // namespace vantor::commands::kestrix
