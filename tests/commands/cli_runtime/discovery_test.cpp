/*
 * Pins the precedence rules for merging a detected tool record with its stored record, an
 * environment and a manifest. The tests call the merge directly on records built in memory,
 * passing nullopt for the inputs a case does not use. Which side wins depends on the field: some
 * come from detection, some from the store, and the environment and manifest replace what
 * detection said about them.
 */
#include "commands/cli_runtime/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "channel_test_world.h"
#include "cli_runtime/path_env.h"

namespace vantor::commands::cli_runtime::channel_tests {
namespace {

using types::CliEnvironmentScope;
using types::CliInstallMethod;
using types::CliToolHealth;
using types::CliToolRecord;
using types::CliToolSource;

TEST(CliToolMerge, StoredDetailsFillGapsAndDetectionWins) {
  CliToolRecord detected = named_tool_record("jq");
  // A name of spaces counts as missing, so the stored name is used.
  detected.name = "   ";
  // The install method goes the other way from version and health: the stored npm must replace
  // this pnpm.
  detected.install_method = CliInstallMethod::pnpm;
  detected.health = CliToolHealth::ready;
  detected.version = "jq-1.7";
  // Metadata merges key by key. Stored {a:1, b:2} with detected {b:3} gives {a:1, b:3}: the
  // detected value wins on the shared key, and the key known only to the store stays.
  detected.metadata = Json{{"b", 3}};
  CliToolRecord stored = named_tool_record("jq");
  stored.name = "jq (stored)";
  stored.install_method = CliInstallMethod::npm;
  stored.install_spec = "jq@1";
  stored.manifest_id = "cli-manifest-jq";
  stored.environment_id = "cli-env-app-global";
  stored.effective_path_preview = {"/stored/bin"};
  stored.is_in_default_detect_catalog = true;
  stored.version = "old";
  stored.metadata = Json{{"a", 1}, {"b", 2}};

  const CliToolRecord merged = merge_detected_tool_with_stored(detected, stored, std::nullopt, std::nullopt);
  EXPECT_EQ(merged.name, "jq (stored)");
  EXPECT_EQ(merged.install_method, CliInstallMethod::npm);
  EXPECT_EQ(merged.install_spec, "jq@1");
  EXPECT_EQ(merged.manifest_id, "cli-manifest-jq");
  EXPECT_EQ(merged.environment_id, "cli-env-app-global");
  EXPECT_EQ(merged.effective_path_preview, std::vector<std::string>{"/stored/bin"});
  EXPECT_TRUE(merged.is_in_default_detect_catalog);
  EXPECT_EQ(merged.version, "jq-1.7");
  EXPECT_EQ(merged.health, CliToolHealth::ready);
  EXPECT_EQ(merged.metadata, (Json{{"a", 1}, {"b", 3}}));

  // A stored record without install details keeps the detected ones.
  stored.install_method.reset();
  // Both stored install fields are now empty, so the detected pnpm and jq@2 come through. Stored
  // install details win only when present.
  stored.install_spec.reset();
  detected.install_spec = "jq@2";
  const CliToolRecord kept = merge_detected_tool_with_stored(detected, stored, std::nullopt, std::nullopt);
  EXPECT_EQ(kept.install_method, CliInstallMethod::pnpm);
  EXPECT_EQ(kept.install_spec, "jq@2");

  // Metadata that is not an object adds nothing; with nothing left the result is absent.
  stored.metadata = Json("text");
  // With no detected metadata and a stored string that cannot be merged as an object, the result
  // must be an empty optional, not an empty object.
  detected.metadata.reset();
  EXPECT_FALSE(merge_detected_tool_with_stored(detected, stored, std::nullopt, std::nullopt).metadata);
}

// A tool that is missing or broken keeps its stored managed source, so a failed detection does not
// lose track of who manages it. Once the tool is ready, the detected source is taken instead.
TEST(CliToolMerge, StoredManagedSourceHoldsOnlyWhileTheToolIsNotReady) {
  struct Case {
    CliToolHealth detected_health;
    CliToolSource expected;
  };
  for (const Case& c : {Case{CliToolHealth::missing, CliToolSource::app_managed},
                        Case{CliToolHealth::broken, CliToolSource::app_managed},
                        Case{CliToolHealth::ready, CliToolSource::system}}) {
    CliToolRecord detected = named_tool_record("jq");
    // The source of the detected record stays as the helper sets it; the ready row expects that to
    // come through as system.
    detected.health = c.detected_health;
    CliToolRecord stored = named_tool_record("jq");
    stored.source = CliToolSource::app_managed;
    EXPECT_EQ(merge_detected_tool_with_stored(detected, stored, std::nullopt, std::nullopt).source, c.expected)
        << static_cast<int>(c.detected_health);
  }
}

// Covers the two overriding inputs one at a time, without a stored record, so that a change in the
// result can come only from the environment or the manifest.
TEST(CliToolMerge, EnvironmentAndManifestOverrideInThatOrder) {
  struct Case {
    CliEnvironmentScope scope;
    CliToolSource source;
  };
  // Only the workspace scope maps to workspace_managed; the app-wide and the per-task scope both
  // give app_managed.
  for (const Case& c : {Case{CliEnvironmentScope::workspace_local, CliToolSource::workspace_managed},
                        Case{CliEnvironmentScope::app_global, CliToolSource::app_managed},
                        Case{CliEnvironmentScope::task_ephemeral, CliToolSource::app_managed}}) {
    types::CliEnvironmentRecord environment;
    environment.id = "cli-env-x";
    environment.scope = c.scope;
    CliToolRecord detected = named_tool_record("jq");
    // Set to a different id so that the check proves replacement, not just the filling of a gap.
    detected.environment_id = "cli-env-detected";
    const CliToolRecord merged = merge_detected_tool_with_stored(detected, std::nullopt, environment, std::nullopt);
    EXPECT_EQ(merged.environment_id, "cli-env-x");
    EXPECT_EQ(merged.source, c.source) << types::as_str(c.scope);
  }

  types::CliToolManifestRecord manifest;
  manifest.id = "cli-manifest-jq";
  // Three commands give commandCount 3, which must replace the detected 99.
  manifest.commands = {{"a", ""}, {"b", ""}, {"c", ""}};
  manifest.supports_json_output = true;
  manifest.preferred_parser = types::CliOutputParser::json;
  manifest.generated_at = 42;
  CliToolRecord detected = named_tool_record("jq");
  detected.manifest_id = "cli-manifest-old";
  // One key that the manifest also writes and one that it does not: the first is overwritten,
  // while hostShell survives.
  detected.metadata = Json{{"commandCount", 99}, {"hostShell", "kept"}};
  const CliToolRecord merged = merge_detected_tool_with_stored(detected, std::nullopt, std::nullopt, manifest);
  EXPECT_EQ(merged.manifest_id, "cli-manifest-jq");
  // Fields left unset on the manifest are still written, as null for the help excerpt and false
  // for the version flag, so the whole object is compared.
  EXPECT_EQ(merged.metadata, (Json{{"commandCount", 3},
                                   {"helpExcerpt", nullptr},
                                   {"hostShell", "kept"},
                                   {"manifestGeneratedAt", 42},
                                   {"preferredParser", "json"},
                                   {"supportsJsonOutput", true},
                                   {"supportsVersionFlag", false}}));
}

}  // namespace
}  // namespace vantor::commands::cli_runtime::channel_tests
