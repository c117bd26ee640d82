/*
 * Rewrites calls made under several tool names into a NormalizedToolCall. The result is either a
 * structured action with a JSON payload or a legacy command line with its payload, and
 * app_cli_action_call and app_cli_legacy_command_call build most of them. normalize_app_cli_call
 * takes a string action first and otherwise splits the command line into words, looks them up in a
 * constant table and reads the flags of the matching row. The other entry points map an action
 * word through small tables, or copy a fixed set of fields. Nothing here keeps state between
 * calls, so they may run in any order.
 */
#include "tools/compat/app_cli_aliases.h"

#include <array>

#include "base/text_helpers.h"
#include "tools/compat/payload.h"

namespace vantor::tools::compat {
namespace {

// The spellings of each flag live in named arrays because CommandFlag keeps only a span over them,
// and that storage has to outlast the tables below.
constexpr std::array<std::string_view, 2> kFlagQuery = {"--query", "-q"};
constexpr std::array<std::string_view, 1> kFlagId = {"--id"};
constexpr std::array<std::string_view, 1> kFlagKind = {"--kind"};
constexpr std::array<std::string_view, 1> kFlagParent = {"--parent"};
constexpr std::array<std::string_view, 1> kFlagTitle = {"--title"};
constexpr std::array<std::string_view, 1> kFlagName = {"--name"};
constexpr std::array<std::string_view, 1> kFlagDocType = {"--doc-type"};

// Ties the spellings of one flag to the payload key that receives its value. It owns nothing: both
// members view constant data.
struct CommandFlag {
  std::string_view payload_key;
  std::span<const std::string_view> names;
};

constexpr CommandFlag kQueryFlag{"query", kFlagQuery};
constexpr CommandFlag kIdFlag{"id", kFlagId};
constexpr CommandFlag kDocTypeFlag{"docType", kFlagDocType};
constexpr CommandFlag kNameFlag{"name", kFlagName};
constexpr std::array<CommandFlag, 1> kQueryFlags = {kQueryFlag};
constexpr std::array<CommandFlag, 1> kIdFlags = {kIdFlag};
constexpr std::array<CommandFlag, 1> kDocTypeFlags = {kDocTypeFlag};
constexpr std::array<CommandFlag, 1> kNameFlags = {kNameFlag};
// The one command with several flags. "--kind book --title=Notes" sets "kind" to "book" and
// "title" to "Notes", and leaves "parent" as the payload had it.
constexpr std::array<CommandFlag, 3> kProjectFlags = {
    CommandFlag{"kind", kFlagKind}, CommandFlag{"parent", kFlagParent}, CommandFlag{"title", kFlagTitle}};

// One known command line. The words are compared exactly, case included. A row with an empty flag
// span reads no flags from the line, so its fields come from the payload, apart from the content
// of memory.add.
struct CommandRow {
  std::string_view first;
  std::string_view second;
  std::string_view third;  // only after "runtime" "tasks"
  std::string_view action;
  std::span<const CommandFlag> flags;
};

// The size must match the number of rows: one row too many does not compile, while a spare slot
// would be a row of empty words that two empty quoted words could match. "assets" and "subjects"
// are two names for the same actions.
const std::array<CommandRow, 41> kCommandRows = {{
    {"memory", "add", "", "memory.add", {}},
    {"memory", "list", "", "memory.list", {}},
    {"memory", "search", "", "memory.search", kQueryFlags},
    {"memory", "recall", "", "memory.recall", kQueryFlags},
    {"memory", "update", "", "memory.update", {}},
    {"memory", "archive", "", "memory.archive", {}},
    {"memory", "diagnostics", "", "memory.diagnostics", {}},
    {"memory", "rebuild-index", "", "memory.rebuildIndex", {}},
    {"assets", "search", "", "assets.search", kQueryFlags},
    {"subjects", "search", "", "assets.search", kQueryFlags},
    {"assets", "get", "", "assets.get", kIdFlags},
    {"subjects", "get", "", "assets.get", kIdFlags},
    {"kestrix", "runner-start", "", "kestrix.runner.start", {}},
    {"kestrix", "runner-stop", "", "kestrix.runner.stop", {}},
    {"kestrix", "runner-status", "", "kestrix.runner.status", {}},
    {"kestrix", "runner-set-config", "", "kestrix.runner.setConfig", {}},
    {"kestrix", "profile-read", "", "kestrix.profile.read", kDocTypeFlags},
    {"kestrix", "profile-bundle", "", "kestrix.profile.bundle", {}},
    {"kestrix", "profile-update", "", "kestrix.profile.update", {}},
    {"runtime", "query", "", "runtime.query", {}},
    {"runtime", "get-checkpoints", "", "runtime.getCheckpoints", {}},
    {"runtime", "get-tool-results", "", "runtime.getToolResults", {}},
    {"runtime", "tasks", "get", "runtime.tasks.get", {}},
    {"runtime", "tasks", "list", "runtime.tasks.list", {}},
    {"runtime", "tasks", "create", "runtime.tasks.create", {}},
    {"runtime", "tasks", "resume", "runtime.tasks.resume", {}},
    {"runtime", "tasks", "cancel", "runtime.tasks.cancel", {}},
    {"manuscripts", "list", "", "manuscripts.list", {}},
    {"manuscripts", "write-current", "", "manuscripts.writeCurrent", {}},
    {"manuscripts", "create-project", "", "manuscripts.createProject", kProjectFlags},
    {"mcp", "list", "", "mcp.list", {}},
    {"mcp", "call", "", "mcp.call", {}},
    {"mcp", "list-tools", "", "mcp.listTools", {}},
    {"mcp", "disconnect", "", "mcp.disconnect", {}},
    {"mcp", "list-resources", "", "mcp.listResources", {}},
    {"skills", "list", "", "skills.list", {}},
    {"skills", "invoke", "", "skills.invoke", kNameFlags},
    {"image", "generate", "", "image.generate", {}},
    {"video", "generate", "", "video.generate", {}},
    {"media", "transcribe", "", "media.transcribe", {}},
    {"media", "edit", "", "media.edit", {}},
}};

// Compares the leading words with each row in table order and ignores whatever follows them, since
// flags and free text come later. Null means the caller must keep the line as a legacy command;
// "runtime tasks" with no third word, or an unlisted one, ends that way. A non-null result points
// into the constant table and stays valid.
const CommandRow* find_command_row(const std::vector<std::string>& words) {
  if (words.size() < 2) return nullptr;
  for (const CommandRow& row : kCommandRows) {
    if (row.first != words[0] || row.second != words[1]) continue;
    // A row without a third word matches at once, so a two-word row placed before three-word rows
    // with the same start would hide them.
    if (row.third.empty()) return &row;
    if (words.size() >= 3 && row.third == words[2]) return &row;
  }
  return nullptr;
}

// The other white space characters, a carriage return among them, do not end a word in
// split_command_words.
bool is_command_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The fallback when the quoting cannot be resolved: quotes and backslashes stay in the words as
// plain characters. Each piece is copied into a string of its own, so the result does not depend
// on the line.
std::vector<std::string> split_on_white_space(std::string_view line) {
  std::vector<std::string> words;
  for (std::string_view word : split_unicode_white_space(line)) words.emplace_back(word);
  return words;
}

// A non-object, a missing action and an action that is not a string all give the empty string,
// which the callers then treat like any word their tables lack.
std::string alias_action_text(const Json& arguments) {
  if (!arguments.is_object()) return {};
  auto action = arguments.find("action");
  return action != arguments.end() && action->is_string() ? action->get<std::string>() : std::string();
}

std::string underscores_to_hyphens(std::string text) {
  std::ranges::replace(text, '_', '-');
  return text;
}

// A word and the text it stands for. That text is an action name in two of the tables and a
// command line in kRuntimeCommands.
struct WordAction {
  std::string_view word;
  std::string_view action;
};

// Words are looked up before underscores are turned into hyphens, so each spelling needs a row of
// its own. "list-tools" has none and becomes the legacy command "mcp list-tools", while
// "list_tools" gives mcp.listTools.
constexpr std::array<WordAction, 18> kMcpActions = {{
    {"list", "mcp.list"},
    {"save", "mcp.save"},
    {"test", "mcp.test"},
    {"probe", "mcp.test"},
    {"call", "mcp.call"},
    {"sessions", "mcp.sessions"},
    {"list_tools", "mcp.listTools"},
    {"disconnect", "mcp.disconnect"},
    {"oauth_status", "mcp.oauthStatus"},
    {"oauth-status", "mcp.oauthStatus"},
    {"import_local", "mcp.importLocal"},
    {"import-local", "mcp.importLocal"},
    {"list_resources", "mcp.listResources"},
    {"disconnect_all", "mcp.disconnectAll"},
    {"disconnect-all", "mcp.disconnectAll"},
    {"discover_local", "mcp.discoverLocal"},
    {"discover-local", "mcp.discoverLocal"},
    {"list_resource_templates", "mcp.listResourceTemplates"},
}};

// These words become structured actions, so runtime_to_app_cli searches this table first.
constexpr std::array<WordAction, 8> kRuntimeActions = {{
    {"tasks_get", "runtime.tasks.get"},
    {"tasks_list", "runtime.tasks.list"},
    {"tasks_create", "runtime.tasks.create"},
    {"tasks_resume", "runtime.tasks.resume"},
    {"tasks_cancel", "runtime.tasks.cancel"},
    {"runtime_query", "runtime.query"},
    {"runtime_get_checkpoints", "runtime.getCheckpoints"},
    {"runtime_get_tool_results", "runtime.getToolResults"},
}};

// The second column is a command line here, not an action. The rows are needed because the general
// fallback would turn "runtime_get_trace" into "runtime runtime-get-trace" instead of "runtime
// get-trace".
constexpr std::array<WordAction, 10> kRuntimeCommands = {{
    {"runtime_resume", "runtime resume"},
    {"runtime_get_trace", "runtime get-trace"},
    {"runtime_fork_session", "runtime fork-session"},
    {"background_tasks_get", "runtime background get"},
    {"background_tasks_list", "runtime background list"},
    {"background_tasks_cancel", "runtime background cancel"},
    {"session_bridge_status", "runtime session-bridge status"},
    {"session_bridge_get_session", "runtime session-bridge get-session"},
    {"session_bridge_list_sessions", "runtime session-bridge list-sessions"},
    {"session_enter_diagnostics", "runtime session-enter-diagnostics"},
}};

// A linear search for an exact match. The view returned refers to the table's own text, so it
// outlives the word passed in.
std::optional<std::string_view> lookup_word_action(std::span<const WordAction> table, std::string_view word) {
  for (const WordAction& entry : table) {
    if (entry.word == word) return entry.action;
  }
  return std::nullopt;
}

// Picks out the three fields by name, so the "action" word and any other argument stay out of the
// payload.
Json profile_payload(const Json& arguments) {
  Json payload = Json::object();
  for (const char* key : {"docType", "markdown", "reason"}) copy_if_present(payload, arguments, key);
  return payload;
}

}  // namespace

// Walks the line once, with in_word telling whether a word has begun. That flag is separate from
// the word's text because a quoted empty string is still a word: a '' gives "a" and "". Quoted and
// bare pieces that touch are joined, so "a b"c is the single word a bc. Nothing is returned for an
// open quote and also for a backslash that ends the line.
std::optional<std::vector<std::string>> split_command_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (!in_word) {
      if (is_command_blank(c)) {
        ++i;
        continue;
      }
      // Only a '#' where a word would begin starts a comment; a#b stays one word. The loop stops
      // on the newline, which the next pass skips as a blank.
      if (c == '#') {  // a comment runs to the end of the line
        while (i < line.size() && line[i] != '\n') ++i;
        continue;
      }
      // Set before the character is examined, so that an opening quote starts a word even if
      // nothing stands between the quotes.
      in_word = true;
    }
    if (is_command_blank(c)) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // built in it.
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\'') {
      // Nothing is an escape between single quotes; the text up to the next one is taken as it
      // stands. For 'ab' at index 0 the close is at 3, and the two characters from index 1 are
      // appended.
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Within double quotes a backslash is dropped only before $, `, " or another backslash.
        // Before any other character it is kept, so "a\d" keeps all three characters.
        if (d == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '$' || line[i + 1] == '`' || line[i + 1] == '"' || line[i + 1] == '\\')) {
          word.push_back(line[i + 1]);
          i += 2;
          continue;
        }
        word.push_back(d);
        ++i;
      }
      if (!closed) return std::nullopt;
    } else if (c == '\\') {
      // A backslash outside quotes takes the next character literally, blanks included, so it
      // needs one to follow.
      if (i + 1 >= line.size()) return std::nullopt;
      word.push_back(line[i + 1]);
      i += 2;
    } else {
      word.push_back(c);
      ++i;
    }
  }
  // A word is otherwise stored when a blank ends it, so the last one has to be added here. Testing
  // in_word rather than the text keeps a final empty quoted word.
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Scans from the first word, so the position on the line decides between two spellings, not their
// order in names. The word after a flag is taken whatever it looks like: "--kind --title" gives
// "--title" as the kind.
std::optional<std::string> extract_flag_value(std::span<const std::string> words,
                                              std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    for (std::string_view name : names) {
      if (word == name) {
        if (i + 1 >= words.size()) return std::nullopt;
        return words[i + 1];
      }
    }
    for (std::string_view name : names) {
      // The length test keeps the index of '=' in range. "-q=cats" gives "cats", "--id=" gives an
      // empty value rather than nothing, and "--identity=3" does not match "--id" because an 'e'
      // follows the name.
      if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
        return word.substr(name.size() + 1);
      }
    }
  }
  return std::nullopt;
}

