// src/mcp/oauth.h
//
// Signing in to HTTP MCP servers that ask for OAuth. The user starts a sign-in for one
// server (only the user: the channel refuses the agent and the local listener); the
// program finds the server's authorization service from what the server publishes,
// identifies itself to it (a client the user was given, else this program's client
// metadata document, else a registration of its own), opens the service's sign-in page
// in the user's browser and takes the answer on a one-time address on 127.0.0.1, then
// trades it for a token bound to that server (PKCE S256, the `resource` parameter).
// Services that sign programs in without a person (the client credentials grant) are
// signed in to with the client the user gave; those that take an assertion instead are
// given the workload's identity token, or the identity assertion of the user's
// organisation traded at its identity provider for one meant for the service. A service
// that binds its tokens to a key gets a key pair of this program's for the server, and
// every request with such a token carries a fresh proof made with it.
//
// Tokens live in the credential file beside the store (owner-only, never in the store
// document or a log), one entry per server, and go only to the address they were issued
// for. A server that refuses a request (401, or 403 for more access) is answered here:
// an expired token is renewed with its refresh token, a client-credentials token is
// fetched again; anything that needs the person ends the call with a text saying so,
// and never opens a browser by itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp::oauth {

// Environment variable naming the program (and its arguments, separated by spaces) that
// opens the sign-in page, given the page's address as its last argument; without it the
// desktop's default handler opens it.
inline constexpr const char* kBrowserCommandVariable = "VANTOR_BROWSER";
// Environment variable holding the https address of this program's client metadata
// document, offered as its client id to services that accept such documents; without it
// the program registers itself instead.
inline constexpr const char* kClientMetadataUrlVariable = "VANTOR_MCP_CLIENT_METADATA_URL";

// The folder whose credential file keeps the sign-ins (the store's folder). Called at
// start-up; until then nothing is kept between runs.
void use_credential_folder(std::filesystem::path folder);

// The "Authorization" header for one `method` request to `url` on the server: its
// sign-in's token (renewed first when it has expired and can be), with the request's
// own "DPoP" proof when the token is bound to the server's key; else the token its
// settings name in an environment variable; else nothing.
std::vector<std::string> authorization_headers(const runtime_records::McpServerRecord& record,
                                               std::string_view method, std::string_view url);

// What to do with a 401 or 403 answer of the server.
struct Refusal {
  bool retry = false;  // a new token is ready: send the request once more
  std::string error;   // else, when not empty, the text the call fails with
};
Refusal after_refusal(const runtime_records::McpServerRecord& record, long status, std::string_view response_headers);
// The text a request sent once more after a refusal fails with when it is refused again
// (401): a server still asking for a new nonce in the proofs is named as such, since its
// bare refusal tells the user nothing; a signed-in server refusing the token renewed for
// it needs the user to sign in again, and says so. Empty when the server's own answer
// stands.
std::string refused_again(const runtime_records::McpServerRecord& record, long status,
                          std::string_view response_headers);

// A client the server's owner gave the user; empty when none.
struct PreRegisteredClient {
  std::string client_id;
  std::string client_secret;
  // A PEM private key with which the client signs its assertion instead of a secret,
  // for services that take only that ("private_key_jwt").
  std::string private_key;
};

// What stands for the user or their program where a server's sign-in service takes an
// assertion instead of a browser sign-in; empty when none. Kept with the sign-in in the
// credential file, never logged.
struct GivenAssertion {
  // A file the workload's platform keeps its identity token in (read afresh each time a
  // token is fetched, since the platform renews it there).
  std::string workload_token_file;
  // The identity assertion (an ID token) the user's organisation issued, traded at its
  // identity provider (named by issuer, with the client this program is there) for a
  // grant meant for the server's sign-in service.
  std::string identity_assertion;
  std::string identity_provider;
  std::string identity_provider_client_id;
  std::string identity_provider_client_secret;
};

// Signs the user in to the server, waiting up to a few minutes for the browser's
// answer, which is answered with a page in `ui_language` ("en"; else Chinese, as the
// program's window starts). {"signedIn": true, "issuer", "scopes"} or the reason it did not.
Result<Json> sign_in(const runtime_records::McpServerRecord& record, const PreRegisteredClient& client,
                     const GivenAssertion& assertion = {}, std::string_view ui_language = {});

// Forgets the server's token, its registrations and the client the user gave for it.
Result<void> sign_out(const std::string& server_id);

// {"signedIn", "signInNeeded", "issuer", "scopes", "grant", "keyBound"} of the server,
// for its row in the MCP panel; no token. "keyBound": its token goes only with a proof of
// this program's key.
Json sign_in_status(const runtime_records::McpServerRecord& record);

}  // namespace vantor::mcp::oauth
