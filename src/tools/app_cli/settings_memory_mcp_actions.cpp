/*
 * Answers the workflow tool's "settings", "memory" and "mcp" commands: a handler takes the first
 * word as the verb, gives the help response when there are no words, and fails on a verb it does
 * not know. Most verbs shape a payload and hand it to a channel through `call_channel`. Settings
 * are masked on the way out, and a write is compared with both the stored and the masked form on
 * the way in. A server the model adds or saves becomes a proposal, then a checked record, then a
 * disabled entry in the store with a review docket; session sync and the docket event follow only
 * once that store change has succeeded.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/server_config.h"
#include "memory/payload.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "record_io/request.h"
#include "runtime/collab_runtime.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"
#include "tools/app_cli/settings_memory_mcp_actions.h"

namespace vantor::tools::app_cli {

namespace {

using runtime_records::McpServerRecord;

// Used by "mcp oauth-status" alone, where it replaces whatever error the store read gave; the
// other store reads here pass their own error on.
constexpr std::string_view kStoreLockPoisonedText = "状态锁已损坏";

// ---- settings ----------------------------------------------------------------------

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Keys that point a stored credential at a server: writing them from the tool would send
// the user's key to an address the model chose.
bool is_keyed_endpoint_key(std::string_view key) {
  // The tails include the underscore, so "api_endpoint" matches by its tail while a bare
  // "endpoint" needs the equality test. The two JSON settings are matched whole: each holds a
  // single value, so changing one server inside it counts as writing the key.
  return ends_with(key, "_endpoint") || ends_with(key, "_base_url") || key == "endpoint" || key == "base_url" ||
         key == "ai_sources_json" || key == "mcp_servers_json";
}

// Replaces every env value of the server records in the stored "mcp_servers_json" text;
// a text that does not read as JSON is withheld whole.
Json masked_mcp_servers_json(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::string(kSettingsMaskText);
  // Names of variables stay readable and only their values are replaced, whatever their type:
  // {"env":{"TOKEN":"abc"}} keeps "TOKEN" and loses "abc". A server without an env object is left
  // as it is.
  const auto mask_env = [](Json& server) {
    if (!server.is_object()) return;
    auto env = server.find("env");
    if (env == server.end() || !env->is_object()) return;
    for (auto& entry : env->items()) entry.value() = std::string(kSettingsMaskText);
  };
  // Three shapes are read: a list of servers, an object whose "mcpServers" maps names to servers,
  // and any other object, taken as one server. A plain value such as 5 has no env and passes
  // through.
  if (parsed->is_array()) {
    for (Json& server : *parsed) mask_env(server);
  } else if (parsed->is_object()) {
    if (auto servers = parsed->find("mcpServers"); servers != parsed->end() && servers->is_object()) {
      for (auto& entry : servers->items()) mask_env(entry.value());
    } else {
      mask_env(*parsed);
    }
  }
  // Dumped back to text because the setting is a string that holds JSON. Spacing and key order may
  // differ from the stored text even when nothing was masked, which is why "set" also compares a
  // value with this shown form.
  return parsed->dump();
}

// Expects the settings unmasked. Endpoint, source id and model name are copied, null when missing,
// while the keys are reported only as yes or no; a key made of blanks counts as not set.
Json settings_summary(const Json& settings) {
  const auto copy_or_null = [&](std::string_view key) { return payload_field(settings, key).value_or(Json(nullptr)); };
  const auto non_blank = [&](std::string_view key) {
    const auto value = payload_field(settings, key);
    return value && value->is_string() && !is_blank(value->get_ref<const std::string&>());
  };
  const auto mcp = payload_field(settings, "mcp_servers_json");
  // The test is on the text and not on parsed JSON: a blank text or exactly "[]" means that no
  // servers are configured.
  const bool has_mcp = mcp && mcp->is_string() && mcp->get_ref<const std::string&>() != "[]" &&
                       !is_blank(mcp->get_ref<const std::string&>());
  return Json{{"apiEndpoint", copy_or_null("api_endpoint")},
              {"defaultAiSourceId", copy_or_null("default_ai_source_id")},
              {"hasApiKey", non_blank("api_key")},
              {"hasEmbeddingKey", non_blank("embedding_key")},
              {"hasMcpConfig", has_mcp},
              {"modelName", copy_or_null("model_name")}};
}

// ---- memory ------------------------------------------------------------------------

void lay_options_over(Json& target, const CliArgs& args) {
  // An option replaces a target member of the same name, and the others are added. The target has
  // to be an object already, since members are set by name.
  if (!args.options.is_object()) return;
  for (const auto& [name, value] : args.options.items()) target[name] = value;
}

// ---- mcp ---------------------------------------------------------------------------

// The fields the "mcp" verbs take from the model's payload, one set for the namespace:
// the server named (serverId, else id, else name), an inline server record (refused
// for use, read for a save), a new server's fields, and a call's method and params.
// Texts are trimmed; a blank one counts as none.
struct McpInput {
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> name;
  // Kept as a raw object here; `handle_mcp` reads it as an `McpServerRecord` only for the verbs
  // that need it.
  std::optional<record_io::JsonObject> server;
  std::optional<Json> servers;
  std::optional<std::string> url;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  // Values may still be of any JSON type at this point; `mcp_env_values` turns them into texts or
  // refuses them.
  std::optional<record_io::JsonObject> env;
  std::optional<std::string> transport;
  std::optional<std::string> bearer_token_env_var;
  std::optional<bool> enabled;
  // Used by "call" only when the command line gives no method option.
  std::optional<std::string> method;
  std::optional<record_io::JsonObject> params;
  std::optional<std::string> session_id;
};

// A server the model adds or saves, before it is checked and stored disabled.
struct McpServerProposal {
  // Either id can stand in for a missing name, and this one is tried before `id`, both as the name
  // and as the record's id.
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> command;
  std::optional<std::string> transport;
  std::optional<std::string> cwd;
  // Absent and empty differ: only an absent list lets "add" take the arguments from the command
  // line's words.
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
};

// The environment of a stdio server: every value a text.
Result<std::map<std::string, std::string>> mcp_env_values(const Json& env) {
  std::map<std::string, std::string> values;
  for (const auto& [key, entry] : env.items()) {
    // The first value that is not a text ends the reading and no values are returned. The error
    // names the variable: {"PORT":8080} fails at "env.PORT", while {"PORT":"8080"} is taken.
    if (!entry.is_string()) return fail(record_io::request_wrong_type("env." + key, "文本"));
    values[key] = entry.get<std::string>();
  }
  return values;
}

// Answered by `server_reference` when the payload has neither serverId nor id and its inline
// record reads well; a record that does not read fails earlier with the reader's error.
constexpr std::string_view kInlineServerRefused =
    "the workflow tool does not start MCP servers given inline; ask the user to add the server in the app, or name "
    "a saved server by serverId";
// The answer to a "save" without a "server" object, whether or not "servers" was given.
constexpr std::string_view kServerListReplaceRefused =
    "the workflow tool cannot replace the saved MCP server list; save one server at a time";
// Stored in each docket raised here and matched again by `is_pending_proposal` and by the search
// for a docket to reuse. With another text, dockets already stored would no longer be recognised
// as pending.
constexpr std::string_view kMcpDocketKind = "mcp_server_review";

// The placeholder takes the stored server's name, which can differ from the proposed one when the
// two matched by id.
constexpr std::string_view kUserServerKept =
    "MCP server `{}` is one the user saved; the agent cannot change it. Propose a new server under another name, "
    "or ask the user to change this one in the MCP settings";

// A server the agent proposed that the user has not yet reviewed: saved disabled, with
// its review docket still pending.
bool is_pending_proposal(const store::AppStore& store, const McpServerRecord& server) {
  // An enabled server does not count as a proposal, even while a docket for it is still pending. A
  // disabled one counts only if a pending docket carries its id, so a server that the user saved
  // and switched off does not count either.
  if (server.enabled) return false;
  return std::ranges::any_of(store.review_dockets, [&](const auto& docket) {
    return docket.source_kind == kMcpDocketKind && docket.source_id == server.id && docket.status == "pending";
  });
}

bool is_http_url(std::string_view url) {
  const std::string lowered = ascii_lower(trim_text(url));
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (lowered.starts_with(scheme) && lowered.size() > scheme.size() && lowered[scheme.size()] != '/') return true;
  }
  return false;
}

// The record of a server the model proposes, always disabled: what it would start or
// reach is shown to the user, who enables it in the app. The model's approval settings
// ("oauth") are not taken, so an enabled server keeps the app's tool-approval defaults.
Result<McpServerRecord> proposed_server_record(const McpServerProposal& proposal, std::string_view verb) {
  const auto text = [](const std::optional<std::string>& value) { return normalize_optional_string(value); };
  // The name falls back to serverId and then to id, so a proposal that gives only the id "files"
  // is also named "files". The check of valid names below covers a borrowed name too.
  auto name = text(proposal.name);
  if (!name) name = text(proposal.server_id);
  if (!name) name = text(proposal.id);
  if (!name) return fail("mcp " + std::string(verb) + " requires name");
  if (!mcp::is_valid_mcp_server_name(*name)) return fail(std::string(mcp::kInvalidMcpServerName));
  auto url = text(proposal.url);
  auto command = text(proposal.command);
  // Exactly one of the two must be left after trimming. A blank url beside the command "npx"
  // counts as none, so that proposal is a command server.
  if (url && command) return fail("mcp " + std::string(verb) + " accepts either url or command, not both");
  if (!url && !command) return fail("mcp " + std::string(verb) + " requires either url or command");
  McpServerRecord record;
  record.name = *name;
  // The id is found separately from the name: serverId, then id, then "mcp-" and a slug of the
  // name. With serverId "a1" and name "files" the record gets id "a1"; with the name alone the id
  // is built from it.
  auto id = text(proposal.server_id);
  if (!id) id = text(proposal.id);
  record.id = id.value_or("mcp-" + helpers::slug_from_relative_path(*name));
  record.enabled = false;
  const auto transport = text(proposal.transport);
  if (url) {
    if (!is_http_url(*url)) return fail("MCP server url must be an http:// or https:// address");
    // A missing transport gets the default of its kind, "streamable-http" for an url and "stdio"
    // for a command. A given one is compared exactly, so "SSE" is refused where "sse" passes.
    record.transport = transport.value_or("streamable-http");
    if (record.transport != "sse" && record.transport != "streamable-http") {
      return fail("url MCP servers must use streamable-http or sse transport");
    }
    record.url = std::move(url);
  } else {
    record.transport = transport.value_or("stdio");
    if (record.transport != "stdio") return fail("command MCP servers must use stdio transport");
    record.command = std::move(command);
  }
  record.args = proposal.args;
  record.env = proposal.env;
  record.cwd = text(proposal.cwd);
  return record;
}

// Turns a record read for "save" back into a proposal, so that it meets the same checks as one
// from "add". The record's `enabled` and `oauth` have no place in a proposal and are dropped on
// this way. `id` stays unset, which is enough because serverId is read first.
McpServerProposal proposal_of(const McpServerRecord& record) {
  return McpServerProposal{.server_id = record.id,
                           .name = record.name,
                           .url = record.url,
                           .command = record.command,
                           .transport = record.transport,
                           .cwd = record.cwd,
                           .args = record.args,
                           .env = record.env};
}

// Text for the user to read, not to run: arguments are joined by single spaces without quoting.
// Command "npx" with arguments "-y" and "pkg" and the directory "/w" gives "the program `npx -y
// pkg` in /w".
std::string server_description(const McpServerRecord& record) {
  if (record.url) return "the address " + *record.url;
  std::string line = record.command.value_or("");
  for (const std::string& arg : record.args.value_or(std::vector<std::string>{})) line += " " + arg;
  return "the program `" + line + "`" + (record.cwd ? " in " + *record.cwd : std::string());
}

// Builds the request as JSON, which `read_review_docket_request` reads later. The record's id
// stands in it twice, as sourceId and as proposedAction.serverId, and `save_disabled_with_docket`
// must set both again when the stored server's id takes over. Session and call ids are added only
// when the executor has them.
Json docket_request(const AppCliExecutor& executor, const McpServerRecord& record, std::string_view why) {
  Json proposed = {{"channel", "mcp:enable"}, {"kind", "mcp_server_enable"}, {"serverId", record.id}};
  if (executor.session_id) proposed["chatSessionId"] = std::string(*executor.session_id);
  if (executor.call_id) proposed["callId"] = std::string(*executor.call_id);
  return Json{{"body", "The agent " + std::string(why) + " MCP server \"" + record.name + "\", which runs " +
                           server_description(record) +
                           ". It stays disabled until you enable it in the MCP settings; enable it only if you "
                           "trust it."},
              {"decisionType", "approve_reject"},
              {"priority", "high"},
              {"proposedAction", std::move(proposed)},
              {"riskLevel", "high"},
              {"sourceId", record.id},
              {"sourceKind", std::string(kMcpDocketKind)},
              {"summary", "MCP server " + record.name + " waits for your review"},
              {"title", "Review an MCP server the agent proposes"}};
}

// Saves the record disabled when `save` (replacing a saved server of the same id or
// name, whose session is closed by the sync) and raises the review docket in the same
// store change; a request to enable a stored server whose docket is still pending is
// answered with that docket instead of a second one.
Result<Json> save_disabled_with_docket(const AppCliExecutor& executor, McpServerRecord record, std::string_view why,
                                       bool save) {
  const Json request = docket_request(executor, record, why);
  // These three are filled inside the store change and used after it, so that the session sync and
  // the event run outside the store access.
  bool created = false;
  std::vector<McpServerRecord> servers;
  std::string mode = "add";
  auto docket = persistence::with_store_mut(executor.state, [&](store::AppStore& store) -> Result<Json> {
    const auto same = [&](const McpServerRecord& stored) {
      return stored.id == record.id || stored.name == record.name;
    };
    if (save) {
      if (auto existing = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(), same);
          existing != store.mcp_servers.end()) {
        // Only the agent's own proposal, still waiting for the user, may be replaced: a
        // server the user saved keeps its command, secrets and switch.
        if (!is_pending_proposal(store, *existing)) {
          return fail(fmt::format(kUserServerKept, existing->name));
        }
        // A replaced proposal keeps its stored id, so that references to that id still find the
        // server. A proposal with id "mcp-files" and name "files" that meets a stored "files" with
        // id "a1" is saved as "a1".
        record.id = existing->id;
        mode = "update";
      }
      std::erase_if(store.mcp_servers, same);
      store.mcp_servers.push_back(record);
      // Copied while the store is held, so the sync gets the list exactly as this change left it.
      servers = store.mcp_servers;
    } else {
      // Nothing is written to the server list in this mode; the record is one already stored and
      // serves only to describe the request.
      mode = "review";
    }
    // A changed record gets a docket of its own, so the user always reads what is stored.
    for (const auto& existing : store.review_dockets) {
      // Only a request to enable reuses a docket. `created` stays false on this path, so no event
      // is sent for a docket that was already there.
      if (!save && existing.source_kind == kMcpDocketKind && existing.source_id == record.id &&
          existing.status == "pending") {
        return write_record_value(existing);
      }
    }
    Json adjusted = request;
    // The request was built before the store was read, and the record may have taken over a stored
    // id since then. Without this the docket would point at an id that no server has, and
    // `is_pending_proposal` would not find it.
    adjusted["sourceId"] = record.id;
    adjusted["proposedAction"]["serverId"] = record.id;
    auto docket_request = runtime::collab_runtime::read_review_docket_request(adjusted);
    if (!docket_request) return fail(std::move(docket_request.error()));
    auto made = runtime::collab_runtime::create_review_docket(store, *docket_request);
    if (!made) return fail(std::move(made.error()));
    created = true;
    return write_record_value(*made);
  });
  // A failed change returns here, before sessions are synced or an event is sent.
  if (!docket) return docket;
  // Needed only after a save, since a review request leaves the server list unchanged and
  // `servers` empty; syncing then would hand over an empty list.
  if (save) mcp::manager(executor.state).sync_servers(servers);
  if (created) executor.app.emit("runtime:review-docket-changed", *docket);
  // `record` was changed in place by the store change, so the reply shows the id under which the
  // server is stored. The mode is "add" for a new server, "update" for a replaced proposal and
  // "review" for a request to enable.
  return Json{{"approvalId", docket->value("id", "")},
              {"docket", *docket},
              {"message",
               "The server is saved disabled and waits for the user's review in the app. Tell the user what it runs; "
               "it can be used once the user enables it."},
              {"mode", mode},
              {"server", record_io::to_value(record)},
              {"status", "pending"},
              {"success", true}};
}

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

// Ties the payload's keys to the members. All of them are optional here; `handle_mcp` decides verb
// by verb what must be present.
VANTOR_RECORD(tools::app_cli::McpInput, "McpActionInput",
    optional("serverId", &R::server_id), optional("id", &R::id), optional("name", &R::name),
    optional("server", &R::server), optional("servers", &R::servers), optional("url", &R::url),
    optional("command", &R::command), optional("args", &R::args), optional("cwd", &R::cwd),
    optional("env", &R::env), optional("transport", &R::transport),
    optional("bearerTokenEnvVar", &R::bearer_token_env_var), optional("enabled", &R::enabled),
    optional("method", &R::method), optional("params", &R::params), optional("sessionId", &R::session_id));

}  // namespace vantor

namespace vantor::tools::app_cli {

// ---- settings ----------------------------------------------------------------------

bool is_withheld_settings_key(std::string_view key) {
  // Decides by the key's name alone: "api_key" and "embedding_key" match by their tail, while
  // "password" and "cookie" match anywhere in the key. "mcp_servers_json" is not among them
  // because its text is masked from the inside, which leaves the servers readable.
  return ends_with(key, "_key") || key.starts_with("vantor_auth_") || key == "ai_sources_json" ||
         ends_with(key, "_token") || ends_with(key, "_secret") || contains(key, "password") || contains(key, "cookie");
}

// Wider than the test for reading: "api_endpoint" is shown by "get" but cannot be changed by
// "set", while "api_key" is neither shown nor changed.
bool is_refused_settings_write_key(std::string_view key) {
  return is_withheld_settings_key(key) || is_keyed_endpoint_key(key);
}

// Works on its own copy and returns it, so "set" can keep the stored settings beside the masked
// ones and compare with both.
Json settings_with_credentials_withheld(Json settings) {
  if (!settings.is_object()) return settings;
  for (auto& entry : settings.items()) {
    Json& value = entry.value();
    // Credentials kept as structured values are withheld as well.
    const bool structured = (value.is_object() || value.is_array()) && !value.empty();
    if (structured && is_withheld_settings_key(entry.key())) value = std::string(kSettingsMaskText);
    // Empty texts stay empty, which lets the model tell a key that is not set from one that is
    // withheld. Numbers, booleans, nulls and empty lists or objects pass through as well.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) continue;
    if (is_withheld_settings_key(entry.key())) {
      value = std::string(kSettingsMaskText);
    } else if (entry.key() == "mcp_servers_json") {
      value = masked_mcp_servers_json(value.get<std::string>());
    }
  }
  return settings;
}

Result<Json> AppCliExecutor::handle_settings(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("settings");
  const std::string& verb = words.front();
  if (verb == "get") {
    auto settings = call_channel("db:get-settings", Json::object());
    if (!settings) return settings;
    return settings_with_credentials_withheld(std::move(*settings));
  }
  if (verb == "set") {
    Json update = payload;
    if (update.is_object()) {
      std::vector<std::string> refused;
      for (auto it = update.begin(); it != update.end();) {
        // The mask under any key stands for a value the model was not shown, so it is dropped
        // instead of being saved over the real one. `erase` returns the next position, so this
        // branch must not advance the iterator itself.
        if (it->is_string() && it->get_ref<const std::string&>() == kSettingsMaskText) {
          it = update.erase(it);
          continue;
        }
        if (is_refused_settings_write_key(it.key())) refused.push_back(it.key());
        ++it;
      }
      if (!refused.empty()) {
        // Settings read with "get" and written back whole carry these keys unchanged
        // (or as "get" showed them): those are left out, any other value is refused.
        auto current = call_channel("db:get-settings", Json::object());
        if (!current) return current;
        // Both forms are needed. A stored "mcp_servers_json" with the env value "abc" is shown
        // with the mask in its place, so the text that comes back equals the shown form and not
        // the stored one.
        const Json shown = settings_with_credentials_withheld(*current);
        std::string list;
        for (const std::string& key : refused) {
          const Json& value = update.at(key);
          const bool unchanged = (current->is_object() && current->contains(key) && current->at(key) == value) ||
                                 (shown.is_object() && shown.contains(key) && shown.at(key) == value);
          if (unchanged) {
            // Left out rather than sent on, because the shown form may hold masks inside its text,
            // and saving it would replace the stored env values with them.
            update.erase(key);
          } else {
            list += (list.empty() ? "" : ", ") + key;
          }
        }
        // One changed key stops the whole write: model_name together with a new api_key saves
        // neither. The keys are gathered first, so the error names all of them at once.
        if (!list.empty()) {
          return fail("settings set cannot change credentials or the addresses they are sent to (" + list +
                      "); ask the user to change them in the app's settings");
        }
      }
    }
    // May be an empty object by now, when every key was dropped; the channel is called all the
    // same.
    return call_channel("db:save-settings", std::move(update));
  }
  if (verb == "summary") {
    auto settings = call_channel("db:get-settings", Json::object());
    if (!settings) return settings;
    // Takes the settings as stored and not masked, since the summary tests the real values.
    return settings_summary(*settings);
  }
  return fail("unsupported settings action: " + verb);
}

// ---- memory ------------------------------------------------------------------------

Result<Json> memory_query_payload(const CliArgs& args, const Json& payload) {
  // The memory channel's own reader (only its query is used here): a field the channel
  // does not take is refused before the query is completed from the command line.
  auto request = memory::read_memory_search_request(payload, 50);
  if (!request) return fail(std::move(request.error()));
  // A payload that is not an object, such as null, starts the query as an empty object; otherwise
  // its other members are kept beside the query text.
  Json query = payload.is_object() ? payload : Json::object();
  // The first source that has a text wins: the options query or q, then the payload's query, then
  // the loose words joined by spaces. "search red fox" with no other query looks for "red fox";
  // with none at all the query is sent as an empty text.
  std::optional<std::string> text = args.string({"query", "q"});
  if (!text && !request->query.empty()) text = request->query;
  if (!text && !args.positionals.empty()) {
    std::string joined;
    for (const std::string& word : args.positionals) joined += (joined.empty() ? "" : " ") + word;
    text = std::move(joined);
  }
  query["query"] = text.value_or("");
  // Laid on last, so an option on the command line wins over a payload member of the same name.
  lay_options_over(query, args);
  return query;
}

Result<Json> AppCliExecutor::handle_memory(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("memory");
  // The verb is left out, so the first positional is the word after it. The range is valid because
  // an empty list has already returned.
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const CliArgs& args = *parsed;
  const std::string& verb = words.front();
  if (verb == "list") return call_channel("memory:list", Json::object());
  if (verb == "search" || verb == "recall") {
    auto query = memory_query_payload(args, payload);
    if (!query) return query;
    // The verb becomes part of the channel's name, so only verbs tested above may reach this line:
    // "recall" calls "memory:recall".
    return call_channel("memory:" + verb, std::move(*query));
  }
  if (verb == "add" || verb == "update" || verb == "archive") {
    return call_channel("memory:" + verb, merge_payload(args.options, payload));
  }
  if (verb == "delete") {
    // The id is taken from the command line alone, the option before the first loose word. The
    // channel gets it as a bare JSON text, not as an object.
    std::optional<std::string> id = args.string({"id"});
    if (!id && !args.positionals.empty()) id = args.positionals.front();
    if (!id) return fail("memory delete requires --id");
    return call_channel("memory:delete", Json(*id));
  }
  if (verb == "diagnostics") return call_channel("memory:diagnostics", Json::object());
  if (verb == "rebuild-index" || verb == "rebuildIndex") return call_channel("memory:rebuild-index", Json::object());
  return fail("unsupported memory action: " + verb);
}

// ---- mcp ---------------------------------------------------------------------------

namespace {

Result<McpInput> read_mcp_input(const Json& payload) {
  auto input = record_io::read_request<McpInput>(payload);
  if (!input) return input;
  // Blank texts become none here, so later code can test presence alone. The url, command, cwd and
  // transport are left as given and are normalised in `proposed_server_record`.
  for (std::optional<std::string>* text : {&input->server_id, &input->id, &input->name, &input->method,
                                           &input->session_id}) {
    *text = normalize_optional_string(std::move(*text));
  }
  return input;
}

// The payload wins over the command line: with the payload id "a1" and the words "get b2" the
// target is "a1". The key is not looked up here; "enable" compares it with ids and names itself,
// while "get", "remove" and "disable" pass it to their channel as serverId.
std::optional<std::string> mcp_target_key(const CliArgs& args, const McpInput& input) {
  for (const std::optional<std::string>* given : {&input.server_id, &input.id, &input.name}) {
    if (*given) return *given;
  }
  if (auto option = args.string({"serverId", "id", "name"})) return option;
  if (args.positionals.empty()) return std::nullopt;
  return args.positionals.front();
}

}  // namespace

// Reads words and payload once, before the verb is looked at, so input that does not read fails
// every verb, even "list", which uses none of it. The lambdas below build the payload parts that
// several verbs share. Store reads go through the executor's own `state`; the first parameter is
// unused.
Result<Json> AppCliExecutor::handle_mcp(AppState&, const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("mcp");
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const CliArgs& args = *parsed;
  const std::string& verb = words.front();
  // "add" takes its server's fields from the command line's options as well.
  auto read = read_mcp_input(verb == "add" ? merge_payload(args.options, payload) : payload);
  if (!read) return fail(std::move(read.error()));
  const McpInput& input = *read;
  // Without an inline server this is an empty object, which `server_reference` still reads, so
  // naming no server at all also ends in an error there.
  const Json server_value = input.server ? input.server->value : Json::object();

  // A saved server named by the payload, as the channel's payload; an inline server is
  // read (its reader's error passes on) and never started from here.
  const auto server_reference = [&]() -> Result<Json> {
    // Unlike `mcp_target_key`, this looks at the payload's serverId and id only, not at its name
    // or the command line. The text given may still be a saved server's name, as the search
    // compares both, and it is passed on as given.
    const std::optional<std::string> id = input.server_id ? input.server_id : input.id;
    if (id) {
      auto found = persistence::with_store(state, [&](const store::AppStore& store) -> Result<Json> {
        for (const McpServerRecord& record : store.mcp_servers) {
          if (record.id == *id || record.name == *id) return Json{{"serverId", *id}};
        }
        return fail("MCP server `" + *id + "` not found");
      });
      if (!found) return fail(found.error());
      return *found;
    }
    // From here on both ways out are errors; the record is read only to choose which one the model
    // gets.
    auto record = record_io::from_value<McpServerRecord>(server_value);
    if (!record) return fail(std::move(record.error()));
    return fail(std::string(kInlineServerRefused));
  };
  // The option wins over the payload. With neither the result is null, so the sessionId member is
  // present in the channel's payload either way.
  const auto session_id = [&]() {
    auto id = args.string({"session-id", "sessionId"});
    if (!id) id = input.session_id;
    return id ? Json(*id) : Json(nullptr);
  };
  const auto with_target = [&](std::string_view channel, std::string_view requires_text) -> Result<Json> {
    auto key = mcp_target_key(args, input);
    if (!key) return fail(std::string(requires_text));
    return call_channel(channel, Json{{"serverId", *key}});
  };
  const auto typed_list = [&](std::string_view channel) -> Result<Json> {
    auto reference = server_reference();
    if (!reference) return reference;
    (*reference)["sessionId"] = session_id();
    return call_channel(channel, std::move(*reference));
  };

  if (verb == "list") return call_channel("mcp:list", Json::object());
  if (verb == "save") {
    if (!input.server) return fail(std::string(kServerListReplaceRefused));
    auto record = record_io::from_value<McpServerRecord>(server_value);
    if (!record) return fail(std::move(record.error()));
    auto proposed = proposed_server_record(proposal_of(*record), "save");
    if (!proposed) return fail(std::move(proposed.error()));
    return save_disabled_with_docket(*this, std::move(*proposed), "saved the", true);
  }
  if (verb == "add") {
    McpServerProposal proposal{.server_id = input.server_id,
                               .id = input.id,
                               .name = input.name,
                               .url = input.url,
                               .command = input.command,
                               .transport = input.transport,
                               .cwd = input.cwd,
                               .args = input.args};
    // Set apart from the other fields because its conversion can fail.
    if (input.env) {
      auto env = mcp_env_values(input.env->value);
      if (!env) return fail(std::move(env.error()));
      proposal.env = std::move(*env);
    }
    const auto& words_left = args.positionals;
    // Words fill only what is still missing, at fixed places: "add files npx server.js" gives the
    // name "files", the command "npx" and one argument. When the name came from elsewhere the
    // first word is skipped, not moved up to be the command.
    if (!proposal.name && !words_left.empty()) proposal.name = words_left[0];
    if (!proposal.command && !proposal.url && words_left.size() >= 2) proposal.command = words_left[1];
    if (!proposal.args && words_left.size() >= 3) {
      proposal.args = std::vector<std::string>(words_left.begin() + 2, words_left.end());
    }
    auto proposed = proposed_server_record(proposal, "add");
    if (!proposed) return fail(std::move(proposed.error()));
    return save_disabled_with_docket(*this, std::move(*proposed), "added the", true);
  }
  if (verb == "get") return with_target("mcp:get", "mcp get requires --id");
  if (verb == "remove" || verb == "delete") return with_target("mcp:remove", "mcp remove requires --id");
  if (verb == "enable") {
    auto key = mcp_target_key(args, input);
    if (!key) return fail("mcp enable requires --id");
    // Returns a copy of the record, because the docket is made in a second, separate store access.
    auto record = persistence::with_store(state, [&](const store::AppStore& store) -> Result<McpServerRecord> {
      for (const McpServerRecord& stored : store.mcp_servers) {
        if (stored.id == *key || stored.name == *key) return stored;
      }
      return fail("MCP server `" + *key + "` not found");
    });
    if (!record) return fail(record.error());
    // Nothing is left to review for a server that is already on, so it is answered at once without
    // a docket.
    if (record->enabled) return Json{{"server", record_io::to_value(*record)}, {"success", true}};
    // The server is not switched on here: `save` is false, so the stored record stays as it is and
    // only a review docket is raised or found again.
    return save_disabled_with_docket(*this, std::move(*record), "asks to enable the", false);
  }
  if (verb == "disable") return with_target("mcp:disable", "mcp disable requires --id");
  if (verb == "sessions") return call_channel("mcp:sessions", Json::object());
  if (verb == "test") {
    auto reference = server_reference();
    if (!reference) return reference;
    return call_channel("mcp:test", std::move(*reference));
  }
  if (verb == "call") {
    auto reference = server_reference();
    if (!reference) return reference;
    // The option wins over the payload. A missing method is sent as an empty text and missing
    // params as an empty object, so both members are present in the channel's payload.
    std::optional<std::string> method = args.string({"method"});
    if (!method) method = input.method;
    (*reference)["method"] = method.value_or("");
    (*reference)["params"] = input.params ? input.params->value : Json::object();
    (*reference)["sessionId"] = session_id();
    return call_channel("mcp:call", std::move(*reference));
  }
  if (verb == "list-tools") return typed_list("mcp:list-tools");
  if (verb == "list-resources") return typed_list("mcp:list-resources");
  if (verb == "list-resource-templates") return typed_list("mcp:list-resource-templates");
  if (verb == "disconnect") {
    auto reference = server_reference();
    if (!reference) return reference;
    return call_channel("mcp:disconnect", std::move(*reference));
  }
  if (verb == "disconnect-all") return call_channel("mcp:disconnect-all", Json::object());
  if (verb == "discover-local") return call_channel("mcp:discover-local", Json::object());
  if (verb == "import-local") return call_channel("mcp:import-local", Json::object());
  if (verb == "oauth-status") {
    // Here the command line's option comes first, then the payload, then the first loose word,
    // which is not the order of `mcp_target_key`.
    std::optional<std::string> id = args.string({"id", "server-id"});
    if (!id) id = input.server_id ? input.server_id : input.id;
    if (!id && !args.positionals.empty()) id = args.positionals.front();
    if (!id) return fail("mcp oauth-status requires --id");
    // Matches by id only, not by name. An unknown server and one without stored "oauth" both give
    // an empty object, so the answer is then not connected with an empty token path, and not an
    // error.
    auto oauth = persistence::with_store(state, [&](const store::AppStore& store) -> Json {
      for (const McpServerRecord& record : store.mcp_servers) {
        if (record.id == *id) return record.oauth.value_or(Json::object());
      }
      return Json::object();
    });
    if (!oauth) return fail(std::string(kStoreLockPoisonedText));
    const Json* enabled = json_member(&*oauth, "enabled");
    const Json* token_path = json_member(&*oauth, "tokenPath");
    // Read from the stored record without contacting the server. Only a boolean true counts as
    // connected; a missing flag or the text "true" gives false.
    return Json{{"connected", enabled && enabled->is_boolean() && enabled->get<bool>()},
                {"success", true},
                {"tokenPath", token_path && token_path->is_string() ? token_path->get<std::string>() : std::string()}};
  }
  return fail("unsupported mcp action: " + verb);
}

}  // namespace vantor::tools::app_cli
