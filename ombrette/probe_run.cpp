#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "ombrette.h"

namespace ombrette {

namespace fs = std::filesystem;

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Standard-alphabet base64. With `padded`, the length must be a multiple of four with
// its "=" padding; without it, no "=" may appear. Either way the bits a final symbol
// leaves over must be zero, so one text has exactly one decoding.
Outcome<std::string> decode_base64(std::string_view text, bool padded) {
  static const std::array<int, 256> kValues = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return values;
  }();
  std::string_view data = text;
  if (padded) {
    if (text.size() % 4 != 0) return std::unexpected("Invalid input length");
    std::size_t pads = 0;
    while (pads < 2 && pads < data.size() && data[data.size() - 1 - pads] == '=') ++pads;
    data = data.substr(0, data.size() - pads);
    if (pads > 0 && (data.size() + pads) % 4 != 0) return std::unexpected("Invalid padding");
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (kValues[c] < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
  }
  if (data.size() % 4 == 1) return std::unexpected("Invalid input length");
  std::string out;
  out.reserve(data.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    buffer = (buffer << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(data[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    const std::size_t last = data.size() - 1;
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned char>(data[last]), last));
  }
  return out;
}

Outcome<fs::path> write_image(const fs::path& output_dir, const std::string& slug,
                              const std::string& label, const std::string& bytes) {
  const fs::path path = output_dir / (slug + "-" + label + "." + infer_extension(bytes));
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file) file.close();
  if (!file) {
    std::error_code error(errno ? errno : EIO, std::generic_category());
    return std::unexpected("failed to write " + path.string() + ": " + error.message());
  }
  return path;
}

// The address comes from the endpoint's reply, so only http(s) is fetched, on every
// redirect too (a file:// address would copy a local file into the output folder),
// and the download has the same time limit as the request.
Outcome<std::string> download_image(const std::string& url, std::uint64_t max_time_seconds) {
  CurlEasy easy = new_curl_easy();
  if (!easy) return std::unexpected("failed to download image url: libcurl could not create a transfer");
  CURL* handle = easy.get();
  std::string bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 50L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT,
                   static_cast<long>(std::min<std::uint64_t>(max_time_seconds, 0x7fffffff)));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "curl/" LIBCURL_VERSION);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    return std::unexpected(fmt::format("image url download failed: exit status: {} {}",
                                       static_cast<int>(code),
                                       trim(utf8_lossy(curl_error_line(code, error_buffer)))));
  }
  return bytes;
}

