/*
 * Turns a reference to a local file (asset URL, "local-file:" URL, "file:" URL or plain path) into
 * a path, and offers small tests on paths and file names. resolve_local_path picks the form by
 * prefix. File URLs are percent-encoded where needed, parsed by Boost.URL, normalized and then
 * decoded by decode_local_path_segment, which also serves asset URLs and URLs that do not parse.
 * Nothing here touches the file system.
 */
#include "workspace/local_paths.h"

#include <array>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/text_helpers.h"

namespace vantor::workspace {

namespace {

constexpr std::string_view kAssetPrefix = "vantor-asset://asset/";
constexpr std::string_view kLocalFilePrefix = "local-file://";
constexpr std::string_view kFilePrefix = "file://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters a URL path may hold as they are (RFC 3986 pchar and "/"); everything else
// is percent-encoded before the URL parser sees it, as a browser's parser would.
bool is_path_char(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7F) return false;
  if (is_ascii_letter(static_cast<char>(c)) || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode_path_for_parser(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    // Only the "%" is copied here; its two digits are path characters and follow in the next
    // rounds. Existing escapes stay, while a lone percent sign is encoded: "a%20b 100%" becomes
    // "a%20b%20100%25".
    if (c == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      out += '%';
    } else if (is_path_char(c)) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Runs on the decoded host, where an escape such as "%2F" has already become a "/" that would read
// as the start of the path.
bool is_forbidden_host_text(std::string_view host) {
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return true;
    if (std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// A "file:" URL read the way a browser reads it: backslashes as slashes, tabs and line
// breaks removed, "." and ".." segments resolved, "localhost" as no host. Absent when
// the URL does not parse as a file URL.
std::optional<std::string> local_path_from_file_url(std::string_view url_text) {
  std::string text;
  for (char c : url_text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    text += c == '\\' ? '/' : c;
  }
  if (!starts_with_ignore_ascii_case(text, kFilePrefix)) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(kFilePrefix.size());
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string authority(rest.substr(0, authority_end));
  std::string_view after = authority_end == std::string_view::npos ? std::string_view()
                                                                   : rest.substr(authority_end);
  // Query and fragment are cut off, so a "#" or "?" in a file name must be escaped: "/a%23b" gives
  // "/a#b", but "/a#b" gives "/a".
  std::string_view raw_path = after.substr(0, after.find_first_of("?#"));

  // "file://C:/x" names the drive path "/C:/x", not a host "C".
  std::string drive_prefix;
  if (authority.size() == 2 && is_ascii_letter(authority[0]) &&
      (authority[1] == ':' || authority[1] == '|')) {
    drive_prefix = {'/', authority[0], ':'};
    authority.clear();
  }

  const std::string rebuilt =
      "file://" + authority + encode_path_for_parser(drive_prefix + std::string(raw_path));
  const auto parsed = boost::urls::parse_uri(rebuilt);
  if (!parsed) return std::nullopt;
  if (parsed->has_port() || parsed->has_userinfo()) return std::nullopt;
  boost::urls::url url(*parsed);
  if (!equals_ignore_ascii_case(std::string_view(url.scheme()), "file")) return std::nullopt;

  std::string host;
  if (url.host_type() == boost::urls::host_type::name) {
    host = ascii_lower(url.host());
    if (is_forbidden_host_text(host)) return std::nullopt;
  } else {
    host = std::string(url.encoded_host());
  }
  url.normalize_path();
  std::string path = decode_local_path_segment(std::string_view(url.encoded_path()));
  if (path.empty()) path = "/";

  const std::string_view trimmed_host = trim_text(host);
  if (trimmed_host.empty() || equals_ignore_ascii_case(trimmed_host, "localhost")) return path;
  std::string network = "//" + std::string(trimmed_host);
  if (!path.starts_with('/')) network += '/';
  return network + path;
}

}  // namespace

// Absent only for a blank reference. A plain path is returned trimmed but not decoded, so
// "a%20b.txt" without a prefix keeps its percent sign. The prefixes match in any ASCII case.
std::optional<std::string> resolve_local_path(std::string_view reference) {
  const std::string_view trimmed = trim_text(reference);
  if (trimmed.empty()) return std::nullopt;
  std::string url_text;
  if (starts_with_ignore_ascii_case(trimmed, kAssetPrefix)) {
    return decode_local_path_segment(trimmed.substr(kAssetPrefix.size()));
  } else if (starts_with_ignore_ascii_case(trimmed, kLocalFilePrefix)) {
    url_text = std::string(kFilePrefix) + std::string(trimmed.substr(kLocalFilePrefix.size()));
  } else if (starts_with_ignore_ascii_case(trimmed, kFilePrefix)) {
    url_text = std::string(trimmed);
  } else {
    return std::string(trimmed);
  }
  if (auto path = local_path_from_file_url(url_text)) return path;
  std::string_view rest = url_text;
  if (rest.starts_with(kFilePrefix)) rest.remove_prefix(kFilePrefix.size());
  return decode_local_path_segment(rest);
}

// Decodes in one pass, so "%2541" gives "%41" and not "A". "%2F" is 2 * 16 + 15 = 47, a "/"; a "%"
// without two hexadecimal digits stays, and so does "+".
std::string decode_local_path_segment(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() &&
        hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  // All or nothing: if the decoded bytes are not valid UTF-8, as with "%FF", the text keeps its
  // escapes as they came.
  std::string text = is_valid_utf8(decoded) ? std::move(decoded) : std::string(path);
  if (text.size() >= 3 && (text[0] == '/' || text[0] == '\\') && is_ascii_letter(text[1]) &&
      text[2] == ':') {
    text.erase(0, 1);
  }
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Compares text only, with both kinds of slash equal: "a\b" matches "a/b", but "a/./b", another
// letter case or a link to the same file does not.
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::string left = utf8_lossy(a.native());
  std::string right = utf8_lossy(b.native());
  for (char& c : left) {
    if (c == '\\') c = '/';
  }
  for (char& c : right) {
    if (c == '\\') c = '/';
  }
  return left == right;
}

// Tests whole components, so "a/../b" fails while "a/..b" passes.
Result<void> reject_parent_directory_traversal(std::string_view path) {
  for (const auto& component : std::filesystem::path(path)) {
    if (component == "..") return fail("parent directory traversal is not allowed");
  }
  return {};
}

// Judges by the extension alone and never opens the file. An unknown or missing extension gives
// "binary" without direct upload.
MimeGuess guess_mime_and_kind(const std::filesystem::path& file_name) {
  const std::string raw_extension = file_name.extension().native();
  // "Photo.JPG" gives "jpg"; "name." has only the dot and counts as having no extension.
  const std::string extension =
      raw_extension.size() > 1 && is_valid_utf8(raw_extension) ? ascii_lower(raw_extension.substr(1)) : "";
  struct Row {
    std::string_view extensions;  // blank-separated
    std::string_view mime_type, kind;
    bool direct_upload;
  };
  static constexpr std::array<Row, 17> kTable = {{
      {"png", "image/png", "image", true},
      {"jpg jpeg", "image/jpeg", "image", true},
      {"gif", "image/gif", "image", true},
      {"bmp", "image/bmp", "image", true},
      {"webp", "image/webp", "image", true},
      {"svg", "image/svg+xml", "image", true},
      {"mp3", "audio/mpeg", "audio", true},
      {"wav", "audio/wav", "audio", true},
      {"m4a", "audio/mp4", "audio", true},
      {"aac", "audio/aac", "audio", true},
      {"ogg", "audio/ogg", "audio", true},
      {"mp4 mov mkv avi webm", "video/*", "video", false},
      {"md ts js txt csv tsx jsx css json html", "text/plain", "text", true},
      {"pdf", "application/pdf", "document", false},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "document", false},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "document",
       false},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
       "document", false},
  }};
  if (!extension.empty()) {
    for (const Row& row : kTable) {
      std::string_view list = row.extensions;
      while (!list.empty()) {
        const std::size_t blank = list.find(' ');
        // Compares whole words: for "jpeg" the list "jpg jpeg" is cut to "jpeg" after the first
        // miss. At the last word blank is npos, and substr then takes the rest.
        if (list.substr(0, blank) == extension) {
          return {std::string(row.mime_type), std::string(row.kind), row.direct_upload};
        }
        if (blank == std::string_view::npos) break;
        list.remove_prefix(blank + 1);
      }
    }
  }
  return {"application/octet-stream", "binary", false};
}

}  // namespace vantor::workspace
