/*
 * Turns MCP server and tool names into unique names of at most 64 bytes. Both parts are sanitized
 * and joined after an `mcp__` prefix, and a result that is too long is cut and given a hash
 * suffix. The list-wide step takes the tools in order and remembers the names already given, so
 * list order decides which of two clashing tools keeps the plain form.
 */
#include "mcp/tool_names.h"

#include <fmt/format.h>

#include <set>

#include "base/siphash.h"

namespace vantor::mcp {
namespace {

std::string_view strip_trailing_underscores(std::string_view text) {
  while (!text.empty() && text.back() == '_') text.remove_suffix(1);
  return text;
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string sanitize_name_part(std::string_view text) {
  std::string part;
  bool previous_separator = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_utf8_continuation(c)) continue;  // the rest of a character already counted
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      part.push_back(c);
      previous_separator = false;
    } else if (c >= 'A' && c <= 'Z') {
      part.push_back(static_cast<char>(c - 'A' + 'a'));
      previous_separator = false;
    } else {
      // A whole run of other characters gives one '_': "Read -- File" becomes "read_file". A
      // sanitized part therefore never holds "__", the separator of the qualified name.
      if (!previous_separator) part.push_back('_');
      previous_separator = true;
    }
  }
  std::string_view trimmed = part;
  while (!trimmed.empty() && trimmed.front() == '_') trimmed.remove_prefix(1);
  trimmed = strip_trailing_underscores(trimmed);
  // Several tools of one server can end up as "tool" here; qualify_mcp_tools then tells them
  // apart.
  return trimmed.empty() ? std::string("tool") : std::string(trimmed);
}

std::string short_hash(std::string_view text) {
  SipHasher hasher = SipHasher::sip13();
  hasher.write(text);
  hasher.write_byte(0xff);
  return fmt::format("{:08x}", hasher.finish());
}

std::string trim_with_hash(std::string_view name) {
  if (name.size() <= kMaxQualifiedToolNameBytes) return std::string(name);
  const std::string suffix = "__" + short_hash(name);
  // With 16 hash digits the suffix takes 18 bytes and leaves 46 for the name; with 8 digits it
  // takes 10 and leaves 54.
  const std::size_t budget = kMaxQualifiedToolNameBytes - suffix.size();
  std::size_t cut = std::min(budget, name.size());
  while (cut > 0 && is_utf8_continuation(name[cut])) --cut;  // whole characters only
  return std::string(strip_trailing_underscores(name.substr(0, cut))) + suffix;
}

std::string qualified_mcp_tool_name(std::string_view server_name, std::string_view tool_name) {
  return trim_with_hash("mcp__" + sanitize_name_part(server_name) + "__" +
                        sanitize_name_part(tool_name));
}

std::map<McpToolNameTriple, std::string> qualify_mcp_tools(const std::vector<McpToolNameTriple>& tools) {
  std::map<McpToolNameTriple, std::string> names;
  std::set<std::string, std::less<>> assigned;
  for (const McpToolNameTriple& triple : tools) {
    const auto& [server_id, server_name, tool_name] = triple;
    const std::string full = qualified_mcp_tool_name(server_name, tool_name);
    const std::string base(strip_trailing_underscores(full));
    std::string name;
    if (!assigned.contains(base)) {
      name = base;
    } else {
      // Tools named "a.b" and "a-b" are equal once sanitized, but the raw triple still gives them
      // different hash input. If this suffix takes the name past 64 bytes, trim_with_hash cuts it
      // and ends it with a hash of the longer text instead.
      name = trim_with_hash(base + "__" + short_hash(server_id + ":" + server_name + ":" + tool_name));
      // A 64-bit hash coincidence is the only way to get here twice; counting the
      // attempts as well keeps every round's candidate new.
      std::size_t attempt = 0;
      while (assigned.contains(name)) {
        std::string seed = fmt::format("{}:{}", server_id, assigned.size());
        if (attempt > 0) seed += fmt::format(":{}", attempt);
        name = trim_with_hash(base + "__" + short_hash(seed));
        ++attempt;
      }
    }
    assigned.insert(name);
    names[triple] = std::move(name);
  }
  return names;
}

}  // namespace vantor::mcp
