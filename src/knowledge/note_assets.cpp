#include "knowledge/note_assets.h"

#include <array>
#include <fstream>
#include <mutex>
#include <system_error>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_requests.h"
#include "migration/legacy_import.h"
#include "workspace/local_paths.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

std::mutex& connect_to_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& connect_to_entries() {
  static std::vector<std::string> entries;
  return entries;
}

std::vector<std::string> current_connect_to() {
  std::lock_guard hold(connect_to_mutex());
  return connect_to_entries();
}

bool is_web_address(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const std::string scheme = ascii_lower(parsed->scheme());
  return (scheme == "http" || scheme == "https") && !parsed->host().empty();
}

std::string_view asset_kind_word(std::string_view kind) { return kind == "video" ? "视频" : "图片"; }

std::string default_asset_extension(std::string_view kind) { return kind == "video" ? "mp4" : "png"; }

std::optional<std::string> data_url_media_extension(std::string_view media_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {"image/png", "png"},         {"image/jpg", "jpg"},       {"image/jpeg", "jpg"},
      {"image/gif", "gif"},         {"image/bmp", "bmp"},       {"image/webp", "webp"},
      {"image/svg+xml", "svg"},     {"video/mp4", "mp4"},       {"video/webm", "webm"},
      {"video/quicktime", "mov"},   {"video/x-matroska", "mkv"},
  }};
  for (const auto& [type, extension] : kTypes) {
    if (media_type == type) return std::string(extension);
  }
  return std::nullopt;
}

std::string guessed_content_extension(std::string_view bytes, std::string_view kind) {
  if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (bytes.size() >= 6 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) return "gif";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
  if (bytes.starts_with("BM")) return "bmp";
  if (bytes.find("<svg") != std::string_view::npos) return "svg";
  if (bytes.size() >= 4 && bytes.starts_with("\x1A\x45\xDF\xA3")) {
    return bytes.find("webm") != std::string_view::npos ? "webm" : "mkv";
  }
  if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") {
    return bytes.find("qt  ") != std::string_view::npos ? "mov" : "mp4";
  }
  return default_asset_extension(kind);
}

Result<std::string> read_whole_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<void> write_bytes_replacing(const fs::path& file, std::string_view bytes) {
  const fs::path partial = file.parent_path() / fmt::format(".{}.{}.part", file.filename().string(), unique_ms());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::error_code(errno, std::generic_category()).message());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return fail(std::error_code(errno, std::generic_category()).message());
    }
  }
  std::error_code error;
  fs::rename(partial, file, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail(error.message());
  }
  return {};
}

// A GET that follows redirects over http and https only, within the time limit.
http_utils::curl::ExchangeRequest note_transfer_request(std::string_view url, std::uint64_t max_time_secs) {
  http_utils::curl::ExchangeRequest request;
  request.method = "GET";
  request.url = url;
  request.follow_redirects = true;
  request.web_protocols_only = true;
  request.max_time_secs = max_time_secs;
  request.connect_to = current_connect_to();
  return request;
}

}  // namespace

void set_note_transfer_connect_to(std::vector<std::string> entries) {
  std::lock_guard hold(connect_to_mutex());
  connect_to_entries() = std::move(entries);
}

Result<void> download_to_file(std::string_view url, const fs::path& destination, std::uint64_t max_time_secs) {
  if (!is_web_address(url)) return fail(fmt::format("只支持 http/https 地址：{}", url));
  const fs::path partial =
      destination.parent_path() / fmt::format(".{}.{}.part", destination.filename().string(), unique_ms());
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::error_code(errno, std::generic_category()).message());
  http_utils::curl::ExchangeRequest request = note_transfer_request(url, max_time_secs);
  bool write_failed = false;
  request.on_body_chunk = [&](std::string_view chunk) {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    write_failed = !out;
    return !write_failed;
  };
  const http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);
  out.close();
  std::error_code ignored;
  if (write_failed) {
    fs::remove(partial, ignored);
    return fail(std::error_code(EIO, std::generic_category()).message());
  }
  if (!result.ok()) {
    fs::remove(partial, ignored);
    return fail(result.error);
  }
  std::error_code error;
  fs::rename(partial, destination, error);
  if (error) {
    fs::remove(partial, ignored);
    return fail(error.message());
  }
  return {};
}

Result<std::string> fetch_web_bytes(std::string_view url, std::uint64_t max_time_secs) {
  if (!is_web_address(url)) return fail(fmt::format("只支持 http/https 地址：{}", url));
  http_utils::curl::ExchangeRequest request = note_transfer_request(url, max_time_secs);
  http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);
  if (!result.ok()) return fail(result.error);
  return std::move(result.body);
}

std::optional<std::string> asset_extension_from_url_or_path(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  std::string path(trimmed);
  if (auto parsed = boost::urls::parse_uri(trimmed)) path = std::string(parsed->encoded_path());
  const std::size_t slash = path.find_last_of('/');
  const std::string_view segment = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = trim_text(segment.substr(dot + 1));
  while (extension.starts_with('.')) extension.remove_prefix(1);
  if (extension.empty()) return std::nullopt;
  std::string lowered = ascii_lower(extension);
  if (lowered == "jpeg") return std::string("jpg");
  return lowered;
}

