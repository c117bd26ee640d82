/*
 * Checks how calls to older tool names and command lines are turned into workflow calls.
 * normalize_tool_call takes a tool name and JSON arguments; split_command_words and
 * extract_flag_value handle the command text, and profile_doc_type maps document names. A
 * recognised command becomes an action with a payload, while an unrecognised one stays as a
 * command, and in both cases __compat records what was translated. The tables give the tool, its
 * arguments, the expected tool and the expected arguments.
 */
#include "tools/compat/app_cli_aliases.h"

#include <gtest/gtest.h>

#include "compat_test_support.h"

namespace vantor::tools::compat {
namespace {

using test::J;
using test::TranslationCase;

// Arguments that aren't an object become {}. An action takes precedence over a command; trimming
// it leaves no __compat, but rewriting "clip-add" to "clip_add" does. A blank command stays as it
// is and isn't recorded as legacyCommand. Matching is case-sensitive, so "Memory list" is trimmed
// but not translated.
TEST(AppCliAliases, CommandToolEdgeCases) {
  // Who wins between command and payload depends on the command. For "memory add buy milk" a
  // content already in the payload is kept, whereas "subjects get --id=7" replaces id 3 with the
  // text "7", since flag values stay strings. A payload that is no object, such as 5, is dropped.
  // With an unclosed quote the words are still used and the quote stays in the content: "'it is".
  const TranslationCase cases[] = {
      {"workflow", R"([1])", "workflow", "{}"},
      {"app_cli", R"("memory list")", "workflow", "{}"},
      {"workflow", R"({"action": "memory.search", "command": "memory list"})", "workflow",
       R"({"action": "memory.search", "command": "memory list"})"},
      {"workflow", R"({"action": " memory.search "})", "workflow", R"({"action": "memory.search"})"},
      {"workflow", R"({"action": "clip-add"})", "workflow",
       R"({"__compat": {"legacyToolName": "workflow", "translatedAction": "clip_add"}, "action": "clip_add"})"},
      {"workflow", R"({"command": "  ", "x": 1})", "workflow", R"({"__compat": {"legacyToolName": "workflow"}, "command": "  ", "x": 1})"},
      {"workflow", R"({"command": "memory add buy milk"})", "workflow",
       R"({"__compat": {"legacyCommand": "memory add buy milk", "legacyToolName": "workflow", "translatedAction": "memory.add"},
           "action": "memory.add", "payload": {"content": "buy milk"}})"},
      {"workflow", R"({"command": "memory add buy milk", "payload": {"content": "kept"}})", "workflow",
       R"({"__compat": {"legacyCommand": "memory add buy milk", "legacyToolName": "workflow", "translatedAction": "memory.add"},
           "action": "memory.add", "payload": {"content": "kept"}})"},
      {"workflow", R"({"command": "memory add"})", "workflow",
       R"({"__compat": {"legacyCommand": "memory add", "legacyToolName": "workflow", "translatedAction": "memory.add"},
           "action": "memory.add", "payload": {}})"},
      {"workflow", R"({"command": "memory add 'it is"})", "workflow",
       R"({"__compat": {"legacyCommand": "memory add 'it is", "legacyToolName": "workflow", "translatedAction": "memory.add"},
           "action": "memory.add", "payload": {"content": "'it is"}})"},
      {"workflow", R"({"command": "subjects get --id=7", "payload": {"id": 3}})", "workflow",
       R"({"__compat": {"legacyCommand": "subjects get --id=7", "legacyToolName": "workflow", "translatedAction": "assets.get"},
           "action": "assets.get", "payload": {"id": "7"}})"},
      {"workflow", R"({"command": "manuscripts create-project --kind post --title 'Two words'"})", "workflow",
       R"({"__compat": {"legacyCommand": "manuscripts create-project --kind post --title 'Two words'", "legacyToolName": "workflow",
                        "translatedAction": "manuscripts.createProject"},
           "action": "manuscripts.createProject", "payload": {"kind": "post", "title": "Two words"}})"},
      {"workflow", R"({"command": " Memory list ", "payload": 5})", "workflow",
       R"({"__compat": {"legacyCommand": "Memory list", "legacyToolName": "workflow"}, "command": "Memory list"})"},
      {"workflow", R"({"command": "runtime tasks"})", "workflow",
       R"({"__compat": {"legacyCommand": "runtime tasks", "legacyToolName": "workflow"}, "command": "runtime tasks", "payload": {}})"},
      {"workflow", R"({"command": "runtime tasks cancel --id x"})", "workflow",
       R"({"__compat": {"legacyCommand": "runtime tasks cancel --id x", "legacyToolName": "workflow", "translatedAction": "runtime.tasks.cancel"},
           "action": "runtime.tasks.cancel", "payload": {}})"},
      {"workflow", R"({"command": "memory"})", "workflow",
       R"({"__compat": {"legacyCommand": "memory", "legacyToolName": "workflow"}, "command": "memory", "payload": {}})"},
  };
  for (const TranslationCase& c : cases) test::expect_translation(c);
}