// Tries the action, then the command, then passes the arguments through. Arguments that are not an
// object are replaced by an empty one.
NormalizedToolCall normalize_app_cli_call(const Json& arguments) {
  if (!arguments.is_object()) return {"workflow", Json::object()};

  // A string action wins over a command line. All the arguments are copied, so a "command" beside
  // it stays in the call but is not parsed.
  if (auto action = arguments.find("action"); action != arguments.end() && action->is_string()) {
    const std::string raw = action->get<std::string>();
    const std::string token = normalize_action_token(raw);
    Json call = arguments;
    call["action"] = token;
    // Compared with the trimmed text, so blanks around an action do not count as a change;
    // metadata is requested only when normalising altered the word itself.
    if (token != trim_text(raw)) {
      if (auto compat = compat_metadata_value("workflow", std::nullopt, token)) call["__compat"] = *compat;
    }
    return {"workflow", std::move(call)};
  }

  std::string line;
  if (auto command = arguments.find("command"); command != arguments.end() && command->is_string()) {
    line = trim_text(command->get_ref<const std::string&>());
  }
  // A payload that is not an object is kept at this point because the legacy command passes it on
  // unchanged. The structured branch below puts an empty object in its place.
  const Json payload = arguments.contains("payload") ? arguments.at("payload") : Json::object();

  // With neither a string action nor any command text there is nothing to translate, so the
  // arguments go through with metadata added.
  if (line.empty()) {
    Json call = arguments;
    call["__compat"] = *compat_metadata_value("workflow", std::nullopt, std::nullopt);
    return {"workflow", std::move(call)};
  }

  // A line with an open quote is split on white space instead of being refused.
  std::vector<std::string> words;
  if (auto split = split_command_words(line)) {
    words = std::move(*split);
  } else {
    words = split_on_white_space(line);
  }

  if (const CommandRow* row = find_command_row(words)) {
    Json structured = payload.is_object() ? payload : Json::object();
    // The text to remember may follow the command without a flag: memory add likes tea gives
    // "likes tea". Words are joined with one space, so spacing survives only inside quotes. A
    // "content" key already in the payload wins, whatever its value.
    if (row->action == "memory.add" && words.size() >= 3 && !structured.contains("content")) {
      std::string content;
      for (std::size_t i = 2; i < words.size(); ++i) {
        if (i > 2) content += ' ';
        content += words[i];
      }
      structured["content"] = content;
    }
    for (const CommandFlag& flag : row->flags) {
      // Here the line wins over the payload: "assets search -q cats" with a payload query of
      // "dogs" searches for "cats". The values are stored as strings.
      if (auto value = extract_flag_value(words, flag.names)) structured[std::string(flag.payload_key)] = *value;
    }
    return app_cli_action_call(row->action, structured, "workflow", line);
  }
  // The trimmed line is handed on rather than the split words, which keeps its quoting intact.
  return app_cli_legacy_command_call(line, payload, "workflow", line);
}

