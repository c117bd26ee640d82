/*
 * Resolves command-line environments against a fresh application state and checks the stored
 * records and the folders made for them. A request goes to an explicit id, an isolated task, a
 * workspace folder, an environment that already has the wanted tool, or else the app-wide
 * environment. Apart from the explicit id and the tool lookup, the record is created at first use
 * and refreshed later. Installed tools are added by environment id and steer later requests that
 * name a tool.
 */
#include "cli_runtime/environment_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_runtime/detector.h"
#include "cli_runtime/runtime_resolver.h"
#include "persistence/store_access.h"
#include "persistence/store_load.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::environment_store {
namespace {

namespace fs = std::filesystem;
using runtime_resolver::CliEnvironmentResolveRequest;
using runtime_resolver::resolve_cli_environment;
using types::CliEnvironmentRecord;
using types::CliEnvironmentScope;

// A state and a temporary home for one test. The home is declared first because the other members
// take their paths from it, and it is removed last, after the state is gone.
struct EnvironmentWorld {
  testing::TempHome home;
  AppState state{home.root() / "vantor-state.json", persistence::default_store()};
  // The environments are expected in a folder next to the state file.
  fs::path environments = home.root() / "cli-runtime" / "environments";

  // Returns a copy of the list, so a result taken earlier does not follow later changes to the
  // store.
  std::vector<CliEnvironmentRecord> stored() {
    return *persistence::with_store(state, [](const store::AppStore& s) { return s.cli_environments; });
  }
};

TEST(CliEnvironmentResolution, TheFirstRequestCreatesTheAppGlobalEnvironmentAndTheSecondReusesIt) {
  EnvironmentWorld world;
  // An empty request names no id, scope, task, folder or tool, and so falls through to the
  // app-wide default.
  auto first = resolve_cli_environment(world.state, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->reused_existing);
  EXPECT_EQ(first->reason, "defaulted to app-global environment");
  const CliEnvironmentRecord& created = first->environment;
  EXPECT_EQ(created.id, "cli-env-app-global");
  const fs::path root = world.environments / "app-global";
  EXPECT_EQ(created.root_path, root.string());
  EXPECT_TRUE(fs::is_directory(root / "bin"));
  EXPECT_TRUE(fs::is_directory(root / "node_modules" / ".bin"));
  EXPECT_EQ(created.path_entries, (std::vector<std::string>{(root / "bin").string(), (root / "node_modules" / ".bin").string()}));
  EXPECT_EQ(created.metadata, Json({{"scopeKey", "app-global"}}));
  EXPECT_FALSE(created.workspace_root);
  EXPECT_GT(created.created_at, 0);

  // Tools and other metadata entries survive a refresh; the creation time too.
  ASSERT_TRUE(add_installed_tool_to_environment(world.state, created.id, "cli-tool-rg").value());
  // Puts an entry into the stored metadata that resolution does not write itself, to show that a
  // refresh merges and does not replace.
  ASSERT_TRUE(persistence::with_store_mut(world.state, [](store::AppStore& store) {
    (*store.cli_environments.front().metadata)["note"] = "kept";
  }));
  // Times are whole milliseconds; without a pause both could be equal and the check for a later
  // update time would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto second = resolve_cli_environment(world.state, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->reused_existing);
  EXPECT_EQ(second->environment.created_at, created.created_at);
  EXPECT_GT(second->environment.updated_at, created.updated_at);
  EXPECT_EQ(second->environment.installed_tool_ids, std::vector<std::string>{"cli-tool-rg"});
  EXPECT_EQ(second->environment.metadata, Json({{"note", "kept"}, {"scopeKey", "app-global"}}));
  EXPECT_EQ(world.stored().size(), 1u);
}

TEST(CliEnvironmentResolution, RuntimesAreFoundOnTheEnvironmentsPath) {
  const char* path = std::getenv("PATH");
  // An unset PATH gives a null pointer, which must not become a string. The host is asked first
  // because the test means something only where a node program can be found.
  const auto on_host = detector::detect_runtime_inventory({{"PATH", path != nullptr ? path : ""}});
  if (!on_host.node) GTEST_SKIP() << "runtime detection finds no node program on this PATH";
  EnvironmentWorld world;
  auto resolved = resolve_cli_environment(world.state, {});
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_TRUE(resolved->environment.runtimes.node);
  EXPECT_TRUE(fs::exists(*resolved->environment.runtimes.node)) << *resolved->environment.runtimes.node;
  EXPECT_EQ(fs::path(*resolved->environment.runtimes.node).filename(), "node");
}

// The hash is taken over the text, not over the folder it leads to, so a slash at the end gives a
// second environment. The folders need not exist.
TEST(CliEnvironmentResolution, WorkspaceEnvironmentsAreNamedByTheHashOfTheFolderText) {
  EnvironmentWorld world;
  // sha256("/work/ws-a") and sha256("/work/ws-a/"), first 16 hex digits.
  const std::vector<std::pair<std::string, std::string>> cases{{"/work/ws-a", "c21c9fdacb16184f"},
                                                               {"/work/ws-a/", "01be29d870e41240"}};
  for (const auto& [folder, hash] : cases) {
    CliEnvironmentResolveRequest request;
    // The added spaces must be gone before hashing, or the expected ids would not match.
    request.workspace_root = "  " + folder + " ";
    auto resolved = resolve_cli_environment(world.state, request);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->environment.id, "cli-env-workspace-" + hash);
    EXPECT_EQ(resolved->environment.scope, CliEnvironmentScope::workspace_local);
    EXPECT_EQ(resolved->environment.workspace_root, folder);
    EXPECT_EQ(resolved->environment.root_path, (world.environments / "workspace" / hash).string());
    EXPECT_EQ(resolved->environment.metadata, Json({{"scopeKey", "workspace-local"}, {"workspaceHash", hash}}));
    EXPECT_EQ(resolved->reason, "resolved workspace-local environment for " + folder);
    EXPECT_FALSE(resolved->reused_existing);
    // The same request again finds the stored record, which is why two folders leave just two
    // records.
    EXPECT_TRUE(resolve_cli_environment(world.state, request)->reused_existing);
  }
  EXPECT_EQ(world.stored().size(), 2u);