TEST(AppCliAliases, QueryFlags) {
  // The value may follow the flag as the next word or after "=", and memory recall reads it just
  // as memory search does.
  for (std::string_view line : {"memory search -q=X", "memory search --query X", "memory search --query=X",
                                "memory search \"X\" --query X", "memory recall --query X"}) {
    EXPECT_EQ(normalize_tool_call("workflow", Json{{"command", line}}).arguments["payload"]["query"], "X") << line;
  }
  // No query comes from a flag without a value, from a bare word, or from a flag behind "#", which
  // starts a comment. The bare word differs from memory add, where loose words become the content.
  for (std::string_view line : {"memory search --query", "memory search X", "memory search # --query X"}) {
    EXPECT_FALSE(normalize_tool_call("workflow", Json{{"command", line}}).arguments["payload"].contains("query"))
        << line;
  }
  // The first match decides, even with an empty value: "--query=" ends the search with "", and the
  // later "--query b" isn't used.
  const std::vector<std::string> words = {"a", "--query=", "--query", "b"};
  constexpr std::array<std::string_view, 2> names = {"--query", "-q"};
  EXPECT_EQ(extract_flag_value(words, names), "");
}

TEST(AppCliAliases, ShellWordSplitting) {
  using W = std::vector<std::string>;
  // No value means the line can't be split; an empty list is a valid result for an empty line.
  struct Case {
    std::string_view line;
    std::optional<W> words;
  };
  // Inside double quotes a backslash escapes a quote but stays in front of n, so that word keeps
  // both characters. Two single quotes give an empty word instead of none. "#" opens a comment
  // only at the start of a word and only up to the line end: "y" on the next line is read, and
  // "x#y" stays whole.
  const Case cases[] = {
      {"a  'b c'\t\"d\\\"e\" f\\ g", W{"a", "b c", "d\"e", "f g"}},
      {"\"a\\nb\" ''", W{"a\\nb", ""}},
      {"x # comment\ny", W{"x", "y"}},
      {"x#y", W{"x#y"}},
      {"'open", std::nullopt},
      {"\"open", std::nullopt},
      {"", W{}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_words(c.line), c.words) << c.line;
}

// Names with the vantor_ prefix are recorded without it. Spelling decides what translates:
// "list_tools" becomes mcp.listTools, while "list-tools" falls back to the command "mcp
// list-tools". For runtime_control the fallback turns underscores into hyphens, giving "runtime
// do-some-thing", but background_tasks_cancel has its own wording.
TEST(AppCliAliases, McpRuntimeQueryAndProfileTools) {
  // query and profile_doc pass on known fields only, so "other" and "x" vanish, yet a known field
  // holding null is kept. An unknown profile_doc action ends as "help kestrix".
  // kestrix_update_creator_profile overrides the docType it is given: "soul" becomes
  // "creator_profile", while kestrix_update_profile_doc keeps it.
  const TranslationCase cases[] = {
      {"mcp", R"({"action": "list_tools"})", "workflow",
       R"({"__compat": {"legacyCommand": "list_tools", "legacyToolName": "mcp", "translatedAction": "mcp.listTools"},
           "action": "mcp.listTools", "payload": {}})"},
      {"vantor_mcp", R"({"action": "list-tools"})", "workflow",
       R"({"__compat": {"legacyCommand": "list-tools", "legacyToolName": "mcp"}, "command": "mcp list-tools",
           "payload": {}})"},
      {"mcp", R"({"action": "oauth-status"})", "workflow",
       R"({"__compat": {"legacyCommand": "oauth-status", "legacyToolName": "mcp", "translatedAction": "mcp.oauthStatus"},
           "action": "mcp.oauthStatus", "payload": {}})"},
      {"mcp", R"({"action": "list_resource_templates"})", "workflow",
       R"({"__compat": {"legacyCommand": "list_resource_templates", "legacyToolName": "mcp", "translatedAction": "mcp.listResourceTemplates"},
           "action": "mcp.listResourceTemplates", "payload": {}})"},
      {"mcp", R"({})", "workflow", R"({"__compat": {"legacyToolName": "mcp"}, "command": "mcp ", "payload": {}})"},
      {"runtime_control", R"({"action": "background_tasks_cancel"})", "workflow",
       R"({"__compat": {"legacyCommand": "background_tasks_cancel", "legacyToolName": "runtime_control"},
           "command": "runtime background cancel", "payload": {}})"},
      {"vantor_runtime_control", R"({"action": "tasks_get", "id": "t"})", "workflow",
       R"({"__compat": {"legacyCommand": "tasks_get", "legacyToolName": "runtime_control", "translatedAction": "runtime.tasks.get"},
           "action": "runtime.tasks.get", "payload": {"id": "t"}})"},
      {"runtime_control", R"({"action": "do_some_thing"})", "workflow",
       R"({"__compat": {"legacyCommand": "do_some_thing", "legacyToolName": "runtime_control"},
           "command": "runtime do-some-thing", "payload": {}})"},
      {"query", R"({"operation": "memory.search", "query": "q", "limit": null, "other": 1})", "workflow",
       R"({"__compat": {"legacyCommand": "memory.search", "legacyToolName": "query", "translatedAction": "memory.search"},
           "action": "memory.search", "payload": {"limit": null, "query": "q"}})"},
      {"profile_doc", R"({"action": "read", "docType": "soul", "x": 1})", "workflow",
       R"({"__compat": {"legacyCommand": "read", "legacyToolName": "profile_doc", "translatedAction": "kestrix.profile.read"},
           "action": "kestrix.profile.read", "payload": {"docType": "soul"}})"},
      {"vantor_profile_doc", R"({"action": "delete"})", "workflow",
       R"({"__compat": {"legacyCommand": "delete", "legacyToolName": "profile_doc"}, "command": "help kestrix", "payload": {}})"},
      {"kestrix_update_profile_doc", R"({"docType": "soul", "markdown": "m"})", "workflow",
       R"({"__compat": {"legacyToolName": "kestrix_update_profile_doc", "translatedAction": "kestrix.profile.update"},
           "action": "kestrix.profile.update", "payload": {"docType": "soul", "markdown": "m"}})"},
      {"kestrix_update_creator_profile", R"({"docType": "soul", "reason": "r"})", "workflow",
       R"({"__compat": {"legacyToolName": "kestrix_update_creator_profile", "translatedAction": "kestrix.profile.update"},
           "action": "kestrix.profile.update", "payload": {"docType": "creator_profile", "reason": "r"}})"},
  };
  for (const TranslationCase& c : cases) test::expect_translation(c);
}

// Slashes at the ends are ignored and the name itself matches in any of the shown spellings, but
// the suffix is case-sensitive: "Agent.MD" keeps it and falls back to "user", the result for empty
// and unknown names too.
TEST(AppCliAliases, ProfileDocumentTypes) {
  struct Case {
    std::string_view name, type;
  };
  // Suffix order matters. ".md" goes first, repeatedly, then ".markdown": "soul.markdown.md"
  // shrinks to "soul", while "soul.md.markdown" stops at "soul.md", which matches nothing and
  // gives "user".
  for (const Case& c : {Case{"/Soul.md", "soul"}, Case{"CreatorProfile.markdown", "creator_profile"},
                        Case{"agent.md.md", "agent"}, Case{"Agent.MD", "user"}, Case{"identity.md", "user"},
                        Case{"creator-profile/", "creator_profile"}, Case{"", "user"},
                        Case{"soul.md.markdown", "user"}, Case{"soul.markdown.md", "soul"}}) {
    EXPECT_EQ(profile_doc_type(c.name), c.type) << c.name;
  }
}

}  // namespace
}  // namespace vantor::tools::compat
