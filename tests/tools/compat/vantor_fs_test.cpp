#include "tools/compat/vantor_fs.h"

#include <gtest/gtest.h>

#include "compat_test_support.h"

namespace vantor::tools::compat {
namespace {

using test::TranslationCase;

TEST(ProductFileAlias, EdgeCases) {
  const TranslationCase cases[] = {
      {"vantor_fs", R"({"action": "list"})", "resource",
       R"({"__compat": {"legacyCommand": "list", "legacyToolName": "resource", "translatedAction": "workspace.list"},
           "action": "workspace.list"})"},
      {"resource", R"({"action": "read", "scope": "Knowledge", "path": "a.md"})", "resource",
       R"({"__compat": {"legacyCommand": "read", "legacyToolName": "resource", "translatedAction": "knowledge.read"},
           "action": "knowledge.read", "path": "a.md", "scope": "Knowledge"})"},
      {"resource", R"({"action": "list", "scope": " KNOWLEDGE "})", "resource",
       R"({"__compat": {"legacyCommand": "list", "legacyToolName": "resource", "translatedAction": "knowledge.list"},
           "action": "knowledge.list", "scope": " KNOWLEDGE "})"},
      {"resource", R"({"action": "write", "scope": "knowledge"})", "resource",
       R"({"__compat": {"legacyCommand": "write", "legacyToolName": "resource", "translatedAction": "workspace.write"},
           "action": "workspace.write"})"},
      {"resource", R"({"action": "knowledge.search", "scope": "workspace"})", "resource",
       R"({"action": "knowledge.search", "scope": "knowledge"})"},
      {"resource", R"({"action": "workspace.list", "scope": "knowledge"})", "resource", R"({"action": "workspace.list"})"},
      {"resource", R"({"action": " list "})", "resource",
       R"({"__compat": {"legacyCommand": "list", "legacyToolName": "resource", "translatedAction": "workspace.list"},
           "action": "workspace.list"})"},
      {"resource", R"({"action": "workspace.list "})", "resource", R"({"action": "workspace.list"})"},
      {"resource", R"({"action": "workspace.Createdirectory"})", "resource", R"({"action": "workspace.Createdirectory"})"},
      {"resource", R"({"action": "delete"})", "resource", R"({"action": "delete"})"},
      {"resource", R"({"action": "Create_Directory"})", "resource",
       R"({"__compat": {"legacyCommand": "Create_Directory", "legacyToolName": "resource", "translatedAction": "Create.Directory"},
           "action": "Create.Directory"})"},
      {"resource", R"({"action": "workspace_create_directory"})", "resource",
       R"({"__compat": {"legacyCommand": "workspace_create_directory", "legacyToolName": "resource", "translatedAction": "workspace.createDirectory"},
           "action": "workspace.createDirectory"})"},
      {"resource", R"({"action": "workspace-read"})", "resource",
       R"({"__compat": {"legacyCommand": "workspace-read", "legacyToolName": "resource", "translatedAction": "workspace.read"},
           "action": "workspace.read"})"},
      {"resource", R"({"action": 5, "scope": "workspace"})", "resource", R"({"action": 5, "scope": "workspace"})"},
      {"resource", R"({"action": "", "scope": "workspace"})", "resource", R"({"action": "", "scope": "workspace"})"},
      {"resource", R"({"payload": {"action": "list", "path": "p"}})", "resource",
       R"({"__compat": {"legacyCommand": "list", "legacyToolName": "resource", "translatedAction": "workspace.list"},
           "action": "workspace.list", "path": "p", "payload": {"action": "list", "path": "p"}})"},
      {"resource", R"({"action": "read", "scope": "knowledge", "payload": {"scope": "workspace"}})", "resource",
       R"({"__compat": {"legacyCommand": "read", "legacyToolName": "resource", "translatedAction": "knowledge.read"},
           "action": "knowledge.read", "payload": {"scope": "workspace"}, "scope": "knowledge"})"},
      {"vantor_fs", R"("ls")", "resource", "{}"},
      {"resource", R"({})", "resource", "{}"},
  };
  for (const TranslationCase& c : cases) test::expect_translation(c);
}

}  // namespace
}  // namespace vantor::tools::compat