  // The workspace scope without a folder serves the active space's workspace folder.
  CliEnvironmentResolveRequest active;
  active.scope = CliEnvironmentScope::workspace_local;
  auto resolved = resolve_cli_environment(world.state, active);
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_TRUE(resolved->environment.workspace_root);
  EXPECT_TRUE(fs::path(*resolved->environment.workspace_root).string().starts_with(world.home.home().string()))
      << *resolved->environment.workspace_root;

  // The fallback to the active space belongs to resolve_cli_environment; ensure_environment_record
  // takes its arguments as they are and answers with an error.
  auto missing = ensure_environment_record(world.state, CliEnvironmentScope::workspace_local, std::nullopt, std::nullopt);
  EXPECT_EQ(missing.error().message(), "workspace-local environment requires workspace_root");
}

TEST(CliEnvironmentResolution, TaskEnvironmentsAreNamedByTheTaskSlugAndStayInsideTheirFolder) {
  EnvironmentWorld world;
  CliEnvironmentResolveRequest request;
  // Trimmed, this is "build/step.1"; the slash and the dot each become a hyphen in the id and
  // folder name, while the metadata keeps the trimmed text.
  request.task_id = " build/step.1 ";
  request.isolate_task = true;
  // Isolation goes before the workspace folder, which leaves no trace in the result.
  request.workspace_root = "/work/ignored";
  auto resolved = resolve_cli_environment(world.state, request);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->environment.id, "cli-env-task-build-step-1");
  EXPECT_EQ(resolved->environment.root_path, (world.environments / "ephemeral" / "build-step-1").string());
  EXPECT_EQ(resolved->environment.metadata, Json({{"scopeKey", "task-ephemeral"}, {"taskId", "build/step.1"}}));
  EXPECT_EQ(resolved->reason, "resolved isolated task environment for build/step.1");
  EXPECT_FALSE(resolved->reused_existing);
  EXPECT_TRUE(resolve_cli_environment(world.state, request)->reused_existing);

  // Here each replaced character gives its own hyphen and none are dropped: the six characters
  // before the x in "../../x" become six hyphens. With no dots or separators left, the folder
  // cannot climb out of "ephemeral".
  const std::vector<std::pair<std::string, std::string>> slugs{{"", "root"}, {"../../x", "------x"}, {"a\\b", "a-b"}};
  for (const auto& [task, slug] : slugs) {
    auto ensured = ensure_environment_record(world.state, CliEnvironmentScope::task_ephemeral, std::nullopt, task);
    ASSERT_TRUE(ensured) << ensured.error();
    EXPECT_EQ(ensured->id, "cli-env-task-" + slug);
    EXPECT_EQ(fs::path(ensured->root_path).parent_path(), world.environments / "ephemeral");
  }

  // Resolving treats a blank task id as missing, whereas ensure_environment_record accepts an
  // empty one as "root" and fails only when none is given.
  CliEnvironmentResolveRequest blank;
  blank.scope = CliEnvironmentScope::task_ephemeral;
  blank.task_id = "  ";
  EXPECT_EQ(resolve_cli_environment(world.state, blank).error().message(), "task-ephemeral environment requires taskId");
  EXPECT_EQ(ensure_environment_record(world.state, CliEnvironmentScope::task_ephemeral, std::nullopt, std::nullopt).error().message(),
            "task-ephemeral environment requires task_id");
  // Without isolation a task id alone asks for nothing special.
  CliEnvironmentResolveRequest plain;
  plain.task_id = "build";
  EXPECT_EQ(resolve_cli_environment(world.state, plain)->environment.id, "cli-env-app-global");
}