// The alias's arguments less its "action", which picks the workflow action and is no
// field of it.
Json alias_payload(const Json& arguments) {
  Json payload = arguments;
  if (payload.is_object()) payload.erase("action");
  return payload;
}

// The table is tried with the word as given. An unlisted word such as "foo_bar" becomes the
// command "mcp foo-bar", while the last argument still carries "foo_bar".
NormalizedToolCall mcp_to_app_cli(const Json& arguments) {
  const std::string action = alias_action_text(arguments);
  const Json payload = alias_payload(arguments);
  if (auto mapped = lookup_word_action(kMcpActions, action)) return app_cli_action_call(*mapped, payload, "mcp", action);
  return app_cli_legacy_command_call("mcp " + underscores_to_hyphens(action), payload, "mcp", action);
}

// Tries three forms in turn: a structured action ("tasks_get" gives runtime.tasks.get), a fixed
// command line ("session_bridge_status" gives "runtime session-bridge status"), and last the word
// itself with hyphens after "runtime".
NormalizedToolCall runtime_to_app_cli(const Json& arguments) {
  const std::string action = alias_action_text(arguments);
  const Json payload = alias_payload(arguments);
  if (auto mapped = lookup_word_action(kRuntimeActions, action)) {
    return app_cli_action_call(*mapped, payload, "runtime_control", action);
  }
  if (auto command = lookup_word_action(kRuntimeCommands, action)) {
    return app_cli_legacy_command_call(*command, payload, "runtime_control", action);
  }
  return app_cli_legacy_command_call("runtime " + underscores_to_hyphens(action), payload,
                                     "runtime_control", action);
}

