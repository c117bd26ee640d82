#include "mcp/oauth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/json_text.h"
#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/url_encoding.h"
#include "mcp/oauth_jwt.h"
#include "mcp/oauth_metadata.h"
#include "mcp/oauth_reach.h"
#include "mcp/transport.h"
#include "platform/credentials.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "workspace/markdown.h"

namespace vantor::mcp::oauth {

namespace fs = std::filesystem;
using runtime_records::McpServerRecord;

namespace {

// How long the browser's answer is waited for.
constexpr std::int64_t kSignInWaitMs = 5 * 60 * 1000;
// How many sign-ins for more access one server gets before its refusals are final.
constexpr int kMaxStepUps = 3;
// A token this close to its end is renewed before it is sent.
constexpr std::int64_t kRenewMarginMs = 30 * 1000;
// The largest workload identity token file read.
constexpr std::uint64_t kMaxAssertionFileBytes = 64 * 1024;

constexpr const char* kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr const char* kTokenExchangeGrant = "urn:ietf:params:oauth:grant-type:token-exchange";
constexpr const char* kIdentityAssertionTokenType = "urn:ietf:params:oauth:token-type:id-jag";

struct Client {
  std::string issuer;  // the authorization service it belongs to; empty: any
  std::string client_id;
  std::string client_secret;
  std::string private_key;  // PEM, for "private_key_jwt"
  // "none", "client_secret_basic", "client_secret_post" or "private_key_jwt"
  std::string auth_method;
  std::string redirect_uri;
};

struct Grant {
  std::string server_url;
  std::string resource;
  std::string issuer;
  std::string token_endpoint;
  // "authorization_code", "client_credentials", "workload_identity" (the workload's token
  // traded for one) or "identity_assertion" (the organisation's assertion traded twice)
  std::string kind;
  Client client;  // the last two kinds trade the server's given assertion
  std::string access_token;
  std::string refresh_token;
  std::string scope;
  std::int64_t expires_at_ms = 0;  // 0: not told
  // "DPoP" when the token is bound to `proof_key` and goes with a proof on every
  // request, else "Bearer".
  std::string token_type = "Bearer";
  std::string proof_key;  // PEM; empty when the service binds no token to a key
  std::string token_nonce;  // what the token address asked proofs to carry; not kept between runs
};

// The kinds of grant renewed without the person: their inputs are all kept.
bool renews_alone(const std::string& kind) {
  return kind == "client_credentials" || kind == "workload_identity" || kind == "identity_assertion";
}

struct ServerAuth {
  bool loaded = false;
  std::optional<Grant> grant;
  std::optional<Client> given_client;  // the one the user entered
  std::optional<GivenAssertion> given_assertion;
  std::vector<Client> registrations;   // this program's own, one per service
  std::set<std::string> asked;         // scopes the sign-ins asked for
  // The last refusal, for the next sign-in; not kept between runs.
  std::optional<BearerChallenge> challenge;
  std::string challenge_url;
  bool sign_in_needed = false;
  int step_ups = 0;
  std::string server_nonce;  // what the MCP server asked proofs to carry
  std::uint64_t attempt = 0;  // the sign-in waiting now; a later one or a sign-out ends it
};

struct Registry {
  std::mutex mutex;
  std::optional<fs::path> folder;
  std::map<std::string, ServerAuth> servers;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::string credential_key(const std::string& server_id) { return "mcp-oauth:" + server_id; }

std::string server_url_of(const McpServerRecord& record) {
  return record.url ? std::string(trim_text(*record.url)) : std::string();
}

std::string server_label(const McpServerRecord& record) { return record.name.empty() ? record.id : record.name; }

Json client_json(const Client& client) {
  return Json{
      {"issuer", client.issuer},          {"clientId", client.client_id},     {"clientSecret", client.client_secret},
      {"privateKey", client.private_key}, {"authMethod", client.auth_method}, {"redirectUri", client.redirect_uri}};
}

Client client_from(const Json& value) {
  Client client;
  client.issuer = value.value("issuer", "");
  client.client_id = value.value("clientId", "");
  client.client_secret = value.value("clientSecret", "");
  client.private_key = value.value("privateKey", "");
  client.auth_method = value.value("authMethod", "none");
  client.redirect_uri = value.value("redirectUri", "");
  return client;
}

Json assertion_json(const GivenAssertion& given) {
  return Json{{"workloadTokenFile", given.workload_token_file},
              {"identityAssertion", given.identity_assertion},
              {"identityProvider", given.identity_provider},
              {"identityProviderClientId", given.identity_provider_client_id},
              {"identityProviderClientSecret", given.identity_provider_client_secret}};
}

GivenAssertion assertion_from(const Json& value) {
  GivenAssertion given;
  given.workload_token_file = value.value("workloadTokenFile", "");
  given.identity_assertion = value.value("identityAssertion", "");
  given.identity_provider = value.value("identityProvider", "");
  given.identity_provider_client_id = value.value("identityProviderClientId", "");
  given.identity_provider_client_secret = value.value("identityProviderClientSecret", "");
  return given;
}

Json entry_json(const ServerAuth& auth) {
  Json entry = Json::object();
  if (auth.grant) {
    const Grant& grant = *auth.grant;
    entry["grant"] = Json{{"serverUrl", grant.server_url},
                          {"resource", grant.resource},
                          {"issuer", grant.issuer},
                          {"tokenEndpoint", grant.token_endpoint},
                          {"kind", grant.kind},
                          {"client", client_json(grant.client)},
                          {"accessToken", grant.access_token},
                          {"refreshToken", grant.refresh_token},
                          {"scope", grant.scope},
                          {"expiresAtMs", grant.expires_at_ms},
                          {"tokenType", grant.token_type},
                          {"proofKey", grant.proof_key}};
  }
  if (auth.given_client) entry["givenClient"] = client_json(*auth.given_client);
  if (auth.given_assertion) entry["givenAssertion"] = assertion_json(*auth.given_assertion);
  entry["registrations"] = Json::array();
  for (const Client& client : auth.registrations) entry["registrations"].push_back(client_json(client));
  entry["asked"] = auth.asked;
  return entry;
}

void read_entry(ServerAuth& auth, const Json& entry) {
  if (!entry.is_object()) return;
  if (const Json* grant = json_member(&entry, "grant"); grant != nullptr && grant->is_object()) {
    Grant read;
    read.server_url = grant->value("serverUrl", "");
    read.resource = grant->value("resource", "");
    read.issuer = grant->value("issuer", "");
    read.token_endpoint = grant->value("tokenEndpoint", "");
    read.kind = grant->value("kind", "authorization_code");
    if (const Json* client = json_member(grant, "client"); client != nullptr && client->is_object()) {
      read.client = client_from(*client);
    }
    read.access_token = grant->value("accessToken", "");
    read.refresh_token = grant->value("refreshToken", "");
    read.scope = grant->value("scope", "");
    read.expires_at_ms = grant->value("expiresAtMs", std::int64_t{0});
    read.token_type = grant->value("tokenType", "Bearer");
    read.proof_key = grant->value("proofKey", "");
    if (!read.access_token.empty()) auth.grant = std::move(read);
  }
  if (const Json* given = json_member(&entry, "givenClient"); given != nullptr && given->is_object()) {
    auth.given_client = client_from(*given);
  }
  if (const Json* given = json_member(&entry, "givenAssertion"); given != nullptr && given->is_object()) {
    auth.given_assertion = assertion_from(*given);
  }
  if (const Json* list = json_member(&entry, "registrations"); list != nullptr && list->is_array()) {
    for (const Json& client : *list) {
      if (client.is_object()) auth.registrations.push_back(client_from(client));
    }
  }
  if (const Json* asked = json_member(&entry, "asked"); asked != nullptr && asked->is_array()) {
    for (const Json& scope : *asked) {
      if (scope.is_string()) auth.asked.insert(scope.get<std::string>());
    }
  }
}

// The server's entry, read from the credential file the first time. Called under the
// registry's lock.
ServerAuth& server_auth_locked(Registry& reg, const std::string& server_id) {
  ServerAuth& auth = reg.servers[server_id];
  if (auth.loaded || !reg.folder) return auth;
  auth.loaded = true;
  const auto file = platform::credentials::credential_file_in(*reg.folder);
  auto stored = file.read(credential_key(server_id));
  if (!stored || !*stored) return auth;
  if (auto parsed = parse_json(**stored)) read_entry(auth, *parsed);
  return auth;
}

// Writes the server's entry (or removes it when nothing is left). Under the lock.
Result<void> save_locked(Registry& reg, const std::string& server_id, const ServerAuth& auth) {
  if (!reg.folder) return {};
  const auto file = platform::credentials::credential_file_in(*reg.folder);
  if (!auth.grant && !auth.given_client && !auth.given_assertion && auth.registrations.empty()) {
    return file.remove(credential_key(server_id));
  }
  return file.write(credential_key(server_id), dump_compact(entry_json(auth)));
}

// ---- HTTP ----

using HttpReply = SignInReply;

// A JSON object fetched with GET; nothing for any other answer. An address the sign-in
// may not reach is an error: the sign-in stops there and says why.
Result<std::optional<Json>> get_json_object(const SignInReach& reach, const std::string& url) {
  HttpReply reply = sign_in_exchange(reach, "GET", url, {"Accept: application/json"}, nullptr);
  if (reply.refused) return fail(std::move(reply.error));
  if (!reply.error.empty() || reply.status != 200) return std::optional<Json>();
  auto parsed = parse_json(reply.body);
  if (!parsed || !parsed->is_object()) return std::optional<Json>();
  return std::optional<Json>(std::move(*parsed));
}

std::string member_text(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool lists(const Json& object, std::string_view key, std::string_view item) {
  const Json* list = json_member(&object, key);
  if (list == nullptr || !list->is_array()) return false;
  for (const Json& value : *list) {
    if (value.is_string() && value.get_ref<const std::string&>() == item) return true;
  }
  return false;
}

// The service's error answer, worded for the user: its code and description, cut.
std::string service_error(const HttpReply& reply) {
  if (!reply.error.empty()) return reply.error;
  if (auto parsed = parse_json(reply.body); parsed && parsed->is_object()) {
    const std::string code = member_text(*parsed, "error");
    const std::string description = member_text(*parsed, "error_description");
    if (!code.empty()) {
      return text_snippet(description.empty() ? code : code + ": " + description, 300);
    }
  }
  return fmt::format("HTTP {}", reply.status);
}

// ---- the service and the token ----

struct Service {
  std::string issuer;
  Json metadata = Json::object();
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string registration_endpoint;
};

struct Discovery {
  std::string resource;
  Json resource_metadata = Json::object();
  Service service;
};

// What a service at `issuer` says of itself, from the first well-known address that
// answers; nothing when none does. A description naming another issuer is refused.
Result<std::optional<Json>> described_service(const SignInReach& reach, const std::string& issuer) {
  if (auto checked = check_sign_in_address(reach, issuer); !checked) return fail(std::move(checked.error()));
  for (const std::string& url : authorization_server_metadata_urls(issuer)) {
    auto fetched = get_json_object(reach, url);
    if (!fetched) return fail(std::move(fetched.error()));
    std::optional<Json>& metadata = *fetched;
    if (!metadata) continue;
    // A description must be the one of the service that was asked for, byte for byte.
    if (member_text(*metadata, "issuer") != issuer) {
      return fail(fmt::format("the sign-in service at {} describes itself as another service ({}); sign-in stopped",
                              text_snippet(issuer, 120), text_snippet(member_text(*metadata, "issuer"), 120)));
    }
    return std::optional<Json>(std::move(*metadata));
  }
  return std::optional<Json>();
}

Result<Discovery> discover(const SignInReach& reach, const std::string& server_url,
                           const std::optional<BearerChallenge>& challenge) {
  Discovery found;
  std::vector<std::string> candidates;
  if (challenge && challenge->resource_metadata) candidates.push_back(*challenge->resource_metadata);
  for (std::string& url : protected_resource_metadata_urls(server_url)) candidates.push_back(std::move(url));
  std::optional<Json> described;
  for (const std::string& url : candidates) {
    auto fetched = get_json_object(reach, url);
    if (!fetched) return fail(std::move(fetched.error()));
    if ((described = std::move(*fetched))) break;
  }
  if (described) {
    found.resource = member_text(*described, "resource");
    if (found.resource.empty()) return fail("the MCP server's description names no resource; sign-in stopped");
    if (!resource_covers_server(found.resource, server_url)) {
      return fail(fmt::format("the MCP server's description speaks for another address ({}); sign-in stopped",
                              text_snippet(found.resource, 120)));
    }
    const Json* servers = json_member(&*described, "authorization_servers");
    if (servers == nullptr || !servers->is_array() || servers->empty() || !servers->front().is_string()) {
      return fail("the MCP server names no sign-in service");
    }
    found.service.issuer = servers->front().get<std::string>();
    found.resource_metadata = std::move(*described);
  } else {
    // Servers from before these descriptions: the service is the server's own origin.
    found.resource = server_url;
    found.service.issuer = split_http_url(server_url)->origin;
  }

  Service& service = found.service;
  auto metadata = described_service(reach, service.issuer);
  if (!metadata) return fail(std::move(metadata.error()));
  if (*metadata) service.metadata = std::move(**metadata);
  if (service.metadata.empty()) {
    if (described) return fail(fmt::format("the sign-in service {} does not describe itself", service.issuer));
    service.authorization_endpoint = service.issuer + "/authorize";
    service.token_endpoint = service.issuer + "/token";
    service.registration_endpoint = service.issuer + "/register";
  } else {
    service.authorization_endpoint = member_text(service.metadata, "authorization_endpoint");
    service.token_endpoint = member_text(service.metadata, "token_endpoint");
    service.registration_endpoint = member_text(service.metadata, "registration_endpoint");
  }
  // Every address the service names is checked before the first of them is used.
  for (const std::string* endpoint : {&service.authorization_endpoint, &service.token_endpoint}) {
    if (endpoint->empty()) continue;
    if (auto checked = check_sign_in_address(reach, *endpoint); !checked) return fail(std::move(checked.error()));
  }
  if (service.token_endpoint.empty()) return fail("the sign-in service names no token address");
  if (!service.registration_endpoint.empty()) {
    if (sign_in_url_refusal(reach, service.registration_endpoint)) {
      service.registration_endpoint.clear();
    } else if (auto checked = check_sign_in_address(reach, service.registration_endpoint); !checked) {
      return fail(std::move(checked.error()));
    }
  }
  return found;
}

// A JWT signed with the client's private key (ES256 for a P-256 key, RS256 for RSA),
// which identifies the client to the service `audience` for a few minutes.
Result<std::string> client_assertion(const Client& client, const std::string& audience) {
  const std::int64_t now = now_ms() / 1000;
  auto signed_text = sign_jwt(client.private_key, Json{{"typ", "JWT"}},
                              Json{{"aud", audience},
                                   {"exp", now + 300},
                                   {"iat", now},
                                   {"iss", client.client_id},
                                   {"jti", random_text()},
                                   {"sub", client.client_id}});
  if (!signed_text) return fail("the client's assertion could not be made: " + signed_text.error().message());
  return signed_text;
}

// The header and body fields that identify the client at the token address of the
// service `issuer`.
Result<void> add_client_auth(const Client& client, const std::string& issuer, std::vector<std::string>& headers,
                             std::vector<std::pair<std::string, std::string>>& fields) {
  if (client.auth_method == "private_key_jwt" && !client.private_key.empty()) {
    auto assertion = client_assertion(client, issuer);
    if (!assertion) return fail(std::move(assertion.error()));
    fields.emplace_back("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
    fields.emplace_back("client_assertion", std::move(*assertion));
    return {};
  }
  if (client.auth_method == "client_secret_basic" && !client.client_secret.empty()) {
    const std::string pair = http_utils::percent_encode_url_component(client.client_id) + ":" +
                             http_utils::percent_encode_url_component(client.client_secret);
    headers.push_back("Authorization: Basic " + encode_base64(pair));
    return {};
  }
  if (!client.client_id.empty()) fields.emplace_back("client_id", client.client_id);
  if (client.auth_method == "client_secret_post" && !client.client_secret.empty()) {
    fields.emplace_back("client_secret", client.client_secret);
  }
  return {};
}

// One request to a token address, identified as `client` to the service `issuer`; with
// `proof_key`, each try carries a fresh proof, and a service that asks for its nonce in
// the proof is asked once more with it (`nonce` keeps what it asked for). The answer's
// JSON object, or why there is none.
Result<Json> token_answer(const SignInReach& reach, const std::string& endpoint, const Client& client,
                          const std::string& issuer,
                          const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& proof_key, std::string& nonce) {
  HttpReply reply;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::string> headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
    std::vector<std::pair<std::string, std::string>> sent = fields;
    if (auto identified = add_client_auth(client, issuer, headers, sent); !identified) {
      return fail(std::move(identified.error()));
    }
    if (!proof_key.empty()) {
      auto proof = possession_proof(proof_key, "POST", endpoint, "", nonce);
      if (!proof) return fail("the proof for the token request could not be made: " + proof.error().message());
      headers.push_back("DPoP: " + *proof);
    }
    const std::string body = form_encode(sent);
    reply = sign_in_exchange(reach, "POST", endpoint, std::move(headers), &body);
    if (reply.refused) return fail(std::move(reply.error));
    const std::optional<std::string> asked =
        proof_key.empty() ? std::nullopt : header_value(reply.headers, "DPoP-Nonce");
    if (asked && !asked->empty()) {
      const bool fresh = *asked != nonce;
      nonce = *asked;
      auto parsed = parse_json(reply.body);
      const bool wants_nonce =
          reply.status == 400 && parsed && parsed->is_object() && member_text(*parsed, "error") == "use_dpop_nonce";
      if (wants_nonce && fresh && attempt == 0) continue;
    }
    break;
  }
  if (!reply.error.empty() || reply.status < 200 || reply.status > 299) {
    return fail("the sign-in service refused the token request: " + service_error(reply));
  }
  auto parsed = parse_json(reply.body);
  if (!parsed || !parsed->is_object() || member_text(*parsed, "access_token").empty()) {
    return fail("the sign-in service's answer carries no token");
  }
  return std::move(*parsed);
}

// One token request for the grant; the grant filled from its answer.
Result<void> request_token(Grant& grant, std::vector<std::pair<std::string, std::string>> fields) {
  auto answer = token_answer(sign_in_reach(grant.server_url), grant.token_endpoint, grant.client, grant.issuer,
                             fields, grant.proof_key, grant.token_nonce);
  if (!answer) return fail(std::move(answer.error()));
  const Json& parsed = *answer;
  const std::string type = member_text(parsed, "token_type");
  // A service that takes proofs may still hand out a plain bearer token.
  if (!grant.proof_key.empty() && equals_ignore_ascii_case(type, "DPoP")) {
    grant.token_type = "DPoP";
  } else if (type.empty() || equals_ignore_ascii_case(type, "Bearer")) {
    grant.token_type = "Bearer";
  } else {
    return fail(
        fmt::format("the sign-in service gave a {} token, which this program cannot use", text_snippet(type, 40)));
  }
  grant.access_token = member_text(parsed, "access_token");
  if (const std::string refresh = member_text(parsed, "refresh_token"); !refresh.empty()) {
    grant.refresh_token = refresh;
  }
  if (const std::string scope = member_text(parsed, "scope"); !scope.empty()) grant.scope = scope;
  grant.expires_at_ms = 0;
  if (const Json* expires = json_member(&parsed, "expires_in"); expires != nullptr && expires->is_number()) {
    grant.expires_at_ms = now_ms() + static_cast<std::int64_t>(expires->get<double>() * 1000);
  }
  return {};
}

// The token the workload's platform keeps in the file the user named, read afresh for
// each request (the platform renews it there).
Result<std::string> workload_token(const GivenAssertion& given) {
  auto text = platform::read_regular_file(given.workload_token_file, kMaxAssertionFileBytes);
  if (!text) {
    return fail(fmt::format("the workload identity token file {} cannot be read: {}", given.workload_token_file,
                            text.error()));
  }
  if (is_blank(*text)) {
    return fail(fmt::format("the workload identity token file {} holds no token", given.workload_token_file));
  }
  return std::string(trim_text(*text));
}

// The organisation's identity assertion traded at its identity provider for a grant
// meant for this server's sign-in service alone.
Result<std::string> authorization_grant_for(const Grant& grant, const GivenAssertion& given) {
  const SignInReach reach = sign_in_reach(grant.server_url);
  auto described = described_service(reach, given.identity_provider);
  if (!described) return fail(std::move(described.error()));
  const std::string endpoint = *described ? member_text(**described, "token_endpoint") : std::string();
  if (endpoint.empty()) return fail("your identity provider names no token address");
  if (auto checked = check_sign_in_address(reach, endpoint); !checked) {
    return fail("your identity provider's address: " + checked.error().message());
  }
  Client provider_client;
  provider_client.client_id = given.identity_provider_client_id;
  provider_client.client_secret = given.identity_provider_client_secret;
  provider_client.auth_method = provider_client.client_secret.empty() ? "none" : "client_secret_basic";
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", kTokenExchangeGrant},
      {"requested_token_type", kIdentityAssertionTokenType},
      {"subject_token", given.identity_assertion},
      {"subject_token_type", "urn:ietf:params:oauth:token-type:id_token"},
      {"audience", grant.issuer},
      {"resource", grant.resource}};
  if (!grant.scope.empty()) fields.emplace_back("scope", grant.scope);
  std::string no_nonce;
  auto answer = token_answer(reach, endpoint, provider_client, given.identity_provider, fields, "", no_nonce);
  if (!answer) return fail("your identity provider did not vouch for you to this server (" + answer.error().message() + ")");
  const std::string issued = member_text(*answer, "issued_token_type");
  if (!issued.empty() && issued != kIdentityAssertionTokenType) {
    return fail("your identity provider answered with another kind of token; sign-in stopped");
  }
  return member_text(*answer, "access_token");
}

// A token for the grants that need no browser: the client's own (client credentials),
// the workload's token, or the organisation's assertion traded at its identity provider.
Result<void> machine_token(Grant& grant, const GivenAssertion& given) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (grant.kind == "client_credentials") {
    fields = {{"grant_type", "client_credentials"}, {"resource", grant.resource}};
  } else {
    auto assertion =
        grant.kind == "workload_identity" ? workload_token(given) : authorization_grant_for(grant, given);
    if (!assertion) return fail(std::move(assertion.error()));
    fields = {{"grant_type", kJwtBearerGrant}, {"assertion", std::move(*assertion)}, {"resource", grant.resource}};
  }
  if (!grant.scope.empty()) fields.emplace_back("scope", grant.scope);
  return request_token(grant, std::move(fields));
}

// A new token for a grant the program may renew alone: with its refresh token, or by
// the grant's own inputs. Nothing to renew with: an error.
Result<void> renew(Grant& grant, const GivenAssertion& given) {
  if (renews_alone(grant.kind)) return machine_token(grant, given);
  if (grant.refresh_token.empty()) return fail("no refresh token");
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", grant.refresh_token}, {"resource", grant.resource}};
  return request_token(grant, std::move(fields));
}

// ---- the browser and the loopback answer ----

Result<void> open_in_browser(const std::string& url) {
  const char* command = std::getenv(kBrowserCommandVariable);
  if (command == nullptr || is_blank(command)) return platform::opener::open_with_default_application(url);
  platform::process::ProcessOptions options;
  for (std::string_view word : split_unicode_white_space(command)) options.argv.emplace_back(word);
  options.argv.push_back(url);
  auto outcome = platform::process::run_process(options);
  if (!outcome) return fail("could not open the browser: " + outcome.error().message());
  if (!outcome->status.success()) {
    return fail("the browser command failed: " + std::string(trim_text(outcome->stderr_text)));
  }
  return {};
}

// The sentences of the page the browser shows when it comes back to the program, in the
// UI's language: the user reads them in their browser, away from the program's window.
struct AnswerPageTexts {
  std::string_view lang;
  std::string_view received;
  std::string_view not_completed;
  std::string_view service_said;  // followed by the service's own reason
  std::string_view not_a_sign_in;
  std::string_view other_state;
};

constexpr AnswerPageTexts kEnglishAnswerPage{
    "en",
    "Vantor received your sign-in. You can close this tab and return to Vantor.",
    "The sign-in did not complete. You can close this tab and return to Vantor.",
    "The sign-in service said: ",
    "This address only takes the answer of a sign-in.",
    "This sign-in answer is not the one Vantor is waiting for."};

constexpr AnswerPageTexts kChineseAnswerPage{
    "zh-CN",
    "Vantor 已收到你的登录信息。你可以关闭此标签页，回到 Vantor。",
    "登录没有完成。你可以关闭此标签页，回到 Vantor。",
    "登录服务的说明：",
    "此地址只接收登录的回复。",
    "这不是 Vantor 正在等待的登录回复。"};

const AnswerPageTexts& answer_page_texts(std::string_view ui_language) {
  return ui_language == "en" ? kEnglishAnswerPage : kChineseAnswerPage;
}

class LoopbackListener {
 public:
  explicit LoopbackListener(std::string_view ui_language) : texts_(answer_page_texts(ui_language)) {}
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Listens on 127.0.0.1 at `port` (0: one the system picks).
  Result<void> listen_on(int port) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail("could not open a socket for the sign-in answer");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) {
      return fail("the address for the sign-in answer is taken");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    return {};
  }
  int port() const { return port_; }
  std::string redirect_uri() const { return fmt::format("http://127.0.0.1:{}/callback", port_); }

