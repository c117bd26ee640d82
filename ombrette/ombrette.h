#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrette {

using Json = nlohmann::json;

// Every expected failure travels up to `main` as a text.
template <typename T>
using Outcome = std::expected<T, std::string>;

struct ProbeConfig {
  std::filesystem::path state_path;
  std::string endpoint;
  std::optional<std::string> api_key;
  std::string model;
  std::string provider;
  std::string template_name;
  std::string size;
  std::string quality;
  std::filesystem::path output_dir;
  std::string suite;
  std::optional<std::string> prompt;
  std::string language;
  std::string slug;
  std::int64_t count = 1;
  std::uint64_t max_time_seconds = 90;
};

struct ProbeCase {
  std::string slug;
  std::string language;
  std::string prompt;
};

struct AttemptResult {
  std::string label;
  std::string exit_status;
  std::optional<std::uint16_t> http_status;
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> body;
};

// What the marker line that ends the endpoint's output starts with.
inline constexpr std::string_view kStatusMarker = "__VANTOR_HTTP_STATUS__:";

// A libcurl easy handle (CURL is void) and the write callback that appends to a
// std::string, shared by the request and the image download.
struct CurlEasyDeleter {
  void operator()(void* handle) const;
};
using CurlEasy = std::unique_ptr<void, CurlEasyDeleter>;
CurlEasy new_curl_easy();
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* target);
// What a curl child would write to standard error for a failed transfer.
std::string curl_error_line(int code, const char* error_buffer);

// Text helpers shared by the parts of the probe.
std::string trim(std::string_view text);
std::string lower_ascii(std::string_view text);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Configuration and cases.
void print_help();
// Nothing when help was printed: the caller exits with 0.
Outcome<std::optional<ProbeConfig>> load_probe_config(const std::vector<std::string>& args);
std::optional<std::string> payload_string(const Json& settings, std::string_view key);
std::filesystem::path default_output_dir(std::string_view suite);
std::vector<ProbeCase> probe_cases(const ProbeConfig& config);
std::string request_url(const ProbeConfig& config);
Json request_body(const ProbeConfig& config, const ProbeCase& probe_case);
std::string mask_key(const std::optional<std::string>& key);

// One request and its report block.
Outcome<AttemptResult> run_curl_attempt(const ProbeConfig& config, const std::string& url,
                                        const Json& body, bool http1_1);
// Splits what the transfer wrote at the last marker into body and status.
void split_status_marker(AttemptResult& result);
void print_attempt(const AttemptResult& result);
std::string summarize_text(std::string_view text, std::size_t max_chars);
std::string summarize_value(const std::string& body);
Json redact(const Json& value);

// Images and the run.
std::string infer_extension(std::string_view bytes);
Outcome<std::optional<std::filesystem::path>> try_write_image_artifact(
    const std::filesystem::path& output_dir, const std::string& slug, const AttemptResult& attempt,
    std::uint64_t max_time_seconds);
Outcome<void> real_main(const std::vector<std::string>& args);

}  // namespace ombrette