// Arguments other than these three are dropped, "operation" included, since it is passed
// separately.
NormalizedToolCall app_query(std::string_view operation, const Json& arguments) {
  Json payload = Json::object();
  for (const char* key : {"query", "status", "limit"}) copy_if_present(payload, arguments, key);
  return app_cli_action_or_legacy_call(operation, payload);
}

NormalizedToolCall app_query_direct(const Json& arguments) {
  std::string operation;
  if (arguments.is_object()) {
    auto found = arguments.find("operation");
    if (found != arguments.end() && found->is_string()) operation = found->get<std::string>();
  }
  // A missing operation, or one that is not a string, goes on as an empty name, and app_query
  // handles it like any other.
  return app_query(operation, arguments);
}

NormalizedToolCall profile_doc_to_app_cli(const Json& arguments) {
  const std::string action = alias_action_text(arguments);
  const Json payload = profile_payload(arguments);
  // The action words are matched exactly, so "Read" falls through to the help command below.
  if (action == "read") return app_cli_action_call("kestrix.profile.read", payload, "profile_doc", action);
  if (action == "bundle") return app_cli_action_call("kestrix.profile.bundle", payload, "profile_doc", action);
  if (action == "update") return app_cli_action_call("kestrix.profile.update", payload, "profile_doc", action);
  return app_cli_legacy_command_call("help kestrix", payload, "profile_doc", action);
}

