#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// Classifies the error of a failed chat run (a transport failure, a provider's error
// answer, a tool or workspace failure) into what the user is shown: a category, the
// layer that failed, whether a retry may help, the HTTP status and a short title. The
// error's kind and the facts of the provider's answer (its status, code and own words,
// the client's code) decide, not the text made of them. Pure functions: any thread may
// call them.
namespace vantor::runtime::interactive_recovery {

enum class RuntimeErrorCategory {
  Auth,
  RateLimit,
  PartialBody,
  Http2Framing,
  Timeout,
  Transport,
  ConnectionRefused,  // nothing listens at the address, or no route to it
  NameNotResolved,    // the host name (or the proxy's) does not resolve
  Tls,                // the secure connection failed: handshake, certificate, pinning
  InvalidRequest,
  ProtocolMismatch,
  RecoveryIncomplete,
  ToolExecution,
  Persistence,
  Unknown,
};

enum class RuntimeErrorLayer { Auth, RateLimit, Transport, Protocol, Recovery, Tool, Persistence, Unknown };

// Whose credentials the failed turn used: the cloud service's signed-in session, or a
// key the user entered for a model source of their own. Unknown when no model source
// was reached.
enum class ModelSourceKind { Unknown, CloudSession, OwnKey };

std::string_view category_name(RuntimeErrorCategory category);

// The category libcurl's code stands for, when it names one of the transport failures
// told apart here (name, connection, time limit, TLS).
std::optional<RuntimeErrorCategory> category_of_curl_code(int code);

std::string_view layer_name(RuntimeErrorLayer layer);

// Whether a provider's 400 answer is a refusal of the key: Gemini answers a key it does
// not know with 400 INVALID_ARGUMENT "API key not valid" where others answer 401.
// `provider_message` is the answer's own message.
bool refuses_key_with_400(std::optional<std::uint16_t> http_status, std::string_view provider_message);

// The start of the error of a chat round whose answer the user was shown and the store
// holds, but which could not be written to disk (a full disk, an unwritable data
// folder): the next save that succeeds writes it. It is also the failure's title.
inline constexpr std::string_view kAnswerNotSavedTitle =
    "回答已显示，但没能保存到磁盘，请释放磁盘空间或检查数据文件夹";

struct RuntimeErrorEnvelope {
  std::string title;
  std::string detail;              // the error text, trimmed
  std::optional<std::string> raw;  // the same, absent when empty
  RuntimeErrorCategory category = RuntimeErrorCategory::Unknown;
  RuntimeErrorLayer layer = RuntimeErrorLayer::Unknown;
  bool retryable = false;
  std::optional<std::uint16_t> status_code;
  std::string error_code;  // the category's name
  std::optional<std::string> provider_key;
  std::optional<std::string> model_name;
  std::optional<std::string> transport_mode;  // "http1.1" or "default"
};

// A rejected credential is a login to renew only on the cloud session; on the user's own
// source it is the key that was refused.
RuntimeErrorEnvelope runtime_error_envelope_from_error(const Error& error,
                                                       std::optional<std::string> provider_key,
                                                       std::optional<std::string_view> model_name,
                                                       ModelSourceKind source = ModelSourceKind::Unknown);

// The object the front end receives with a chat error: the envelope's fifteen keys
// with the retry hint and the session id.
Json runtime_error_payload(const Error& error, std::optional<std::string> provider_key,
                           std::optional<std::string_view> model_name,
                           std::optional<std::string> session_id,
                           ModelSourceKind source = ModelSourceKind::Unknown);

}  // namespace vantor::runtime::interactive_recovery