std::optional<std::string> first_string_member(const Json& node,
                                               std::initializer_list<const char*> names) {
  if (!node.is_object()) return std::nullopt;
  for (const char* name : names) {
    auto found = node.find(name);
    if (found != node.end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::string mask_key(const std::optional<std::string>& key) {
  const std::string trimmed = key ? trim(*key) : std::string();
  if (trimmed.empty()) return "<empty>";
  // Below 16 bytes four from each end would show half the key or more.
  if (trimmed.size() < 16) return fmt::format("<{} chars>", trimmed.size());
  // Cut inside the four-byte ends, never through a multi-byte character.
  std::size_t head = 4;
  while (head > 0 && is_continuation(static_cast<unsigned char>(trimmed[head]))) --head;
  std::size_t tail = trimmed.size() - 4;
  while (tail < trimmed.size() && is_continuation(static_cast<unsigned char>(trimmed[tail]))) ++tail;
  return trimmed.substr(0, head) + "***" + trimmed.substr(tail);
}

std::string infer_extension(std::string_view bytes) {
  if (bytes.size() < 3) return "bin";
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\x89PNG", 4)) return "png";
  if (bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return "jpg";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "GIF8") return "gif";
  return "bin";
}

Outcome<std::optional<fs::path>> try_write_image_artifact(const fs::path& output_dir,
                                                          const std::string& slug,
                                                          const AttemptResult& attempt,
                                                          std::uint64_t max_time_seconds) {
  using Found = std::optional<fs::path>;
  if (!attempt.body) return Found{};
  const Json reply = Json::parse(*attempt.body, nullptr, false);
  if (reply.is_discarded()) return Found{};

  const Json* node = &reply;
  if (reply.is_object()) {
    auto data = reply.find("data");
    if (data != reply.end() && data->is_array() && !data->empty()) {
      node = &(*data)[0];
    } else if (reply.contains("result")) {
      node = &reply["result"];
    } else if (reply.contains("output")) {
      node = &reply["output"];
    }
  }

  if (auto inline_image = first_string_member(*node, {"b64_json", "b64", "image_base64"})) {
    const std::string trimmed = trim(*inline_image);
    if (!trimmed.empty()) {
      std::string compact;
      compact.reserve(trimmed.size());
      for (char c : trimmed) {
        if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
      }
      auto bytes = decode_base64(compact, true);
      if (!bytes) bytes = decode_base64(compact, false);
      if (!bytes) return std::unexpected("invalid base64 image payload: " + bytes.error());
      auto path = write_image(output_dir, slug, attempt.label, *bytes);
      if (!path) return std::unexpected(path.error());
      return Found{*path};
    }
  }

  if (auto address = first_string_member(*node, {"url", "image_url"})) {
    const std::string url = trim(*address);
    if (!url.empty()) {
      auto bytes = download_image(url, max_time_seconds);
      if (!bytes) return std::unexpected(bytes.error());
      auto path = write_image(output_dir, slug, attempt.label, *bytes);
      if (!path) return std::unexpected(path.error());
      return Found{*path};
    }
  }
  return Found{};
}

Outcome<void> real_main(const std::vector<std::string>& args) {
  auto loaded = load_probe_config(args);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return {};
  const ProbeConfig& config = **loaded;
  const std::vector<ProbeCase> cases = probe_cases(config);
  const std::string url = request_url(config);

  std::cout << "== Image API Probe ==\n"
            << "state_path=" << config.state_path.string() << "\n"
            << "endpoint=" << config.endpoint << "\n"
            << "provider=" << config.provider << "\n"
            << "template=" << config.template_name << "\n"
            << "model=" << config.model << "\n"
            << "api_key=" << mask_key(config.api_key) << "\n"
            << "size=" << config.size << "\n"
            << "quality=" << config.quality << "\n"
            << "count=" << config.count << "\n"
            << "max_time_seconds=" << config.max_time_seconds << "\n"
            << "suite=" << config.suite << "\n"
            << "output_dir=" << config.output_dir.string() << "\n"
            << "\n"
            << "request_url=" << url << "\n"
            << "cases=" << cases.size() << "\n"
            << "\n";
  std::cout.flush();

  std::error_code create_error;
  fs::create_directories(config.output_dir, create_error);
  if (create_error) {
    return std::unexpected("failed to create " + config.output_dir.string() + ": " + create_error.message());
  }

  std::size_t successes = 0;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const ProbeCase& probe_case = cases[index];
    std::cout << "== Case " << index + 1 << "/" << cases.size() << ": " << probe_case.slug << " ("
              << probe_case.language << ") ==\n";
    std::cout << "prompt=" << probe_case.prompt << "\n";
    const Json body = request_body(config, probe_case);
    std::string indented;
    try {
      indented = body.dump(2);
    } catch (const Json::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
    std::cout << "request_body=" << indented << "\n";

    bool saved = false;
    for (bool http1_1 : {false, true}) {
      auto attempt = run_curl_attempt(config, url, body, http1_1);
      if (!attempt) return std::unexpected(attempt.error());
      print_attempt(*attempt);
      auto written = try_write_image_artifact(config.output_dir, probe_case.slug, *attempt,
                                              config.max_time_seconds);
      if (!written) return std::unexpected(written.error());
      if (*written) {
        std::cout << "saved_image=" << (*written)->string() << "\n";
        saved = true;
      }
      std::cout << "\n";
      std::cout.flush();
      if (saved) break;
    }
    if (saved) ++successes;
  }

  std::cout << "summary: success_cases=" << successes << " total_cases=" << cases.size()
            << " output_dir=" << config.output_dir.string() << "\n";
  std::cout.flush();
  if (successes == 0) return std::unexpected("no case returned a writable image artifact");
  return {};
}

}  // namespace ombrette
