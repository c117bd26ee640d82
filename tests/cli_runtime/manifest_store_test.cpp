/*
 * Checks lookups and upserts on the lists of tools and manifests kept in the application state.
 * Each test builds a world whose store starts with chosen lists, calls the registry functions on
 * it and reads the lists back to see both content and order. Upserts sort the list they change,
 * and lookups answer with the first match in stored order, so the two together decide which of
 * several similar records is found. The last test breaks the store lock, after which that world
 * can no longer be read or written.
 */
#include "cli_runtime/manifest_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::manifest_store {
namespace {

using types::CliToolManifestRecord;
using types::CliToolRecord;

CliToolRecord manifest_store_tool(std::string id, std::string name, std::string executable = "") {
  CliToolRecord tool;
  tool.id = std::move(id);
  tool.name = std::move(name);
  // The fallback has to read tool.name, because the parameter name was already moved from on the
  // line before.
  tool.executable = executable.empty() ? tool.name : std::move(executable);
  return tool;
}

// The tool name serves as a label in these tests: it tells apart manifests that share a tool id.
CliToolManifestRecord manifest_store_manifest(std::string id, std::string tool_id, std::string tool_name = "") {
  CliToolManifestRecord manifest;
  manifest.id = std::move(id);
  manifest.tool_id = std::move(tool_id);
  manifest.tool_name = std::move(tool_name);
  return manifest;
}

// A store that starts with the given lists, as if read from a file in that order.
struct ManifestStoreWorld {
  // Must stay declared before the state: members are built in this order and destroyed in reverse,
  // so the folder exists for as long as the state that has its file there.
  testing::TempHome home;
  AppState state;

  // The function passed to the state moves the lists into the store as they are. Unsorted lists
  // and duplicate ids therefore get in, which going through the upserts would not allow.
  explicit ManifestStoreWorld(std::vector<CliToolRecord> tools = {}, std::vector<CliToolManifestRecord> manifests = {})
      : state(home.root() / "vantor-state.json", [&] {
          store::AppStore store;
          store.cli_tools = std::move(tools);
          store.cli_manifests = std::move(manifests);
          return store;
        }()) {}

  std::vector<std::string> tool_ids() {
    std::vector<std::string> ids;
    const auto tools = list_cli_tool_records(state).value();
    for (const auto& tool : tools) ids.push_back(tool.id);
    return ids;
  }
  std::vector<CliToolManifestRecord> manifests() {
    // The callback returns the list by value, so a test holds a copy that later upserts do not
    // change.
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.cli_manifests; });
  }
};

TEST(CliToolRegistry, LookupsMatchIdsExactlyAndCommandsAfterTrimming) {
  ManifestStoreWorld world({manifest_store_tool("cli-tool-node", "node"),
                            manifest_store_tool("cli-tool-rg", "ripgrep", "rg")});
  EXPECT_EQ(find_cli_tool_by_id(world.state, "cli-tool-node").value()->name, "node");
  // Finding nothing is a success that holds an empty optional; value() unwraps the result and the
  // expectation then tests the optional.
  EXPECT_FALSE(find_cli_tool_by_id(world.state, " cli-tool-node").value());
  EXPECT_FALSE(find_cli_tool_by_id(world.state, "CLI-TOOL-NODE").value());
  EXPECT_EQ(find_cli_tool_by_command(world.state, " node\t").value()->id, "cli-tool-node");
  // Either the executable or the name finds a tool.
  EXPECT_EQ(find_cli_tool_by_command(world.state, "rg").value()->id, "cli-tool-rg");
  EXPECT_EQ(find_cli_tool_by_command(world.state, "ripgrep").value()->id, "cli-tool-rg");
  // Trimming is the only leniency for commands: case still counts, so "Node" does not find "node".
  EXPECT_FALSE(find_cli_tool_by_command(world.state, "Node").value());
  EXPECT_FALSE(find_cli_tool_by_command(world.state, "   ").value());
}

