#include "cli_runtime/introspection.h"

#include <array>
#include <filesystem>
#include <utility>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "cli_runtime/tool_probe.h"

namespace vantor::cli_runtime::introspection {
namespace {

using types::CliManifestCommand;

constexpr std::size_t kMaxCommands = 24;
constexpr std::size_t kExcerptLines = 12;
constexpr std::size_t kExcerptChars = 1200;
constexpr std::size_t kMaxIndent = 4;

constexpr std::array<std::string_view, 4> kSectionHeadings{"commands:", "subcommands:", "available commands:",
                                                           "available subcommands:"};
constexpr std::array<std::string_view, 4> kJsonWords{"--json", " json ", "json output", "output json"};

// The help lines, split at line feeds with a carriage return before one dropped.
std::vector<std::string_view> help_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The code point at `at` of valid UTF-8 text and its byte length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const std::size_t length = utf8_char_length(text, at);
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return {lead, 1};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {value, length};
}

// Skips white space from `at`; answers how many characters were passed over.
std::size_t skip_white_space(std::string_view text, std::size_t& at) {
  std::size_t count = 0;
  while (at < text.size()) {
    const auto [code_point, length] = code_point_at(text, at);
    if (!is_unicode_white_space(code_point)) break;
    at += length;
    ++count;
  }
  return count;
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_name_char(char c) { return is_name_start(c) || c == ':' || c == '_' || c == '-' || c == '.'; }

// One command line of a help section: at most four leading white-space characters, a
// name of two or more characters ([A-Za-z0-9][A-Za-z0-9:_\-.]+), at least two
// white-space characters, then a non-empty summary up to trailing white space.
// Answers the name and the summary, both trimmed.
std::optional<CliManifestCommand> match_command_line(std::string_view line) {
  std::size_t at = 0;
  if (skip_white_space(line, at) > kMaxIndent) return std::nullopt;
  const std::size_t name_start = at;
  if (at >= line.size() || !is_name_start(line[at])) return std::nullopt;
  ++at;
  while (at < line.size() && is_name_char(line[at])) ++at;
  if (at - name_start < 2) return std::nullopt;
  const std::string_view name = line.substr(name_start, at - name_start);
  const std::size_t gap = skip_white_space(line, at);
  if (gap < 2) return std::nullopt;
  const std::string_view rest = line.substr(at);
  // With nothing after the gap the summary can only be the gap's last white-space
  // character, which needs a gap of three: it trims to nothing.
  if (rest.empty() && gap < 3) return std::nullopt;
  return CliManifestCommand{std::string(name), std::string(trim_text(rest))};
}

bool is_section_heading(std::string_view trimmed) {
  const std::string folded = ascii_lower(trimmed);
  for (const auto heading : kSectionHeadings) {
    if (folded == heading) return true;
  }
  return false;
}

std::string help_excerpt(const std::vector<std::string_view>& lines) {
  std::string excerpt;
  std::size_t kept = 0;
  for (const auto line : lines) {
    const std::string_view trimmed = trim_text(line);
    if (trimmed.empty()) continue;
    if (kept == kExcerptLines) break;
    if (kept > 0) excerpt += '\n';
    excerpt += trimmed;
    ++kept;
  }
  return std::string(take_chars(excerpt, kExcerptChars));
}

bool offers_json_output(std::string_view help_text) {
  const std::string folded = ascii_lower(help_text);
  for (const auto word : kJsonWords) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

// The first help text the tool prints, trying the usual help arguments in turn.
std::optional<std::string> read_help_text(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  const std::array<std::vector<std::string>, 4> probes{
      std::vector<std::string>{"--help"}, {"help"}, {"-h"}, {"help", "--all"}};
  for (const auto& arguments : probes) {
    // Many tools print their usage and exit with an error status, and that usage is
    // their help; a tool a signal ended (a crash) may have printed only part of it.
    const auto output = tool_probe::run_tool_probe_output(program, arguments, limit);
    if (!output || output->timed_out || output->signal != 0) continue;
    const std::string_view trimmed = trim_text(output->text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::vector<CliManifestCommand> parse_help_commands(std::string_view help_text) {
  std::vector<CliManifestCommand> commands;
  bool in_section = false;
  for (const auto line : help_lines(help_text)) {
    const std::string_view trimmed = trim_text(line);
    if (trimmed.empty()) {
      if (in_section && !commands.empty()) break;
      continue;
    }
    if (is_section_heading(trimmed)) {
      in_section = true;
      continue;
    }
    if (!in_section) continue;
    auto command = match_command_line(line);
    if (!command) {
      if (!commands.empty() && line.front() != ' ' && line.front() != '\t') break;
      continue;
    }
    if (equals_ignore_ascii_case(command->name, "options") || equals_ignore_ascii_case(command->name, "usage")) {
      continue;
    }
    commands.push_back(std::move(*command));
    if (commands.size() == kMaxCommands) break;
  }
  return commands;
}

std::optional<types::CliToolManifestRecord> build_cli_tool_manifest(const types::CliToolRecord& tool,
                                                                     const std::map<std::string, std::string>&,
                                                                     std::chrono::milliseconds limit) {
  if (tool.health != types::CliToolHealth::ready || !tool.resolved_path || is_blank(*tool.resolved_path)) {
    return std::nullopt;
  }
  const auto help = read_help_text(std::filesystem::path(*tool.resolved_path), limit);
  if (!help) return std::nullopt;

  constexpr std::string_view kToolPrefix = "cli-tool-";
  const std::string_view tool_key =
      std::string_view(tool.id).starts_with(kToolPrefix) ? std::string_view(tool.id).substr(kToolPrefix.size())
                                                         : std::string_view(tool.id);
  types::CliToolManifestRecord manifest;
  manifest.id = "cli-manifest-" + std::string(tool_key);
  manifest.tool_id = tool.id;
  manifest.tool_name = tool.name;
  manifest.version = tool.version;
  manifest.supports_json_output = offers_json_output(*help);
  manifest.supports_version_flag = tool.version.has_value();
  manifest.preferred_parser =
      manifest.supports_json_output ? types::CliOutputParser::json : types::CliOutputParser::text;
  manifest.commands = parse_help_commands(*help);
  manifest.generated_at = now_i64();
  manifest.help_excerpt = help_excerpt(help_lines(*help));
  return manifest;
}

}  // namespace vantor::cli_runtime::introspection