TEST(CliEnvironmentResolution, ExplicitIdsAndInstalledToolsAnswerTheStoredRecord) {
  EnvironmentWorld world;
  // The task environment is made before the app-wide one, yet the stored list has the app-wide one
  // first, so positions do not follow the order of creation.
  auto created = ensure_environment_record(world.state, CliEnvironmentScope::task_ephemeral, std::nullopt, "t1");
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(ensure_environment_record(world.state, CliEnvironmentScope::app_global, std::nullopt, std::nullopt));

  CliEnvironmentResolveRequest explicit_id;
  explicit_id.environment_id = " cli-env-task-t1 ";
  // An explicit id settles the request, so the tool id is not looked at.
  explicit_id.tool_id = "cli-tool-ignored";
  auto found = resolve_cli_environment(world.state, explicit_id);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->reason, "explicit environment id: cli-env-task-t1");
  EXPECT_TRUE(found->reused_existing);
  // Looking up an explicit id only reads: the update time stays as it was, unlike the refresh on
  // other routes.
  EXPECT_EQ(found->environment.updated_at, created->updated_at);
  explicit_id.environment_id = " cli-env-nope ";
  EXPECT_EQ(resolve_cli_environment(world.state, explicit_id).error().message(), "cli environment not found: cli-env-nope");

  // Installed tools: trimmed, sorted, listed once; blank ids and unknown environments
  // change nothing.
  for (const char* tool : {" cli-tool-b ", "cli-tool-a", "cli-tool-b"}) {
    // The answer is true for the repeated tool too, so true means that the environment has the
    // tool and not that it was newly added.
    ASSERT_TRUE(add_installed_tool_to_environment(world.state, "cli-env-task-t1", tool).value());
  }
  EXPECT_FALSE(add_installed_tool_to_environment(world.state, "cli-env-task-t1", "   ").value());
  // The environment id is compared exactly, so the leading space makes it unknown here, although
  // resolving by id trims it.
  EXPECT_FALSE(add_installed_tool_to_environment(world.state, " cli-env-task-t1", "cli-tool-c").value());
  const auto stored = world.stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "cli-env-app-global");
  EXPECT_EQ(stored[1].installed_tool_ids, (std::vector<std::string>{"cli-tool-a", "cli-tool-b"}));

  CliEnvironmentResolveRequest by_tool;
  by_tool.tool_id = " cli-tool-b ";
  auto reused = resolve_cli_environment(world.state, by_tool);
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(reused->environment.id, "cli-env-task-t1");
  EXPECT_EQ(reused->reason, "reused existing environment for tool: cli-tool-b");
  // A tool that no environment has is not an error; the request goes on to the app-wide default.
  by_tool.tool_id = "cli-tool-unknown";
  EXPECT_EQ(resolve_cli_environment(world.state, by_tool)->reason, "defaulted to app-global environment");

  EXPECT_EQ(environment_bin_dir(stored[1]), stored[1].root_path + "/bin");
}

}  // namespace
}  // namespace vantor::cli_runtime::environment_store
