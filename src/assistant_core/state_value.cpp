#include "assistant_core/state_value.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"

namespace vantor::assistant_core {

namespace {

std::string base_url_of(const store::AssistantStateRecord& record) {
  auto host = trim_text(record.host);
  if (host.empty() || record.port <= 0) return {};
  return "http://" + std::string(host) + ":" + std::to_string(record.port);
}

std::optional<std::string> endpoint_path_of(const Json& stored) {
  if (!stored.is_object()) return std::nullopt;
  auto path = stored.find("endpointPath");
  if (path == stored.end() || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

void emit_quietly(const state::AppHandle& app, std::string_view name, const Json& payload) {
  try {
    app.emit(name, payload);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string normalize_endpoint_path(const std::optional<std::string>& path, std::string_view default_path) {
  std::string normalized = path ? std::string(trim_text(*path)) : std::string();
  if (normalized.empty()) normalized = std::string(default_path);
  if (normalized.empty() || normalized.front() != '/') normalized.insert(normalized.begin(), '/');
  if (normalized.size() == 1) return normalized;
  while (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
  return normalized;
}

Json assistant_channel_public_value(const Json& stored, std::string_view base_url, std::string_view default_path) {
  if (!stored.is_object()) return stored;
  Json value = stored;
  auto path = normalize_endpoint_path(endpoint_path_of(stored), default_path);
  value["webhookUrl"] = base_url.empty() ? std::string() : std::string(base_url) + path;
  value["endpointPath"] = std::move(path);
  return value;
}

Json assistant_state_value(const store::AssistantStateRecord& record) {
  auto base_url = base_url_of(record);
  auto knowledge_path = normalize_endpoint_path(endpoint_path_of(record.knowledge_api), "/api/knowledge");
  Json value = Json::object();
  value["enabled"] = record.enabled;
  value["autoStart"] = record.auto_start;
  value["keepAliveWhenNoWindow"] = record.keep_alive_when_no_window;
  value["listening"] = record.listening;
  value["host"] = record.host;
  value["port"] = record.port;
  value["activeTaskCount"] = record.active_task_count;
  value["queuedPeerCount"] = record.queued_peer_count;
  value["lockState"] = record.lock_state;
  value["blockedBy"] = record.blocked_by ? Json(*record.blocked_by) : Json(nullptr);
  value["lastError"] = record.last_error ? Json(*record.last_error) : Json(nullptr);
  value["inFlightKeys"] = record.in_flight_keys;
  value["feishu"] = assistant_channel_public_value(record.feishu, base_url, "/hooks/feishu/events");
  value["relay"] = assistant_channel_public_value(record.relay, base_url, "/hooks/channel/relay");
  value["weixin"] = assistant_channel_public_value(record.weixin, base_url, "/hooks/weixin/relay");
  value["knowledgeApi"] = Json{{"endpointPath", knowledge_path},
                               {"webhookUrl", base_url.empty() ? std::string() : base_url + knowledge_path}};
  return value;
}

void emit_assistant_status(const state::AppHandle& app, const store::AssistantStateRecord& record) {
  emit_quietly(app, "assistant:daemon-status", assistant_state_value(record));
}

void emit_assistant_log(const state::AppHandle& app, std::string_view message) {
  emit_quietly(app, "assistant:daemon-log", Json{{"at", now_iso()}, {"level", "info"}, {"message", std::string(message)}});
}

}  // namespace vantor::assistant_core
