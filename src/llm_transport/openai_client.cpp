#include "llm_transport/openai_client.h"

#include <array>
#include <atomic>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "http_utils/connection_pool.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_requests.h"
#include "http_utils/debug_trace.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"
#include "provider_compat/registry.h"

namespace vantor::llm_transport::openai {

namespace text = http_utils::text;
using runtime_records::ResolvedChatConfig;

class OpenaiClient {
 public:
  explicit OpenaiClient(TransportMode mode) : mode_(mode) {}
  bool valid() const { return true; }

  void configure(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
    if (mode_ == TransportMode::Http11) {
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    }
  }

 private:
  TransportMode mode_;
};

namespace {

struct ClientCells {
  std::mutex mutex;
  std::shared_ptr<const OpenaiClient> automatic;
  std::shared_ptr<const OpenaiClient> http11;
};
ClientCells& cells() {
  static ClientCells* shared = new ClientCells();
  return *shared;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Result<std::shared_ptr<const OpenaiClient>> openai_client(TransportMode mode) {
  http_utils::curl::ensure_global_init();
  auto& shared = cells();
  std::lock_guard lock(shared.mutex);
  auto& cell = mode == TransportMode::Http11 ? shared.http11 : shared.automatic;
  if (!cell) {
    auto client = std::make_shared<const OpenaiClient>(mode);
    if (!client->valid()) return fail("openai transport client initialization failed");
    cell = std::move(client);
  }
  return cell;
}

Result<void> use_shared_client(TransportMode mode, CURL* easy) {
  auto client = openai_client(mode);
  if (!client) return fail(client.error());
  (*client)->configure(easy);
  return {};
}

std::string connection_source(TransportMode mode, std::string_view url, std::string_view credentials) {
  std::string source(transport_mode_label(mode));
  source.push_back('\n');
  source.append(url);
  source.push_back('\n');
  source.append(credentials);
  return source;
}

std::string chat_completions_url(const ResolvedChatConfig& config) {
  return http_utils::normalize_base_url(config.base_url) + "/chat/completions";
}

namespace {

struct PreparedBody {
  const Json* body = nullptr;
  std::string_view text;
};
thread_local PreparedBody prepared_body;

}  // namespace

PreparedBodyText::PreparedBodyText(const Json& body, std::string_view text)
    : previous_body_(prepared_body.body), previous_text_(prepared_body.text) {
  prepared_body = PreparedBody{&body, text};
}

PreparedBodyText::~PreparedBodyText() { prepared_body = PreparedBody{previous_body_, previous_text_}; }

bool body_requests_stream(const Json& body) {
  if (!body.is_object()) return false;
  auto it = body.find("stream");
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

std::expected<OpenaiResponse, LlmTransportError> send_openai_request(
    const ResolvedChatConfig& config, const Json& body, std::optional<std::uint64_t> timeout_secs,
    std::string_view label, TransportMode mode, const StreamHooks* hooks) {
  const std::string url = chat_completions_url(config);
  const auto profile = provider_compat::registry::provider_profile_from_config(config);
  const bool stream = body_requests_stream(body);
  const bool limited = timeout_secs && *timeout_secs > 0;
  const std::string timeout_label = limited ? std::to_string(*timeout_secs) : "client-default";
  const std::int64_t started = now_ms();

  auto client = openai_client(mode);
  if (!client) return std::unexpected(LlmTransportError(TransportErrorKind::Unknown, mode, client.error().message()));

  ThreadEasyHandle easy;
  CURL* handle = easy.get();
  if (!handle) {
    return std::unexpected(
        LlmTransportError(TransportErrorKind::Unknown, mode, "openai transport client initialization failed"));
  }
  (*client)->configure(handle);

  std::vector<std::string> headers;
  headers.emplace_back("Content-Type: application/json");
  headers.push_back(stream ? "Accept: text/event-stream" : "Accept: application/json");
  std::string key_lower = text::ascii_lower(profile.provider_key);
  if (profile.family == provider_compat::ProviderFamily::minimax || text::contains(key_lower, "qwen") ||
      text::contains(key_lower, "dashscope") || text::contains(key_lower, kAiGatewayHost)) {
    headers.emplace_back("Accept-Encoding: identity");
    headers.emplace_back("Connection: keep-alive");
  }
  if (config.api_key && !text::trim(*config.api_key).empty()) {
    headers.push_back(fmt::format("Authorization: Bearer {}", text::trim(*config.api_key)));
  }
  // The body is sent at once; waiting for "100 Continue" would only add latency.
  headers.emplace_back("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const std::string& header : headers) {
    curl_slist* appended = curl_slist_append(header_list.get(), header.c_str());
    if (appended) {
      (void)header_list.release();
      header_list.reset(appended);
    }
  }

  // The rounds and turns of one source (endpoint, key, transport mode) go over the
  // connection the previous request left open.
  const std::string api_key = config.api_key ? std::string(text::trim(*config.api_key)) : std::string();
  http_utils::curl::ConnectionLease connections(connection_source(mode, url, api_key), handle);

  const bool prepared = prepared_body.body == &body;
  const std::string written = prepared ? std::string() : dump_compact(body);
  const std::string_view payload = prepared ? prepared_body.text : std::string_view(written);
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.data());
  if (limited) curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(*timeout_secs));

  HookedTransfer state = run_hooked_transfer(handle, hooks);
  const CURLcode code = state.code;
  OpenaiResponse response;
  response.stopped = state.stopped;
  if (state.stopped) {
    response.status = static_cast<std::uint16_t>(state.status);
    return response;
  }
  // A stalled stream is told in libcurl's words for its own time-out, with the limit.
  const std::string idle_detail =
      state.idle_timed_out && hooks && hooks->idle_timeout ? idle_timeout_detail(*hooks->idle_timeout) : std::string();
  const char* detail = idle_detail.empty() ? error_buffer.data() : idle_detail.c_str();
  if (code != CURLE_OK && !state.head_reported) {
    HttpClientFailure failure = HttpClientFailure::from_curl(code, detail, url);
    std::int64_t elapsed = std::max<std::int64_t>(0, now_ms() - started);
    http_utils::debug_trace::append_debug_trace_global(fmt::format(
        "[runtime][transport][openai][{}] request-error model={} transport={} stream={} elapsed={}ms timeout={} "
        "url={} diagnostic={}",
        label, config.model_name, transport_mode_label(mode), stream, elapsed, timeout_label,
        http_utils::redact_url_key_param(url), text_snippet(client_error_diagnostic(failure), 1200)));
    return std::unexpected(transport_error_from_client_failure(mode, failure));
  }
  response.status = static_cast<std::uint16_t>(state.status);
  response.body = std::move(state.body);
  response.content_type = std::move(state.content_type);
  if (response.status < 200 || response.status > 299) {
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK) {
      response.retry_after = capped_retry_after(static_cast<std::int64_t>(retry_after));
    }
  }
  if (code != CURLE_OK) response.body_failure = HttpClientFailure::from_curl(code, detail, url);
  return response;
}

}  // namespace vantor::llm_transport::openai