std::optional<std::string> media_signature_kind(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::string_view bytes = head;
  const auto at = [&](std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
  };
  if (at(0, "\x89PNG\r\n\x1a\n") || at(0, "\xFF\xD8\xFF") || at(0, "GIF87a") || at(0, "GIF89a") ||
      (at(0, "RIFF") && at(8, "WEBP")) || (at(0, "BM") && bytes.size() >= 26) || at(4, "ftypavif") ||
      at(4, "ftypheic") || at(4, "ftypmif1")) {
    return "image";
  }
  if (bytes.find("<svg") != std::string_view::npos) return "image";
  if (at(4, "ftypM4A") || at(0, "ID3") || at(0, "fLaC") || at(0, "OggS") || (at(0, "RIFF") && at(8, "WAVE")) ||
      (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
       (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0)) {
    return "audio";
  }
  if (at(4, "ftyp") || at(0, "\x1A\x45\xDF\xA3") || (at(0, "RIFF") && at(8, "AVI ")) || at(0, "FLV")) {
    return "video";
  }
  return std::nullopt;
}

bool local_file_fits_media_kind(const fs::path& file, std::string_view kind) {
  const std::optional<std::string> found = media_signature_kind(file);
  if (!found) return false;
  return kind == "video" ? *found != "image" : *found == "image";
}

Result<std::string> materialize_note_asset_source(const fs::path& note_folder, std::string_view source,
                                                  std::string_view sub_folder, std::string_view stem,
                                                  std::string_view kind) {
  const std::string_view trimmed = trim_text(source);
  if (trimmed.empty()) return fail(fmt::format("未提供可用的{}源", asset_kind_word(kind)));
  const std::string folder_part = helpers::normalize_relative_path(sub_folder);
  const fs::path target_folder =
      folder_part.empty() ? note_folder : migration::normalize_legacy_workspace_path(note_folder / folder_part);
  std::error_code error;
  fs::create_directories(target_folder, error);
  if (error) return fail(error.message());
  const auto relative_for = [&](std::string_view extension) {
    return helpers::normalize_relative_path(fmt::format("{}/{}.{}", folder_part, stem, extension));
  };

  if (trimmed.starts_with("data:")) {
    const std::size_t comma = trimmed.find(',', 5);
    if (comma == std::string_view::npos) return fail("无效 data URL");
    auto bytes = http_utils::decode_base64_bytes(trimmed.substr(comma + 1));
    if (!bytes) return fail(bytes.error());
    std::string_view header = trimmed.substr(5, comma - 5);
    header = header.substr(0, header.find(';'));
    const std::string extension =
        data_url_media_extension(ascii_lower(trim_text(header))).value_or(default_asset_extension(kind));
    const std::string relative = relative_for(extension);
    if (auto written = write_bytes_replacing(note_folder / relative, *bytes); !written) return fail(written.error());
    return relative;
  }

  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    const fs::path partial = target_folder / fmt::format(".{}.{}.download", stem, unique_ms());
    if (auto downloaded = download_to_file(trimmed, partial); !downloaded) return fail(downloaded.error());
    std::optional<std::string> extension = asset_extension_from_url_or_path(trimmed);
    if (!extension) {
      auto bytes = read_whole_file(partial);
      if (!bytes) {
        fs::remove(partial, error);
        return fail(bytes.error());
      }
      extension = guessed_content_extension(*bytes, kind);
    }
    const std::string relative = relative_for(*extension);
    fs::rename(partial, note_folder / relative, error);
    if (error) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return fail(error.message());
    }
    return relative;
  }

  const std::string missing = fmt::format("未找到可用的{}源: {}", asset_kind_word(kind), trimmed);
  const std::optional<std::string> resolved = workspace::resolve_local_path(trimmed);
  if (!resolved) return fail(missing);
  if (!fs::exists(*resolved, error)) return fail(missing);
  const fs::path source_path = migration::normalize_legacy_workspace_path(*resolved);
  // Only media is taken from the local disk: a capture must not be able to copy any
  // file the user can read (keys, documents) into the workspace or on to a service.
  if (!fs::is_regular_file(source_path, error) || !local_file_fits_media_kind(source_path, kind)) return fail(missing);
  std::string extension = asset_extension_from_url_or_path(trimmed).value_or("");
  if (extension.empty()) {
    const std::string name_extension = source_path.filename().extension().string();
    std::string_view from_name = trim_text(name_extension);
    while (from_name.starts_with('.')) from_name.remove_prefix(1);
    extension = ascii_lower(from_name);
  }
  if (extension.empty()) extension = default_asset_extension(kind);
  const std::string relative = relative_for(extension);
  const fs::path destination = migration::normalize_legacy_workspace_path(note_folder / relative);
  if (workspace::is_same_path(source_path.lexically_normal(), destination.lexically_normal())) return relative;
  fs::copy_file(source_path, destination, fs::copy_options::overwrite_existing, error);
  if (error) return fail(error.message());
  return relative;
}

}  // namespace vantor::knowledge
