#include <curl/curl.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "ombrette.h"

namespace ombrette {

namespace {

// Counts Unicode scalar values of valid UTF-8 up to `limit`; returns the byte offset
// where character number `limit` begins, or npos when the text has no more than `limit`.
std::size_t offset_after_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return i;
    ++chars;
  }
  return std::string_view::npos;
}

// The length of the well-formed UTF-8 sequence at `at`; when there is none, 0 and
// `prefix` set to the bytes of the longest start of one (at least 1), which the lossy
// decoding replaces with a single U+FFFD.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at, std::size_t& prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return 0;
    const unsigned char next = byte(at + i);
    const bool fits = i == 1 ? (next >= low && next <= high) : ((next & 0xC0) == 0x80);
    if (!fits) return 0;
    prefix = i + 1;
  }
  return length;
}

// How the transfer ended, in the words a curl child's exit would have given.
std::string exit_status_text(CURLcode code) { return fmt::format("exit status: {}", static_cast<int>(code)); }


struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

void CurlEasyDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

CurlEasy new_curl_easy() { return CurlEasy(curl_easy_init()); }

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string curl_error_line(int code, const char* error_buffer) {
  const std::string message = (error_buffer && *error_buffer)
                                  ? std::string(error_buffer)
                                  : curl_easy_strerror(static_cast<CURLcode>(code));
  return fmt::format("curl: ({}) {}\n", code, message);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t prefix = 1;
    const std::size_t length = utf8_sequence_length(bytes, i, prefix);
    if (length > 0) {
      result.append(bytes.substr(i, length));
      i += length;
    } else {
      result += "\xEF\xBF\xBD";
      i += prefix;
    }
  }
  return result;
}

Outcome<AttemptResult> run_curl_attempt(const ProbeConfig& config, const std::string& url,
                                        const Json& body, bool http1_1) {
  std::string payload;
  try {
    payload = body.dump();
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  CurlEasy easy = new_curl_easy();
  if (!easy) return std::unexpected("failed to spawn curl: libcurl could not create a transfer");
  CURL* handle = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      headers.release();
      headers.reset(next);
    }
  };
  add_header("Content-Type: application/json");
  // In process the key never reaches an argument list or a file; it goes only into
  // the request's headers.
  if (config.api_key && !trim(*config.api_key).empty()) {
    add_header("Authorization: Bearer " + *config.api_key);
  }

  std::string out;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(std::min<std::uint64_t>(
                                                config.max_time_seconds, 0x7fffffff)));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "curl/" LIBCURL_VERSION);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  if (http1_1) curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);

  const CURLcode code = curl_easy_perform(handle);
  long http_code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http_code);
  out += fmt::format("\n{}{:03}", kStatusMarker, http_code);

  AttemptResult result;
  result.label = http1_1 ? "http1.1" : "default";
  result.exit_status = exit_status_text(code);
  result.stdout_text = utf8_lossy(out);
  result.stderr_text = code == CURLE_OK ? std::string() : utf8_lossy(curl_error_line(code, error_buffer));
  split_status_marker(result);
  return result;
}

void split_status_marker(AttemptResult& result) {
  const std::size_t at = result.stdout_text.rfind(kStatusMarker);
  if (at == std::string::npos) {
    result.body.reset();
    result.http_status.reset();
    return;
  }
  result.body = trim(std::string_view(result.stdout_text).substr(0, at));
  std::string status = trim(std::string_view(result.stdout_text).substr(at + kStatusMarker.size()));
  result.http_status.reset();
  std::string_view digits = status;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return;
  }
  result.http_status = static_cast<std::uint16_t>(value);
}

std::string summarize_text(std::string_view text, std::size_t max_chars) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return "<empty>";
  const std::size_t cut = offset_after_chars(trimmed, max_chars);
  if (cut == std::string_view::npos) return trimmed;
  return trimmed.substr(0, cut) + "...";
}

Json redact(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > 160) return fmt::format("<{} chars>", text.size());
    return value;
  }
  if (value.is_array()) {
    Json result = Json::array();
    for (const auto& element : value) result.push_back(redact(element));
    return result;
  }
  if (value.is_object()) {
    Json result = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) result[it.key()] = redact(it.value());
    return result;
  }
  return value;
}

std::string summarize_value(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return summarize_text(body, 6000);
  const Json shown = redact(parsed);
  std::string text;
  try {
    text = shown.dump(2);
  } catch (const Json::exception&) {
    text = shown.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return summarize_text(text, 6000);
}

void print_attempt(const AttemptResult& result) {
  std::cout << "== Attempt: " << result.label << " ==\n";
  std::cout << "exit_status=" << result.exit_status << "\n";
  std::cout << "http_status="
            << (result.http_status ? std::to_string(*result.http_status) : std::string("<missing>"))
            << "\n";
  std::cout << "stderr=" << summarize_text(result.stderr_text, 2000) << "\n";
  if (result.body) {
    std::cout << "body=" << summarize_value(*result.body) << "\n";
  } else {
    std::cout << "stdout=" << summarize_text(result.stdout_text, 3000) << "\n";
  }
}

}  // namespace ombrette
