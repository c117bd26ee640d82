// src/commands/assistant_daemon/routes.h
//
// The local listener's API routes: the knowledge import API under "/api/knowledge",
// the account import API under "/api/accounts" and the browser IPC API under "/api/ipc",
// through which the browser extension, holding the listener's secret, imports into the
// user's library and calls channel handlers.
#pragma once

#include <memory>

#include "listener/listener.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::assistant_daemon {

// A call of "/api/ipc/invoke" or "/api/ipc/send" without the listener's secret.
inline constexpr const char* kBrowserIpcNeedsSecret =
    "Browser IPC needs the local listener's secret (Authorization: Bearer <secret>)";

// A write of the knowledge or account import API (any POST) without the listener's secret.
inline constexpr const char* kListenerApiNeedsSecret =
    "Local listener API needs the listener's secret (Authorization: Bearer <secret>) to write";

// Whether the request carries the secret of the listener's start as
// "Authorization: Bearer <secret>". The browser IPC routes act with the front end's
// channels and the import routes write the user's data, so they ask for it; the
// browser extension reads it from the file the front end names.
bool presents_the_secret(const AppState& state, const listener::ListenerRequest& request);

// The knowledge import API: health (GET) for anyone on this device, writes (POST) for
// the secret's holder only.
void handle_knowledge_http_request(listener::ListenerConnection& connection,
                                   const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                                   const listener::ListenerRequest& request);
// The account import API: health (GET) for anyone on this device, imports (POST) for
// the secret's holder only.
void handle_accounts_route(listener::ListenerConnection& connection, const std::shared_ptr<const state::AppHandle>& app,
                           AppState& state, const listener::ListenerRequest& request);
void handle_browser_ipc_http_request(listener::ListenerConnection& connection,
                                     const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                                     const listener::ListenerRequest& request);

// The listener's routes: the three APIs above and the chat-platform hooks.
listener::ListenerRoutes listener_routes();

}  // namespace vantor::commands::assistant_daemon
