#include "cli_runtime/types/tool_records.h"

#include <gtest/gtest.h>

#include "cli_runtime/types/enum_codec.h"

namespace vantor::cli_runtime::types {
namespace {

using record_io::from_text;
using record_io::from_value;
using record_io::to_ordered;
using record_io::to_value;

TEST(CliToolRecordRead, EmptyObjectGivesDefaultsAndWritesEveryKey) {
  auto tool = from_text<CliToolRecord>("{}");
  ASSERT_TRUE(tool) << tool.error();
  EXPECT_EQ(tool->source, CliToolSource::system);
  EXPECT_EQ(tool->health, CliToolHealth::unknown);
  EXPECT_FALSE(tool->resolved_path);
  EXPECT_FALSE(tool->metadata);
  EXPECT_EQ(dump_compact(to_ordered(*tool)),
            R"({"id":"","name":"","executable":"","resolvedPath":null,"resolvedFrom":null,)"
            R"("environmentId":null,"source":"system","installMethod":null,"installSpec":null,)"
            R"("version":null,"health":"unknown","manifestId":null,"lastCheckedAt":null,)"
            R"("effectivePathPreview":[],"searchedPathEntriesCount":null,)"
            R"("isInDefaultDetectCatalog":false,"metadata":null})");
}

TEST(CliToolRecordRead, FullRecordRoundTripsInBothForms) {
  CliToolRecord tool;
  tool.id = "cli-tool-rg";
  tool.name = "rg";
  tool.executable = "rg";
  tool.resolved_path = "/usr/bin/rg";
  tool.resolved_from = CliResolvedFrom::host_shell_path;
  tool.environment_id = "cli-env-app-global";
  tool.source = CliToolSource::app_managed;
  tool.install_method = CliInstallMethod::cargo;
  tool.install_spec = "ripgrep";
  tool.version = "ripgrep 14.1.0";
  tool.health = CliToolHealth::ready;
  tool.manifest_id = "cli-manifest-rg";
  tool.last_checked_at = 1700000000123;
  tool.effective_path_preview = {"/usr/local/bin", "/usr/bin"};
  tool.searched_path_entries_count = 18446744073709551615ull;
  tool.is_in_default_detect_catalog = true;
  tool.metadata = Json{{"versionProbeSucceeded", true}, {"pathScan", {{"b", 1}, {"a", 2}}}};

  auto text = dump_pretty(to_ordered(tool));
  auto back = from_text<CliToolRecord>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_value(*back), to_value(tool));
  EXPECT_EQ(*back->searched_path_entries_count, 18446744073709551615ull);
  EXPECT_EQ(back->install_method, CliInstallMethod::cargo);

