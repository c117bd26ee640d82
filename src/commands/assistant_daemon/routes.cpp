#include "commands/assistant_daemon/routes.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant_core/state_value.h"
#include "base/text_helpers.h"
#include "commands/chat/chat.h"
#include "commands/assistant_daemon/hooks.h"
#include "commands/assistant_daemon/ipc_secret.h"
#include "commands/dispatcher.h"
#include "commands/user_only_calls.h"
#include "document_ingest/batch_ingest.h"
#include "document_ingest/registry/document_source_ingest.h"
#include "knowledge/api_health.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/ingest_requests.h"
#include "knowledge/media_asset_import.h"
#include "knowledge/xhs_import_v2.h"
#include "knowledge/zhihu_conversion.h"
#include "knowledge/zhihu_requests.h"

namespace vantor::commands::assistant_daemon {

namespace {

constexpr const char* kOutsideFilesRefused =
    "knowledge document sources from outside the app may only name files inside the workspace";

Json route_error(std::string_view error) { return Json{{"error", error}, {"success", false}}; }

// Reads the body as a request record and runs the operation on it; a record that does
// not read fails with `parse_error` of the reader's message.
template <class Reader, class Operation, class ParseError>
Result<Json> knowledge_operation(std::string_view body, Reader read, ParseError parse_error, Operation run) {
  auto request = read(body);
  if (!request) return fail(parse_error(request.error().message()));
  return run(std::move(*request));
}

// The knowledge operation of a POST sub-path; nothing for a sub-path it does not serve.
std::optional<Result<Json>> run_knowledge_post(const state::AppHandle* app, AppState& state, std::string_view sub_path,
                                               std::string_view body) {
  if (sub_path == "entries") {
    return knowledge_operation(body, knowledge::entry_ingest_request_from_text, listener::knowledge_entry_parse_error,
                               [&](auto request) { return knowledge::ingest_entry(app, state, std::move(request)); });
  }
  if (sub_path == "batch-ingest") {
    return knowledge_operation(
        body, document_ingest::batch_ingest_request_from_text, listener::knowledge_batch_parse_error,
        [&](auto request) -> Result<Json> {
          // The same refusal as the single route below, before any item of the batch runs.
          if (auto field = commands::document_source_field_outside_workspace(state, request.document_sources)) {
            return fail(fmt::format("{}: {}", kOutsideFilesRefused, *field));
          }
          return document_ingest::batch_ingest(app, state, std::move(request));
        });
  }
  if (sub_path == "media-assets") {
    return knowledge_operation(
        body, knowledge::media_asset_ingest_request_from_text, listener::knowledge_media_assets_parse_error,
        [&](auto request) { return knowledge::ingest_media_assets(app, state, std::move(request)); });
  }
  if (sub_path == "zhihu/answers") {
    return knowledge_operation(body, knowledge::zhihu_answer_request_from_text, listener::zhihu_answer_parse_error,
                               [&](auto request) { return knowledge::ingest_zhihu_answer(app, state, request); });
  }
  if (sub_path == "zhihu/articles") {
    return knowledge_operation(body, knowledge::zhihu_article_request_from_text, listener::zhihu_article_parse_error,
                               [&](auto request) { return knowledge::ingest_zhihu_article(app, state, request); });
  }
  if (sub_path == "xhs/v2/entries") {
    return knowledge_operation(body, knowledge::xhs_import_v2_request_from_text, listener::xhs_import_v2_parse_error,
                               [](auto request) { return knowledge::ingest_xhs_entry_v2_stub(request); });
  }
  if (sub_path == "document-sources") {
    return knowledge_operation(body, document_ingest::registry::document_source_ingest_request_from_text,
                               listener::knowledge_document_source_parse_error, [&](auto request) -> Result<Json> {
                                 // Any program on this machine reaches this route: it may
                                 // not have the user's other files copied or tracked.
                                 if (auto field = commands::document_source_field_outside_workspace(state, request)) {
                                   return fail(fmt::format("{}: {}", kOutsideFilesRefused, *field));
                                 }
                                 return document_ingest::registry::ingest_document_source(app, state,
                                                                                          std::move(request));
                               });
  }
  return std::nullopt;
}

void log_write_failure(const state::AppHandle* app, std::string_view prefix, const Result<void>& written) {
  if (!written && app) assistant_core::emit_assistant_log(*app, fmt::format("{}{}", prefix, written.error()));
}

}  // namespace

bool presents_the_secret(const AppState& state, const listener::ListenerRequest& request) {
  auto header = request.headers.find("authorization");
  if (header == request.headers.end()) return false;
  auto secret = bearer_secret(header->second);
  return secret && listener_ipc_secret_matches(state, *secret);
}

void handle_knowledge_http_request(listener::ListenerConnection& connection,
                                   const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                                   const listener::ListenerRequest& request) {
  std::string_view sub_path = std::string_view(request.route_path).substr(std::string_view("/api/knowledge").size());
  while (sub_path.starts_with('/')) sub_path.remove_prefix(1);

  std::optional<Result<Json>> outcome;
  Result<void> written;
  if (request.method == "OPTIONS") {
    written = listener::http_empty_response(connection, "No Content");
  } else if (request.method == "POST" && !presents_the_secret(state, request)) {
    written = listener::http_json_response(connection, 403, "Forbidden", route_error(kListenerApiNeedsSecret));
  } else {
    if (request.method == "GET" && (sub_path.empty() || sub_path == "health")) {
      outcome =
          knowledge::knowledge_http_health(state, listener::kListenerBodyLimit, listener::kListenerBatchItemLimit);
    } else if (request.method == "POST") {
      outcome = run_knowledge_post(app.get(), state, sub_path, request.body);
    }
    if (!outcome) {
      written = listener::http_json_response(connection, 404, "Not Found",
                                             Json{{"basePath", "/api/knowledge"},
                                                  {"error", "Knowledge API route not found"},
                                                  {"path", request.route_path},
                                                  {"success", false}});
    } else if (*outcome) {
      written = listener::http_json_response(connection, 200, "OK", std::move(**outcome));
    } else {
      written = listener::http_json_response(connection, 400, "Bad Request", route_error(outcome->error().message()));
    }
  }
  log_write_failure(app.get(), "assistant daemon failed to write knowledge response: ", written);
}

void handle_browser_ipc_http_request(listener::ListenerConnection& connection,
                                     const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                                     const listener::ListenerRequest& request) {
  const std::string& path = request.route_path;
  Result<void> written;
  if (request.method == "GET" && path == "/api/ipc/health") {
    written = listener::http_json_response(connection, 200, "OK", Json{{"success", true}});
  } else if (request.method == "POST" && (path == "/api/ipc/invoke" || path == "/api/ipc/send")) {
    // Same device only: the listener has already turned away web pages and other hosts.
    // These two refusals are the route's own, the only answers it gives as 403.
    const char* refusal = !request.peer.loopback                 ? listener::kBrowserIpcRefused
                          : !presents_the_secret(state, request) ? kBrowserIpcNeedsSecret
                                                                 : nullptr;
    Result<Json> answer = [&]() -> Result<Json> {
      if (refusal) return fail(refusal);
      if (!app) return fail("assistant daemon has no application handle");
      auto body = parse_json(request.body);
      if (!body) return fail(fmt::format("browser IPC request 无法解析: {}", body.error()));
      const Json* channel_value = nullptr;
      if (body->is_object()) {
        if (auto found = body->find("channel"); found != body->end()) channel_value = &*found;
      }
      if (!channel_value || !channel_value->is_string() ||
          trim_text(channel_value->get_ref<const std::string&>()).empty()) {
        return fail(listener::browser_ipc_missing_channel_error());
      }
      std::string channel(trim_text(channel_value->get_ref<const std::string&>()));
      Json payload = nullptr;
      if (auto found = body->find("payload"); found != body->end()) payload = *found;
      commands::ChannelCall call(std::move(channel), std::move(payload), commands::ChannelCaller::local_listener);
      if (path == "/api/ipc/invoke") return commands::handle_channel(*app, std::move(call), state);
      // The send channels bypass the dispatcher; what only the user decides is refused
      // here as it is there.
      if (auto refused = commands::refusal_for_caller(state, call)) return fail(std::move(*refused));
      auto sent = commands::chat::handle_send_channel(app, state, call);
      if (!sent) return fail(sent.error());
      return Json{{"success", true}};
    }();
    if (answer) {
      written = listener::http_json_response(connection, 200, "OK", std::move(*answer));
    } else if (refusal) {
      written = listener::http_json_response(connection, 403, "Forbidden", route_error(answer.error().message()));
    } else {
      written = listener::http_json_response(connection, 400, "Bad Request", route_error(answer.error().message()));
    }
  } else if (request.method == "OPTIONS") {
    written = listener::http_empty_response(connection, "No Content");
  } else {
    written = listener::http_json_response(
        connection, 404, "Not Found",
        Json{{"error", "Browser IPC route not found"}, {"path", path}, {"success", false}});
  }
  log_write_failure(app.get(), "assistant daemon browser IPC response failed: ", written);
}

listener::ListenerRoutes listener_routes() {
  return listener::ListenerRoutes{handle_browser_ipc_http_request, handle_accounts_route, handle_knowledge_http_request,
                                  handle_hook_http_request};
}

}  // namespace vantor::commands::assistant_daemon