  // The query of the first request to /callback whose state is `state`; other requests
  // are answered and waited past.
  Result<std::string> wait_for_answer(const std::string& state, std::int64_t deadline_ms,
                                      const std::function<bool()>& given_up) {
    while (true) {
      if (base::process_stop_flag().stop_requested() || given_up()) return fail("the sign-in was stopped");
      if (monotonic_ms() >= deadline_ms) return fail("the browser did not come back with the sign-in in time");
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 200) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string query;
      const bool ours = read_request(client, state, query);
      ::close(client);
      if (ours) return query;
    }
  }

 private:
  // The page is built from escaped text only: what the service put in its answer is
  // shown as words, never as markup, and the page runs nothing.
  void respond(int client, int status, std::string_view sentence, std::string_view reason = {}) const {
    std::string body = "<p>" + workspace::escape_html(sentence) + "</p>";
    if (!reason.empty()) {
      body += "<p>" + workspace::escape_html(texts_.service_said) + workspace::escape_html(text_snippet(reason, 300)) +
              "</p>";
    }
    const std::string page = fmt::format(
        "<!doctype html><html lang=\"{}\"><meta charset=\"utf-8\"><title>Vantor</title>"
        "<body style=\"font-family:sans-serif;margin:3em\">{}</body></html>",
        texts_.lang, body);
    const std::string reply = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
        status, status == 200 ? "OK" : "Bad Request", page.size(), page);
    [[maybe_unused]] ssize_t written = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  bool read_request(int client, const std::string& state, std::string& query) const {
    std::string received;
    const std::int64_t until = monotonic_ms() + 10000;
    while (received.find("\r\n\r\n") == std::string::npos && received.size() < 16384 && monotonic_ms() < until) {
      pollfd entry{client, POLLIN, 0};
      if (::poll(&entry, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    const std::string_view line = std::string_view(received).substr(0, received.find("\r\n"));
    if (!line.starts_with("GET /callback")) {
      respond(client, 400, texts_.not_a_sign_in);
      return false;
    }
    const auto path_end = line.find(' ', 4);
    const std::string_view target = line.substr(4, path_end == std::string_view::npos ? line.npos : path_end - 4);
    const auto mark = target.find('?');
    const std::string_view text = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    if (query_value(text, "state") != state) {
      respond(client, 400, texts_.other_state);
      return false;
    }
    query = std::string(text);
    if (auto error = query_value(text, "error")) {
      const std::string description = query_value(text, "error_description").value_or("");
      respond(client, 200, texts_.not_completed, description.empty() ? *error : *error + ": " + description);
    } else {
      respond(client, 200, texts_.received);
    }
    return true;
  }

  const AnswerPageTexts& texts_;
  int fd_ = -1;
  int port_ = 0;
};

int port_of(const std::string& redirect_uri) {
  auto parts = split_http_url(redirect_uri);
  if (!parts) return 0;
  const auto colon = parts->origin.rfind(':');
  if (colon == std::string::npos || colon < 6) return 0;
  return static_cast<int>(parse_i64_decimal(std::string_view(parts->origin).substr(colon + 1)).value_or(0));
}

// This program registered with the service: the registration's client.
Result<Client> register_client(const SignInReach& reach, const Service& service, const std::string& redirect_uri,
                               bool refreshable) {
  const Json& metadata = service.metadata;
  std::string method = "none";
  if (json_member(&metadata, "token_endpoint_auth_methods_supported") != nullptr &&
      !lists(metadata, "token_endpoint_auth_methods_supported", "none")) {
    method = lists(metadata, "token_endpoint_auth_methods_supported", "client_secret_basic") ? "client_secret_basic"
                                                                                             : "client_secret_post";
  }
  Json grant_types = Json::array({"authorization_code"});
  if (refreshable) grant_types.push_back("refresh_token");
  const Json request = {{"client_name", "Vantor"},
                        {"redirect_uris", Json::array({redirect_uri})},
                        {"grant_types", grant_types},
                        {"response_types", Json::array({"code"})},
                        {"token_endpoint_auth_method", method},
                        {"application_type", "native"}};
  const std::string body = dump_compact(request);
  HttpReply reply = sign_in_exchange(reach, "POST", service.registration_endpoint,
                                     {"Content-Type: application/json", "Accept: application/json"}, &body);
  if (reply.refused) return fail(std::move(reply.error));
  if (!reply.error.empty() || reply.status < 200 || reply.status > 299) {
    return fail("the sign-in service refused to register this program: " + service_error(reply));
  }
  auto parsed = parse_json(reply.body);
  if (!parsed || !parsed->is_object() || member_text(*parsed, "client_id").empty()) {
    return fail("the sign-in service's registration answer carries no client id");
  }
  Client client;
  client.issuer = service.issuer;
  client.client_id = member_text(*parsed, "client_id");
  client.client_secret = member_text(*parsed, "client_secret");
  client.auth_method = member_text(*parsed, "token_endpoint_auth_method");
  if (client.auth_method.empty()) {
    client.auth_method = client.client_secret.empty() ? "none" : (method == "none" ? "client_secret_basic" : method);
  }
  client.redirect_uri = redirect_uri;
  return client;
}

// How a client the user gave identifies itself at the token address.
std::string given_client_method(const Json& metadata, const Client& client) {
  if (!client.private_key.empty()) return "private_key_jwt";
  if (client.client_secret.empty()) return "none";
  if (json_member(&metadata, "token_endpoint_auth_methods_supported") == nullptr ||
      lists(metadata, "token_endpoint_auth_methods_supported", "client_secret_basic")) {
    return "client_secret_basic";
  }
  return "client_secret_post";
}

std::string append_query(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + form_encode(fields);
}

// A request without a token, to learn what the server asks for.
Result<std::optional<BearerChallenge>> probe(const SignInReach& reach, const std::string& server_url) {
  const Json request = {{"id", 1}, {"jsonrpc", "2.0"}, {"method", "initialize"}, {"params", initialize_params()}};
  const std::string body = dump_compact(request);
  HttpReply reply = sign_in_exchange(reach, "POST", server_url,
                                     {"Content-Type: application/json", "Accept: application/json, text/event-stream"},
                                     &body);
  if (reply.refused) return fail(std::move(reply.error));
  if (reply.status != 401 && reply.status != 403) return std::optional<BearerChallenge>();
  return parse_bearer_challenge(reply.headers);
}

std::uint64_t next_attempt() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// The browser command runs on a thread of its own: a sign-in must not wait for a browser
// that stays open, and its failure must still end the wait.
struct OpenerOutcome {
  std::mutex mutex;
  std::optional<std::string> error;
};

std::shared_ptr<OpenerOutcome> open_beside(std::string page) {
  auto outcome = std::make_shared<OpenerOutcome>();
  std::thread([outcome, page = std::move(page)] {
    if (auto opened = open_in_browser(page); !opened) {
      std::lock_guard lock(outcome->mutex);
      outcome->error = opened.error().message();
    }
  }).detach();
  return outcome;
}

// Renews the server's stored grant (its refresh token, or the client credentials grant)
// for a caller that found `grant` stale; callers at the same time renew it once, the later
// ones taking the token the first got. False when it cannot be renewed or the user signed
// out meanwhile.
bool renew_stored(const McpServerRecord& record, Grant& grant) {
  if (!renews_alone(grant.kind) && grant.refresh_token.empty()) return false;
  static std::mutex renewing;
  std::lock_guard one_at_a_time(renewing);
  Registry& reg = registry();
  const auto current = [&]() -> ServerAuth* {
    ServerAuth& auth = server_auth_locked(reg, record.id);
    return auth.grant && auth.grant->server_url == grant.server_url ? &auth : nullptr;
  };
  GivenAssertion given;
  {
    std::lock_guard lock(reg.mutex);
    ServerAuth* auth = current();
    if (auth == nullptr) return false;
    if (auth->grant->access_token != grant.access_token) {
      grant = *auth->grant;
      return true;
    }
    given = auth->given_assertion.value_or(GivenAssertion{});
  }
  if (!renew(grant, given)) return false;
  std::lock_guard lock(reg.mutex);
  ServerAuth* auth = current();
  if (auth == nullptr) return false;
  auth->grant = grant;
  auth->sign_in_needed = false;
  (void)save_locked(reg, record.id, *auth);
  return true;
}

}  // namespace

void use_credential_folder(fs::path folder) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.folder = std::move(folder);
  reg.servers.clear();
}

std::vector<std::string> authorization_headers(const McpServerRecord& record, std::string_view method,
                                               std::string_view url) {
  Registry& reg = registry();
  std::optional<Grant> grant;
  std::string nonce;
  {
    std::lock_guard lock(reg.mutex);
    ServerAuth& auth = server_auth_locked(reg, record.id);
    if (auth.grant && auth.grant->server_url == server_url_of(record)) grant = auth.grant;
    nonce = auth.server_nonce;
  }
  if (!grant) {
    if (auto token = mcp_bearer_token_from_env(record)) return {"Authorization: Bearer " + *token};
    return {};
  }
  const bool expired = grant->expires_at_ms > 0 && now_ms() + kRenewMarginMs >= grant->expires_at_ms;
  if (expired) renew_stored(record, *grant);
  if (grant->token_type != "DPoP") return {"Authorization: Bearer " + grant->access_token};
  // A bound token goes with a proof of its own for this one request: a proof seen once
  // is worth nothing for another request or another address.
  std::vector<std::string> headers = {"Authorization: DPoP " + grant->access_token};
  if (auto proof = possession_proof(grant->proof_key, method, url, grant->access_token, nonce)) {
    headers.push_back("DPoP: " + *proof);
  }
  return headers;
}

namespace {

std::string sign_in_needed_text(const McpServerRecord& record) {
  return fmt::format("MCP server “{}” needs you to sign in: choose Sign in beside it in the MCP panel",
                     server_label(record));
}

std::string proof_refused(const McpServerRecord& record) {
  return fmt::format("MCP server “{}” keeps refusing this program's proof of its sign-in", server_label(record));
}

}  // namespace

Refusal after_refusal(const McpServerRecord& record, long status, std::string_view response_headers) {
  std::optional<BearerChallenge> challenge = parse_bearer_challenge(response_headers);
  const bool more_access = status == 403 && challenge && challenge->error == "insufficient_scope";
  if (status != 401 && !more_access) return {};
  const std::string url = server_url_of(record);
  Registry& reg = registry();
  std::optional<Grant> grant;
  {
    std::lock_guard lock(reg.mutex);
    ServerAuth& auth = server_auth_locked(reg, record.id);
    // A server that wants its own nonce in the proofs: the request goes once more with
    // it. The same nonce asked for again would only loop, so it ends the call instead.
    if (status == 401 && challenge && challenge->proof_error == "use_dpop_nonce" && auth.grant &&
        auth.grant->server_url == url && auth.grant->token_type == "DPoP") {
      const std::optional<std::string> nonce = header_value(response_headers, "DPoP-Nonce");
      if (nonce && !nonce->empty() && *nonce != auth.server_nonce) {
        auth.server_nonce = *nonce;
        return {true, {}};
      }
      return {false, proof_refused(record)};
    }
    if (challenge) {
      auth.challenge = challenge;
      auth.challenge_url = url;
    }
    if (auth.grant && auth.grant->server_url == url) grant = auth.grant;
    // A refusal that names no Bearer challenge, from a server never signed in to, is the
    // server's own matter: its words stand.
    if (!challenge && !grant) return {};
    if (more_access) {
      std::set<std::string> held = auth.asked;
      if (grant) held.merge(split_scopes(grant->scope));
      const std::set<std::string> wanted = split_scopes(challenge->scope.value_or(""));
      const bool asks_more = !std::includes(held.begin(), held.end(), wanted.begin(), wanted.end());
      if (!asks_more || auth.step_ups >= kMaxStepUps) {
        // Signing in for more access would not help; a sign-in the user starts anyway
        // begins afresh.
        auth.sign_in_needed = false;
        auth.challenge.reset();
        return {false, fmt::format("MCP server “{}” refused this even with the access it granted at sign-in ({})",
                                   server_label(record), text_snippet(challenge->scope.value_or(""), 120))};
      }
      if (!grant || !renews_alone(grant->kind)) {
        auth.sign_in_needed = true;
        return {false,
                fmt::format("MCP server “{}” needs more access for this ({}): sign in to it again in the MCP panel",
                            server_label(record), text_snippet(challenge->scope.value_or(""), 120))};
      }
      ++auth.step_ups;
      held.insert(wanted.begin(), wanted.end());
      grant->scope = join_scopes(held);
    }
  }
  // A token the program can renew alone is renewed; anything else needs the person.
  if (grant && renew_stored(record, *grant)) return {true, {}};
  {
    std::lock_guard lock(reg.mutex);
    server_auth_locked(reg, record.id).sign_in_needed = true;
  }
  return {false, sign_in_needed_text(record)};
}

std::string refused_again(const McpServerRecord& record, long status, std::string_view response_headers) {
  const std::optional<BearerChallenge> challenge = parse_bearer_challenge(response_headers);
  if (status != 401 || !challenge) return {};
  if (challenge->proof_error == "use_dpop_nonce") return proof_refused(record);
  // A token renewed a moment ago and refused at once: only a new sign-in by the person helps.
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  ServerAuth& auth = server_auth_locked(reg, record.id);
  if (!auth.grant || auth.grant->server_url != server_url_of(record)) return {};
  auth.sign_in_needed = true;
  return sign_in_needed_text(record);
}

Result<Json> sign_in(const McpServerRecord& record, const PreRegisteredClient& given,
                     const GivenAssertion& given_assertion, std::string_view ui_language) {
  const std::string url = server_url_of(record);
  if (record.transport != "streamable-http") return fail("sign-in is for MCP servers reached over streamable HTTP");
  if (!split_http_url(url)) return fail("缺少 MCP URL");
  const SignInReach reach = sign_in_reach(url);
  if (sign_in_url_refusal(reach, url)) {
    return fail(
        "this MCP server's address is not https: a token for it would travel unprotected, so it is not signed in to");
  }
  Registry& reg = registry();
  // A second sign-in for the same server ends the first one's wait.
  const std::uint64_t attempt = next_attempt();
  std::optional<BearerChallenge> challenge;
  std::set<std::string> asked;
  std::optional<Client> given_client;
  std::optional<GivenAssertion> assertion;
  std::vector<Client> registrations;
  bool step_up = false;
  {
    std::lock_guard lock(reg.mutex);
    ServerAuth& auth = server_auth_locked(reg, record.id);
    auth.attempt = attempt;
    if (!given.client_id.empty()) {
      Client entered;
      entered.client_id = std::string(trim_text(given.client_id));
      entered.client_secret = std::string(trim_text(given.client_secret));
      entered.private_key = given.private_key;
      auth.given_client = std::move(entered);
    }
    if (!given_assertion.workload_token_file.empty() || !given_assertion.identity_assertion.empty()) {
      GivenAssertion entered;
      entered.workload_token_file = std::string(trim_text(given_assertion.workload_token_file));
      entered.identity_assertion = std::string(trim_text(given_assertion.identity_assertion));
      entered.identity_provider = std::string(trim_text(given_assertion.identity_provider));
      entered.identity_provider_client_id = std::string(trim_text(given_assertion.identity_provider_client_id));
      entered.identity_provider_client_secret =
          std::string(trim_text(given_assertion.identity_provider_client_secret));
      auth.given_assertion = std::move(entered);
    }
    // What the last refusal asked for serves this one sign-in only: one that fails
    // leaves nothing of it for the next, which asks the server afresh.
    if (auth.challenge && auth.challenge_url == url) challenge = auth.challenge;
    auth.challenge.reset();
    asked = auth.asked;
    given_client = auth.given_client;
    assertion = auth.given_assertion;
    registrations = auth.registrations;
    step_up = challenge && challenge->error == "insufficient_scope";
  }
  if (!challenge) {
    auto probed = probe(reach, url);
    if (!probed) return fail(std::move(probed.error()));
    challenge = std::move(*probed);
  }

  auto found = discover(reach, url, challenge);
  if (!found) return fail(std::move(found.error()));
  const Service& service = found->service;
  const Json& metadata = service.metadata;

  Grant grant;
  grant.server_url = url;
  grant.resource = found->resource;
  grant.issuer = service.issuer;
  grant.token_endpoint = service.token_endpoint;
  // What earlier sign-ins asked of another service does not carry over to this one.
  {
    std::lock_guard lock(reg.mutex);
    ServerAuth& auth = server_auth_locked(reg, record.id);
    if (auth.grant && auth.grant->issuer != service.issuer) asked.clear();
  }
  const std::set<std::string> scopes = scopes_to_request(challenge ? challenge->scope : std::nullopt,
                                                         json_member(&found->resource_metadata, "scopes_supported"),
                                                         json_member(&metadata, "scopes_supported"), asked);
  grant.scope = join_scopes(scopes);
  // A service that binds tokens to a key gets a new key pair for this server: its tokens
  // are then worth nothing to whoever copies them without the key.
  if (lists(metadata, "dpop_signing_alg_values_supported", "ES256")) {
    auto key = new_proof_key();
    if (!key) return fail(std::move(key.error()));
    grant.proof_key = std::move(*key);
  }

  const bool grant_types_told = json_member(&metadata, "grant_types_supported") != nullptr;
  const bool machine_grant = grant_types_told && !lists(metadata, "grant_types_supported", "authorization_code") &&
                             lists(metadata, "grant_types_supported", "client_credentials");
  const bool assertions_only = grant_types_told && !lists(metadata, "grant_types_supported", "authorization_code") &&
                               lists(metadata, "grant_types_supported", kJwtBearerGrant);
  const bool given_fits = given_client && !given_client->client_id.empty() &&
                          (given_client->issuer.empty() || given_client->issuer == service.issuer);
  if (assertion) {
    // The user gave what stands for them or their workload: it is traded for the token,
    // no browser involved.
    if (grant_types_told && !lists(metadata, "grant_types_supported", kJwtBearerGrant)) {
      return fail("this MCP server's sign-in service takes no identity assertion: sign in to it without one");
    }
    grant.kind = assertion->workload_token_file.empty() ? "identity_assertion" : "workload_identity";
    if (grant.kind == "identity_assertion" && !split_http_url(assertion->identity_provider)) {
      return fail("name your organisation's identity provider (its issuer address) to sign in with its assertion");
    }
    if (given_fits) {
      grant.client = *given_client;
      grant.client.auth_method = given_client_method(metadata, grant.client);
    }
    if (auto got = machine_token(grant, *assertion); !got) return fail(std::move(got.error()));
  } else if (assertions_only) {
    return fail(
        "this MCP server signs in with an identity from your organisation or your workload: give its identity "
        "assertion or the workload's token file to sign in");
  } else if (machine_grant) {
    if (!given_fits || (given_client->client_secret.empty() && given_client->private_key.empty())) {
      return fail(
          "this MCP server signs programs in with a client ID and secret from its owner: enter them to sign in");
    }
    grant.kind = "client_credentials";
    grant.client = *given_client;
    grant.client.auth_method = given_client_method(metadata, grant.client);
    if (auto got = machine_token(grant, {}); !got) return fail(std::move(got.error()));
  } else {
    if (json_member(&metadata, "code_challenge_methods_supported") != nullptr &&
        !lists(metadata, "code_challenge_methods_supported", "S256")) {
      return fail("the sign-in service does not support PKCE (S256); sign-in stopped");
    }
    if (service.authorization_endpoint.empty()) return fail("the sign-in service names no sign-in page");
    grant.kind = "authorization_code";
    const bool refreshable = lists(metadata, "grant_types_supported", "refresh_token") ||
                             json_member(&metadata, "grant_types_supported") == nullptr;
    // The client: the one the user gave, else this program's metadata document where the
    // service takes one, else an earlier registration with this service, else a new one.
    std::optional<Client> client;
    bool registered_now = false;
    if (given_fits) {
      client = *given_client;
      client->auth_method = given_client_method(metadata, *client);
    } else if (const char* document = std::getenv(kClientMetadataUrlVariable);
               document != nullptr && metadata.value("client_id_metadata_document_supported", false) &&
               std::string_view(document).starts_with("https://")) {
      client.emplace();
      client->issuer = service.issuer;
      client->client_id = document;
      client->auth_method = "none";
    } else {
      for (const Client& registration : registrations) {
        if (registration.issuer == service.issuer) client = registration;
      }
    }
    LoopbackListener listener(ui_language);
    const int wanted_port = client ? port_of(client->redirect_uri) : 0;
    if (wanted_port == 0 || !listener.listen_on(wanted_port)) {
      if (auto opened = listener.listen_on(0); !opened) return fail(std::move(opened.error()));
      // A registration names its answer address, port and all: a new port is a new one.
      if (client && !client->redirect_uri.empty()) client.reset();
    }
    if (!client) {
      if (service.registration_endpoint.empty()) {
        return fail(
            "the sign-in service does not let this program register itself: enter the client ID the server's "
            "owner gave you");
      }
      auto registered = register_client(reach, service, listener.redirect_uri(), refreshable);
      if (!registered) return fail(std::move(registered.error()));
      client = std::move(*registered);
      registered_now = true;
    }
    grant.client = *client;

    const std::string state = random_text();
    const std::string verifier = random_text();
    std::vector<std::pair<std::string, std::string>> query = {{"response_type", "code"},
                                                              {"client_id", client->client_id},
                                                              {"redirect_uri", listener.redirect_uri()},
                                                              {"state", state},
                                                              {"code_challenge", s256(verifier)},
                                                              {"code_challenge_method", "S256"},
                                                              {"resource", grant.resource}};
    if (!grant.scope.empty()) query.emplace_back("scope", grant.scope);
    const std::string page = append_query(service.authorization_endpoint, query);
    if (registered_now) {
      std::lock_guard lock(reg.mutex);
      ServerAuth& auth = server_auth_locked(reg, record.id);
      std::erase_if(auth.registrations, [&](const Client& old) { return old.issuer == service.issuer; });
      auth.registrations.push_back(*client);
      (void)save_locked(reg, record.id, auth);
    }
    // The browser runs beside the wait: its page comes back to the listener.
    const std::shared_ptr<OpenerOutcome> opener = open_beside(page);
    std::optional<std::string> opener_error;
    auto answer = listener.wait_for_answer(state, monotonic_ms() + kSignInWaitMs, [&] {
      {
        std::lock_guard lock(opener->mutex);
        opener_error = opener->error;
      }
      std::lock_guard lock(reg.mutex);
      return opener_error.has_value() || server_auth_locked(reg, record.id).attempt != attempt;
    });
    if (!answer) return fail(opener_error.value_or(answer.error().message()));
    if (auto error = query_value(*answer, "error")) {
      const std::string description = query_value(*answer, "error_description").value_or("");
      return fail("the sign-in service did not sign you in: " +
                  text_snippet(description.empty() ? *error : *error + ": " + description, 300));
    }
    // The answer must come from the service that was asked: its issuer, byte for byte.
    const std::optional<std::string> iss = query_value(*answer, "iss");
    if (iss ? *iss != service.issuer : metadata.value("authorization_response_iss_parameter_supported", false)) {
      return fail("the sign-in answer did not come from the sign-in service that was asked; sign-in stopped");
    }
    const std::optional<std::string> code = query_value(*answer, "code");
    if (!code || code->empty()) return fail("the sign-in answer carries no code");
    std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "authorization_code"},
                                                               {"code", *code},
                                                               {"redirect_uri", listener.redirect_uri()},
                                                               {"code_verifier", verifier},
                                                               {"resource", grant.resource}};
    if (auto got = request_token(grant, std::move(fields)); !got) return fail(std::move(got.error()));
  }

  {
    std::lock_guard lock(reg.mutex);
    ServerAuth& auth = server_auth_locked(reg, record.id);
    // A sign-out or another sign-in while this one finished wins over it.
    if (auth.attempt != attempt) return fail("the sign-in was stopped");
    // The sign-in takes effect only once the credential file holds it: one that cannot
    // be kept (a full disk) leaves the server as signed out as the next start finds it.
    ServerAuth signed_in = auth;
    signed_in.grant = grant;
    // A client the user gave belongs, from its first sign-in on, to that service alone.
    if (signed_in.given_client && signed_in.given_client->issuer.empty() &&
        signed_in.given_client->client_id == grant.client.client_id) {
      signed_in.given_client->issuer = grant.issuer;
    }
    signed_in.asked = scopes;
    signed_in.sign_in_needed = false;
    signed_in.challenge.reset();
    signed_in.step_ups = step_up ? signed_in.step_ups + 1 : 0;
    if (auto saved = save_locked(reg, record.id, signed_in); !saved) {
      return fail("signed in, but the token could not be kept: " + saved.error().message());
    }
    auth = std::move(signed_in);
  }
  return Json{{"signedIn", true}, {"issuer", grant.issuer}, {"scopes", grant.scope}};
}

Result<void> sign_out(const std::string& server_id) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  // The token leaves the credential file first: a sign-out that cannot be written (a
  // full disk) keeps the sign-in the next start would find anyway.
  if (reg.folder) {
    if (auto removed = platform::credentials::credential_file_in(*reg.folder).remove(credential_key(server_id));
        !removed) {
      return removed;
    }
  }
  ServerAuth& auth = server_auth_locked(reg, server_id);
  auth = ServerAuth{};
  auth.loaded = true;
  auth.attempt = next_attempt();
  return {};
}

Json sign_in_status(const McpServerRecord& record) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  ServerAuth& auth = server_auth_locked(reg, record.id);
  const bool signed_in = auth.grant && auth.grant->server_url == server_url_of(record);
  return Json{{"signedIn", signed_in},
              {"signInNeeded", auth.sign_in_needed},
              {"issuer", signed_in ? auth.grant->issuer : ""},
              {"scopes", signed_in ? auth.grant->scope : ""},
              {"grant", signed_in ? auth.grant->kind : ""},
              {"keyBound", signed_in && auth.grant->token_type == "DPoP"}};
}

}  // namespace vantor::mcp::oauth