  // The value form holds the same keys and values with the keys sorted.
  Json value = to_value(tool);
  EXPECT_EQ(value.begin().key(), "effectivePathPreview");
  EXPECT_EQ(value, Json::parse(dump_compact(to_ordered(tool))));
  EXPECT_EQ(value["lastCheckedAt"], 1700000000123);  // a number, not text
}

TEST(CliToolRecordRead, AcceptedFormsOfKeysAndValues) {
  auto tool = from_text<CliToolRecord>(
      R"({"version":null,"health":{"broken":null},"lastCheckedAt":-5,)"
      R"("extra":[{"a":[1,2]},{"b":null}],"metadata":{"k":1,"k":2},"resolvedFrom": { "explicit_path" : null } })");
  ASSERT_TRUE(tool) << tool.error();
  EXPECT_FALSE(tool->version);
  EXPECT_EQ(tool->health, CliToolHealth::broken);
  EXPECT_EQ(tool->last_checked_at, -5);
  EXPECT_EQ(tool->resolved_from, CliResolvedFrom::explicit_path);
  EXPECT_EQ(tool->metadata, (Json{{"k", 2}}));
  EXPECT_FALSE(dump_compact(to_ordered(*tool)).contains("extra"));

  auto positional = from_text<CliToolRecord>(R"(["cli-tool-git","git","git",null,"unknown"])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->executable, "git");
  EXPECT_EQ(positional->resolved_from, CliResolvedFrom::unknown);
  EXPECT_EQ(positional->health, CliToolHealth::unknown);
}

TEST(CliToolRecordRead, RejectedValuesFailWithPosition) {
  struct Case {
    std::string_view input, error;
  };
  for (auto [input, error] : {
           Case{R"({"health":null})", "expected value at line 1 column 11"},
           Case{R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
           Case{R"({"effectivePathPreview":null})", "invalid type: null, expected a sequence at line 1 column 28"},
           Case{R"({"health":"Ready"})",
                "unknown variant `Ready`, expected one of `unknown`, `ready`, `missing`, `broken` at line 1 column 17"},
           Case{R"({"health":{"Ready":null}})",
                "unknown variant `Ready`, expected one of `unknown`, `ready`, `missing`, `broken` at line 1 column 18"},
           Case{R"({"health":{"ready":1}})", "invalid type: integer `1`, expected unit at line 1 column 20"},
           Case{R"({"health":{}})", "expected value at line 1 column 12"},
           Case{R"({"health":{"ready":null,"missing":null}})", "expected value at line 1 column 23"},
           Case{R"({"health":5})", "expected value at line 1 column 11"},
           Case{R"({"searchedPathEntriesCount":-1})",
                "invalid value: integer `-1`, expected u64 at line 1 column 30"},
           Case{R"({"lastCheckedAt":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 20"},
           Case{R"({"lastCheckedAt":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 20"},
           Case{R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
           Case{R"(["a","b","c",null,null,null,"system",null,null,null,"unknown",null,null,[],null,false,null,1])",
                "trailing characters at line 1 column 92"},
           Case{"true", "invalid type: boolean `true`, expected struct CliToolRecord at line 1 column 4"},
       }) {
    auto tool = from_text<CliToolRecord>(input);
    ASSERT_FALSE(tool) << input;
    EXPECT_EQ(tool.error().message(), error) << input;
  }
}

TEST(CliToolManifestRecordRead, DefaultsKeptParserAndCommands) {
  auto manifest = from_text<CliToolManifestRecord>(
      R"({"id":"cli-manifest-gh","toolId":"cli-tool-gh","preferredParser":"lines",)"
      R"("commands":[{"name":"pr"},["issue","Manage issues"]]})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->generated_at, 0);
  EXPECT_EQ(manifest->preferred_parser, CliOutputParser::lines);
  ASSERT_EQ(manifest->commands.size(), 2u);
  EXPECT_EQ(manifest->commands[0].summary, "");
  EXPECT_EQ(manifest->commands[1].summary, "Manage issues");
  EXPECT_EQ(dump_compact(to_ordered(*manifest)),
            R"({"id":"cli-manifest-gh","toolId":"cli-tool-gh","toolName":"","version":null,)"
            R"("supportsJsonOutput":false,"supportsVersionFlag":false,"preferredParser":"lines",)"
            R"("commands":[{"name":"pr","summary":""},{"name":"issue","summary":"Manage issues"}],)"
            R"("generatedAt":0,"helpExcerpt":null})");
  auto back = from_text<CliToolManifestRecord>(dump_pretty(to_ordered(*manifest)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_value(*back), to_value(*manifest));

  for (std::string_view input : {R"({"generatedAt":null})", R"({"commands":[{"name":null}]})",
                                 R"({"commands":[{"summary":1}]})", R"({"preferredParser":"JSON"})"}) {
    EXPECT_FALSE(from_text<CliToolManifestRecord>(input)) << input;
  }
}

TEST(CliInstallMethodValue, ReadsTextOrOneKeyObject) {
  struct Case {
    Json input;
    std::optional<CliInstallMethod> method;
    std::string_view error;
  };
  for (const auto& [input, method, error] : std::vector<Case>{
           {"npm", CliInstallMethod::npm, ""},
           {Json{{"uv", nullptr}}, CliInstallMethod::uv, ""},
           {"Npm", std::nullopt,
            "unknown variant `Npm`, expected one of `manual`, `npm`, `pnpm`, `python`, `uv`, `cargo`, `go`, `binary`"},
           {Json(5), std::nullopt, "invalid type: integer `5`, expected string or map"},
           {Json::object(), std::nullopt, "invalid value: map, expected map with a single key"},
           {Json{{"npm", nullptr}, {"uv", nullptr}}, std::nullopt,
            "invalid value: map, expected map with a single key"},
           {Json{{"npm", true}}, std::nullopt, "invalid type: boolean `true`, expected unit"},
       }) {
    auto read = from_value<CliInstallMethod>(input);
    if (method) {
      ASSERT_TRUE(read) << input.dump() << ": " << read.error();
      EXPECT_EQ(*read, *method);
    } else {
      ASSERT_FALSE(read) << input.dump();
      EXPECT_EQ(read.error().message(), error) << input.dump();
    }
  }
}

TEST(CliVocabularies, TextsMatchBothWays) {
  EXPECT_EQ(as_str(CliToolSource::workspace_managed), "workspace_managed");
  EXPECT_EQ(as_str(CliResolvedFrom::managed_environment), "managed_environment");
  EXPECT_EQ(as_str(CliInstallMethod::binary), "binary");
  EXPECT_EQ(from_str<CliInstallMethod>("python"), CliInstallMethod::python);
  EXPECT_EQ(from_str<CliToolHealth>("missing"), CliToolHealth::missing);
  EXPECT_EQ(from_str<CliToolHealth>("Missing"), std::nullopt);
  EXPECT_EQ(from_str<CliOutputParser>("json"), CliOutputParser::json);
}

}  // namespace
}  // namespace vantor::cli_runtime::types