TEST(CliToolRegistry, UpsertReplacesWholeRecordsAndSortsById) {
  // File order, out of id order, with a duplicate id.
  auto first_copy = manifest_store_tool("cli-tool-b", "b");
  // The versions are what tells the two records with the same id apart later on.
  first_copy.version = "1";
  auto second_copy = manifest_store_tool("cli-tool-b", "b");
  second_copy.version = "2";
  auto stored = manifest_store_tool("cli-tool-c", "shared");
  // Set here so that the replacement below, which has no manifest id, can show that the old one is
  // not carried over.
  stored.manifest_id = "cli-manifest-c";
  ManifestStoreWorld world({stored, first_copy, second_copy});
  // Listing does not sort; the order is still the one given to the constructor.
  EXPECT_EQ(world.tool_ids(), (std::vector<std::string>{"cli-tool-c", "cli-tool-b", "cli-tool-b"}));

  auto replaced = upsert_cli_tool_record(world.state, manifest_store_tool("cli-tool-c", "shared"));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_FALSE(replaced->manifest_id);
  // Replacing one record sorted the whole list, from c, b, b to b, b, c.
  EXPECT_EQ(world.tool_ids(), (std::vector<std::string>{"cli-tool-b", "cli-tool-b", "cli-tool-c"}));
  EXPECT_FALSE(find_cli_tool_by_id(world.state, "cli-tool-c").value()->manifest_id);

  auto third = manifest_store_tool("cli-tool-b", "b");
  third.version = "3";
  ASSERT_TRUE(upsert_cli_tool_record(world.state, third));
  // The replaced copy keeps its place ahead of the other one, since sorting by id leaves equal ids
  // in their order.
  const auto tools = list_cli_tool_records(world.state).value();
  EXPECT_EQ(tools[0].version, "3");  // only the first of the two was replaced
  EXPECT_EQ(tools[1].version, "2");

  // An unknown id adds a record. It shares its name with cli-tool-c, so the lookup below has two
  // candidates.
  ASSERT_TRUE(upsert_cli_tool_record(world.state, manifest_store_tool("cli-tool-a", "shared")));
  EXPECT_EQ(world.tool_ids().front(), "cli-tool-a");
  // Two tools named alike: the one whose id sorts first answers.
  EXPECT_EQ(find_cli_tool_by_command(world.state, "shared").value()->id, "cli-tool-a");
}

TEST(CliToolRegistry, ManifestsAreReplacedByIdOrToolAndSortedByTool) {
  ManifestStoreWorld world({}, {manifest_store_manifest("cli-manifest-z", "cli-tool-z"),
                                manifest_store_manifest("cli-manifest-x", "cli-tool-y", "first"),
                                manifest_store_manifest("cli-manifest-y", "cli-tool-y", "second")});
  // Two manifests belong to this tool, and the earlier one in the list answers.
  EXPECT_EQ(find_cli_tool_manifest_by_tool_id(world.state, "cli-tool-y").value()->tool_name, "first");
  EXPECT_FALSE(find_cli_tool_manifest_by_tool_id(world.state, "y").value());

  // Shares its id with the z manifest and its tool with the y manifests: the first of
  // them in stored order is replaced and the others stay.
  auto stored = upsert_cli_tool_manifest(world.state, manifest_store_manifest("cli-manifest-z", "cli-tool-y", "new"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->tool_name, "new");
  // The manifest at the front matches by id and is overwritten, so its tool changes from z to y.
  // All three now sort alike and keep their order: new, first, second. The count stays at 3.
  const auto manifests = world.manifests();
  ASSERT_EQ(manifests.size(), 3u);
  std::vector<std::string> tools;
  for (const auto& manifest : manifests) tools.push_back(manifest.tool_id + "/" + manifest.tool_name);
  EXPECT_EQ(tools, (std::vector<std::string>{"cli-tool-y/new", "cli-tool-y/first", "cli-tool-y/second"}));

  // Neither the id nor the tool is known, so this one is added as the fourth and sorted to the
  // front.
  ASSERT_TRUE(upsert_cli_tool_manifest(world.state, manifest_store_manifest("cli-manifest-a", "cli-tool-a")));
  EXPECT_EQ(world.manifests().front().tool_id, "cli-tool-a");
  EXPECT_EQ(world.manifests().size(), 4u);
}

TEST(CliToolRegistry, ABrokenStoreLockStoresNothing) {
  ManifestStoreWorld world({manifest_store_tool("cli-tool-node", "node")});
  // The exception reaches the caller, and because it left a callback that may change the store,
  // the lock counts as broken from then on.
  EXPECT_THROW(persistence::with_store_mut(world.state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  const std::string broken = "状态锁已损坏";
  // Reads and writes must all report the same message instead of an empty list or a silent
  // success.
  EXPECT_EQ(list_cli_tool_records(world.state).error().message(), broken);
  EXPECT_EQ(find_cli_tool_by_id(world.state, "cli-tool-node").error().message(), broken);
  EXPECT_EQ(find_cli_tool_by_command(world.state, "node").error().message(), broken);
  EXPECT_EQ(upsert_cli_tool_record(world.state, manifest_store_tool("cli-tool-x", "x")).error().message(), broken);
  EXPECT_EQ(upsert_cli_tool_manifest(world.state, manifest_store_manifest("m", "t")).error().message(), broken);
  EXPECT_EQ(find_cli_tool_manifest_by_tool_id(world.state, "t").error().message(), broken);
  // A blank command never reaches the store.
  auto blank = find_cli_tool_by_command(world.state, " ");
  // A success with no tool, where the same lookup for "node" gave an error just above.
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
}

}  // namespace
}  // namespace vantor::cli_runtime::manifest_store
