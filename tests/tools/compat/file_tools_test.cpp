#include "tools/compat/file_tools.h"

#include <gtest/gtest.h>

#include "compat_test_support.h"

namespace vantor::tools::compat {
namespace {

using test::J;
using test::TranslationCase;

TEST(FileTools, VirtualPathEdgeCases) {
  const TranslationCase cases[] = {
      {"Read", R"({"path": "notes/a.md"})", "resource",
       R"({"__compat": {"legacyToolName": "Read", "translatedAction": "workspace.read"}, "action": "workspace.read", "path": "notes/a.md"})"},
      {"Read", R"({})", "resource",
       R"({"__compat": {"legacyToolName": "Read", "translatedAction": "workspace.read"}, "action": "workspace.read"})"},
      {"List", R"("x")", "resource",
       R"({"__compat": {"legacyToolName": "List", "translatedAction": "workspace.list"}, "action": "workspace.list"})"},
      {"Read", R"({"path": "KNOWLEDGE:///docs/a.md"})", "resource",
       R"({"__compat": {"legacyToolName": "Read", "translatedAction": "knowledge.read"}, "action": "knowledge.read",
           "path": "docs/a.md", "scope": "knowledge"})"},
      {"Read", R"({"path": "/tmp/notes/a.md", "offset": 3, "path2": 1})", "resource",
       R"({"__compat": {"legacyToolName": "Read", "translatedAction": "workspace.read"}, "action": "workspace.read",
           "offset": 3, "path": "/tmp/notes/a.md"})"},
      {"Read", R"({"path": "web://example.com/page"})", "workflow",
       R"({"__compat": {"legacyCommand": "web://example.com/page", "legacyToolName": "Read", "translatedAction": "web.fetch"},
           "action": "web.fetch", "payload": {"url": "https://example.com/page"}})"},
      {"Read", R"({"path": "web://https://example.com/x", "limit": 500, "maxChars": 800, "includeLinks": true})", "workflow",
       R"({"__compat": {"legacyCommand": "web://https://example.com/x", "legacyToolName": "Read", "translatedAction": "web.fetch"},
           "action": "web.fetch", "payload": {"includeLinks": true, "maxChars": 800, "url": "https://example.com/x"}})"},
      {"Read", R"({"payload": {"path": "http://example.com/p", "limit": 500}})", "workflow",
       R"({"__compat": {"legacyCommand": "http://example.com/p", "legacyToolName": "Read", "translatedAction": "web.fetch"},
           "action": "web.fetch", "payload": {"maxChars": 500, "url": "http://example.com/p"}})"},
      {"Read", R"({"path": "assets://abc/preview.png"})", "workflow",
       R"({"__compat": {"legacyCommand": "assets://abc/preview.png", "legacyToolName": "Read", "translatedAction": "assets.get"},
           "action": "assets.get", "payload": {"id": "abc"}})"},
      {"Read", R"({"path": "assets://"})", "resource",
       R"({"__compat": {"legacyToolName": "Read", "translatedAction": "workspace.read"}, "action": "workspace.read"})"},
      {"Read", R"({"path": "editor://current/project", "filePath": "f", "query": "q"})", "editor",
       R"({"__compat": {"legacyCommand": "editor://current/project", "legacyToolName": "Read", "translatedAction": "project_read"},
           "action": "project_read", "filePath": "f"})"},
      {"Read", R"({"path": "editor://PROJECT"})", "editor",
       R"({"__compat": {"legacyCommand": "editor://PROJECT", "legacyToolName": "Read", "translatedAction": "project_read"},
           "action": "project_read"})"},
      {"Read", R"({"path": "editor://project-notes"})", "editor",
       R"({"__compat": {"legacyCommand": "editor://project-notes", "legacyToolName": "Read", "translatedAction": "script_read"},
           "action": "script_read"})"},
      {"Read", R"({"path": "editor://current"})", "editor",
       R"({"__compat": {"legacyCommand": "editor://current", "legacyToolName": "Read", "translatedAction": "script_read"},
           "action": "script_read"})"},
      {"Read", R"({"path": "manuscripts://current"})", "workflow",
       R"({"__compat": {"legacyCommand": "manuscripts://current", "legacyToolName": "Read", "translatedAction": "manuscripts.readCurrent"},
           "action": "manuscripts.readCurrent", "payload": {}})"},
      {"Read", R"({"path": "manuscripts://current/"})", "workflow",
       R"({"__compat": {"legacyCommand": "manuscripts://current/", "legacyToolName": "Read", "translatedAction": "manuscripts.read"},
           "action": "manuscripts.read", "payload": {"path": "current/"}})"},
      {"Read", R"({"path": "profile://"})", "workflow",
       R"({"__compat": {"legacyCommand": "profile://", "legacyToolName": "Read", "translatedAction": "kestrix.profile.bundle"},
           "action": "kestrix.profile.bundle", "payload": {}})"},
      {"Read", R"({"path": "profiles://creator_profile"})", "workflow",
       R"({"__compat": {"legacyCommand": "profiles://creator_profile", "legacyToolName": "Read", "translatedAction": "kestrix.profile.read"},
           "action": "kestrix.profile.read", "payload": {"docType": "creator_profile"}})"},
      {"Read", R"({"path": "kestrix://profile/bundle"})", "workflow",
       R"({"__compat": {"legacyCommand": "kestrix://profile/bundle", "legacyToolName": "Read", "translatedAction": "kestrix.profile.bundle"},
           "action": "kestrix.profile.bundle", "payload": {}})"},
      {"Read", R"({"path": "kestrix://profile/Soul.md"})", "workflow",
       R"({"__compat": {"legacyCommand": "kestrix://profile/Soul.md", "legacyToolName": "Read", "translatedAction": "kestrix.profile.read"},
           "action": "kestrix.profile.read", "payload": {"docType": "soul"}})"},
      {"Read", R"({"path": "kestrix://projects"})", "resource",
       R"({"__compat": {"legacyToolName": "Read", "translatedAction": "workspace.read"}, "action": "workspace.read", "path": "projects"})"},
      {"List", R"({"path": "assets://"})", "workflow",
       R"({"__compat": {"legacyCommand": "assets://", "legacyToolName": "List", "translatedAction": "assets.search"},
           "action": "assets.search", "payload": {"query": ""}})"},
      {"List", R"({"path": "subjects://s1/photos"})", "workflow",
       R"({"__compat": {"legacyCommand": "subjects://s1/photos", "legacyToolName": "List", "translatedAction": "assets.get"},
           "action": "assets.get", "payload": {"id": "s1"}})"},
      {"List", R"({"path": "memory://"})", "workflow",
       R"({"__compat": {"legacyCommand": "memory://", "legacyToolName": "List", "translatedAction": "memory.list"},
           "action": "memory.list", "payload": {}})"},
      {"List", R"({"path": "manuscripts://drafts"})", "workflow",
       R"({"__compat": {"legacyCommand": "manuscripts://drafts", "legacyToolName": "List", "translatedAction": "manuscripts.list"},
           "action": "manuscripts.list", "payload": {}})"},
      {"List", R"({"path": "knowledge://a", "limit": 5})", "resource",
       R"({"__compat": {"legacyToolName": "List", "translatedAction": "knowledge.list"}, "action": "knowledge.list",
           "limit": 5, "path": "a", "scope": "knowledge"})"},
      {"Search", R"({"path": "notes", "glob": "*.md"})", "resource",
       R"({"__compat": {"legacyToolName": "Search", "translatedAction": "workspace.search"}, "action": "workspace.search",
           "path": "notes", "pattern": "*.md"})"},
      {"Search", R"({"glob": "*.md", "pattern": "*.txt"})", "resource",
       R"({"__compat": {"legacyToolName": "Search", "translatedAction": "workspace.search"}, "action": "workspace.search",
           "pattern": "*.txt"})"},
      {"Search", R"({"path": "manuscripts://drafts", "query": "q"})", "resource",
       R"({"__compat": {"legacyToolName": "Search", "translatedAction": "workspace.search"}, "action": "workspace.search",
           "path": "drafts", "query": "q"})"},
      {"Search", R"({"path": "web://", "query": "q"})", "workflow",
       R"({"__compat": {"legacyCommand": "web://", "legacyToolName": "Search"}, "command": "help",
           "payload": {"input": {"path": "web://", "query": "q"}, "operation": "search", "resource": "web"}})"},
      {"Search", R"({"path": "memory://", "query": "q", "limit": 2})", "workflow",
       R"({"__compat": {"legacyCommand": "memory://", "legacyToolName": "Search", "translatedAction": "memory.search"},
           "action": "memory.search", "payload": {"query": "q"}})"},
      {"Search", R"({"path": "assets://", "query": "q", "limit": 2})", "workflow",
       R"({"__compat": {"legacyCommand": "assets://", "legacyToolName": "Search", "translatedAction": "assets.search"},
           "action": "assets.search", "payload": {"limit": 2, "query": "q"}})"},
      {"Write", R"({"path": "notes/a.md", "content": "x"})", "workflow",
       R"({"__compat": {"legacyCommand": "notes/a.md", "legacyToolName": "Write"}, "command": "help write",
           "payload": {"content": "x", "path": "notes/a.md"}})"},
      {"Write", R"({"path": "notes/a.md"})", "workflow",
       R"({"__compat": {"legacyCommand": "notes/a.md", "legacyToolName": "Write"}, "command": "help write",
           "payload": {"content": "", "path": "notes/a.md"}})"},
      {"Write", R"({"path": "manuscripts://", "content": "body"})", "workflow",
       R"({"__compat": {"legacyCommand": "manuscripts://", "legacyToolName": "Write", "translatedAction": "manuscripts.writeCurrent"},
           "action": "manuscripts.writeCurrent", "payload": {"content": "body"}})"},
      {"Write", R"({"path": " manuscripts://current ", "content": "body"})", "workflow",
       R"({"__compat": {"legacyCommand": " manuscripts://current ", "legacyToolName": "Write", "translatedAction": "manuscripts.writeCurrent"},
           "action": "manuscripts.writeCurrent", "payload": {"content": "body"}})"},
      {"Write", R"({"path": "kestrix://profile/soul", "content": "x"})", "workflow",
       R"({"__compat": {"legacyCommand": "kestrix://profile/soul", "legacyToolName": "Write"}, "command": "help write",
           "payload": {"content": "x", "path": "kestrix://profile/soul"}})"},
      {"Write", R"({"path": "profiles://soul.md", "content": "x"})", "workflow",
       R"({"__compat": {"legacyCommand": "profiles://soul.md", "legacyToolName": "Write", "translatedAction": "kestrix.profile.update"},
           "action": "kestrix.profile.update", "payload": {"docType": "soul", "markdown": "x"}})"},
      {"Write", R"({"path": "editor://", "content": {"blocks": [1]}, "source": "ai"})", "editor",
       R"({"__compat": {"legacyCommand": "editor://", "legacyToolName": "Write", "translatedAction": "script_update"},
           "action": "script_update", "content": {"blocks": [1]}, "source": "ai"})"},
      {"knowledge_glob", R"({"glob": "*.md", "rootPath": "a"})", "resource",
       R"({"action": "list", "rootPath": "a", "scope": "knowledge"})"},
      {"knowledge_read", R"({"path": "p", "blockId": "b", "x": 1})", "resource",
       R"({"action": "read", "blockId": "b", "path": "p", "scope": "knowledge"})"},
      {"knowledge_grep", R"("q")", "resource", R"({"action": "search", "scope": "knowledge"})"},
      {"vantor_read_path", R"({"path": "a.md", "offset": 10})", "resource", R"({"action": "read", "path": "a.md"})"},
      {"vantor_list_directory", R"({"path": "d", "limit": 3, "maxChars": 9})", "resource",
       R"({"action": "list", "limit": 3, "maxChars": 9, "path": "d"})"},
  };
  for (const TranslationCase& c : cases) test::expect_translation(c);
}

TEST(FileTools, SplittingPaths) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_virtual_path(" Web :////a/b/ "), P("web", "a/b/"));
  EXPECT_EQ(split_virtual_path("web:// /a"), P("web", " /a"));
  EXPECT_EQ(split_virtual_path("/abs/x"), P("workspace", "/abs/x"));
  EXPECT_EQ(split_virtual_path("a://b://c"), P("a", "b://c"));
  EXPECT_EQ(asset_id_from_resource_path("//abc/d/"), "abc");
  EXPECT_EQ(asset_id_from_resource_path("///"), "");
}

}  // namespace
}  // namespace vantor::tools::compat