// There is no action word under this tool name, hence the empty last argument.
NormalizedToolCall profile_update(const Json& arguments) {
  return app_cli_action_call("kestrix.profile.update", profile_payload(arguments),
                             "kestrix_update_profile_doc", std::nullopt);
}

NormalizedToolCall creator_profile_update(const Json& arguments) {
  Json payload = Json::object();
  // The document is fixed: "docType" is not among the keys copied below, so one sent by the caller
  // has no effect.
  payload["docType"] = "creator_profile";
  for (const char* key : {"markdown", "reason"}) copy_if_present(payload, arguments, key);
  return app_cli_action_call("kestrix.profile.update", payload, "kestrix_update_creator_profile",
                             std::nullopt);
}

// Slashes go first, because one at the end would hide the suffix. Slashes inside the name stay, so
// "docs/soul.md" becomes "docs/soul", matches no type and gives "user".
std::string profile_doc_type(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  while (name.ends_with(".md")) name.remove_suffix(3);
  while (name.ends_with(".markdown")) name.remove_suffix(9);
  const std::string folded = ascii_lower(name);
  if (folded == "soul") return "soul";
  if (folded == "agent") return "agent";
  if (folded == "creator" || folded == "creatorprofile" || folded == "creator-profile" ||
      folded == "creator_profile") {
    return "creator_profile";
  }
  return "user";
}

}  // namespace vantor::tools::compat
