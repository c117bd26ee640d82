#include "commands/file_ops/file_kinds.h"

#include <array>
#include <utility>

#include "base/text_helpers.h"

namespace vantor::commands::file_ops {

namespace {

struct FileKindRow {
  std::string_view extension;
  std::string_view kind;
  std::string_view mime;  // empty: no MIME type
};

constexpr std::string_view kPlain = "text/plain";

constexpr auto kFileKindRows = std::to_array<FileKindRow>({
    {"c", "text", kPlain},       {"h", "text", kPlain},        {"r", "text", kPlain},
    {"cc", "text", kPlain},      {"go", "text", kPlain},       {"hh", "text", kPlain},
    {"js", "text", kPlain},      {"kt", "text", kPlain},       {"pl", "text", kPlain},
    {"pm", "text", kPlain},      {"py", "text", kPlain},       {"rb", "text", kPlain},
    {"rs", "text", kPlain},      {"sh", "text", kPlain},       {"ts", "text", kPlain},
    {"cjs", "text", kPlain},     {"cpp", "text", kPlain},      {"css", "text", kPlain},
    {"cxx", "text", kPlain},     {"env", "text", kPlain},      {"hpp", "text", kPlain},
    {"hxx", "text", kPlain},     {"ini", "text", kPlain},      {"jsx", "text", kPlain},
    {"kts", "text", kPlain},     {"log", "text", kPlain},      {"lua", "text", kPlain},
    {"mjs", "text", kPlain},     {"php", "text", kPlain},      {"sql", "text", kPlain},
    {"srt", "text", kPlain},     {"tsx", "text", kPlain},      {"txt", "text", kPlain},
    {"vue", "text", kPlain},     {"zsh", "text", kPlain},      {"bash", "text", kPlain},
    {"conf", "text", kPlain},    {"dart", "text", kPlain},     {"diff", "text", kPlain},
    {"fish", "text", kPlain},    {"java", "text", kPlain},     {"less", "text", kPlain},
    {"lock", "text", kPlain},    {"sass", "text", kPlain},     {"scss", "text", kPlain},
    {"toml", "text", kPlain},    {"astro", "text", kPlain},    {"patch", "text", kPlain},
    {"scala", "text", kPlain},   {"swift", "text", kPlain},    {"config", "text", kPlain},
    {"svelte", "text", kPlain},  {"dockerfile", "text", kPlain},
    {"md", "text", "text/markdown"},
    {"markdown", "text", "text/markdown"},
    {"csv", "text", "text/csv"},
    {"tsv", "text", "text/tab-separated-values"},
    {"vtt", "text", "text/vtt"},
    {"xml", "text", "application/xml"},
    {"yml", "text", "application/yaml"},
    {"yaml", "text", "application/yaml"},
    {"json", "text", "application/json"},
    {"htm", "html", "text/html"},
    {"html", "html", "text/html"},
    {"pdf", "pdf", "application/pdf"},
    {"doc", "document", "application/msword"},
    {"docx", "document", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"odt", "document", "application/vnd.oasis.opendocument.text"},
    {"ppt", "document", "application/vnd.ms-powerpoint"},
    {"pptx", "document", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odp", "document", "application/vnd.oasis.opendocument.presentation"},
    {"xls", "document", "application/vnd.ms-excel"},
    {"xlsx", "document", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ods", "document", "application/vnd.oasis.opendocument.spreadsheet"},
    {"png", "image", "image/png"},
    {"jpg", "image", "image/jpeg"},
    {"jpeg", "image", "image/jpeg"},
    {"gif", "image", "image/gif"},
    {"bmp", "image", "image/bmp"},
    {"svg", "image", "image/svg+xml"},
    {"ico", "image", "image/x-icon"},
    {"tif", "image", "image/tiff"},
    {"tiff", "image", "image/tiff"},
    {"webp", "image", "image/webp"},
    {"avif", "image", "image/avif"},
    {"mp4", "video", "video/mp4"},
    {"m4v", "video", "video/mp4"},
    {"mov", "video", "video/quicktime"},
    {"ogv", "video", "video/ogg"},
    {"webm", "video", "video/webm"},
    {"avi", "video", ""},
    {"mkv", "video", ""},
    {"mp3", "audio", "audio/mpeg"},
    {"wav", "audio", "audio/wav"},
    {"m4a", "audio", "audio/mp4"},
    {"aac", "audio", "audio/aac"},
    {"ogg", "audio", "audio/ogg"},
    {"oga", "audio", "audio/ogg"},
    {"flac", "audio", "audio/flac"},
    {"opus", "audio", "audio/opus"},
    {"zip", "archive", "application/zip"},
    {"gz", "archive", "application/gzip"},
    {"tgz", "archive", "application/gzip"},
    {"tar", "archive", "application/x-tar"},
    {"7z", "archive", ""},
    {"rar", "archive", ""},
});

const FileKindRow* find_file_kind_row(const std::optional<std::string>& extension) {
  if (!extension) return nullptr;
  for (const FileKindRow& row : kFileKindRows) {
    if (row.extension == *extension) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> last_path_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") last = segment;
    start = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string> extension_for_path(std::string_view path) {
  auto name = last_path_component(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = trim_text(name->substr(dot + 1));
  if (extension.empty()) return std::nullopt;
  return ascii_lower(extension);
}

std::string_view preview_kind_for_extension(const std::optional<std::string>& extension, bool local) {
  if (const FileKindRow* row = find_file_kind_row(extension)) return row->kind;
  return local ? "unknown" : "web";
}

std::optional<std::string_view> mime_type_for_extension(const std::optional<std::string>& extension) {
  const FileKindRow* row = find_file_kind_row(extension);
  if (row == nullptr || row->mime.empty()) return std::nullopt;
  return row->mime;
}

}  // namespace vantor::commands::file_ops
