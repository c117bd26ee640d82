/*
 * Checks how an environment record is read from JSON text and written back. Reading fills absent
 * fields with defaults and ignores unknown keys, but refuses wrong types, repeated keys and
 * unknown scopes with an exact message and position. Writing has two forms, one in the record's
 * own field order and one with sorted keys, and both must carry the same content.
 */
#include "cli_runtime/types/environment_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::cli_runtime::types {
namespace {

using record_io::from_text;
using record_io::to_ordered;
using record_io::to_value;

// Absent values are written as null and empty lists as [], in this order. It is compared as text,
// so a field that moves or is left out makes the test fail.
constexpr std::string_view kEmptyEnvironment =
    R"({"id":"","scope":"app_global","rootPath":"","workspaceRoot":null,"pathEntries":[],)"
    R"("runtimes":{"node":null,"python":null,"uv":null,"pnpm":null,"cargo":null,"go":null},)"
    R"("installedToolIds":[],"createdAt":0,"updatedAt":0,"metadata":null})";

TEST(CliEnvironmentRecordRead, EmptyObjectAndNullMetadataWriteTheDefaultRecord) {
  // An empty array is accepted like an empty object, because a record may also be given as a list
  // of its fields in order.
  for (std::string_view input : {"{}", R"({"metadata":null})", "[]", R"({"pathEntries":[],"other":{"x":[1]}})"}) {
    auto environment = from_text<CliEnvironmentRecord>(input);
    ASSERT_TRUE(environment) << input << ": " << environment.error();
    EXPECT_EQ(environment->scope, CliEnvironmentScope::app_global);
    EXPECT_EQ(dump_compact(to_ordered(*environment)), kEmptyEnvironment) << input;
  }
}

TEST(CliEnvironmentRecordRead, FullRecordRoundTripsInBothForms) {
  CliEnvironmentRecord environment;
  environment.id = "cli-env-workspace-0123456789abcdef";
  environment.scope = CliEnvironmentScope::workspace_local;
  environment.root_path = "/home/u/.config/Vantor/cli-runtime/environments/w";
  environment.workspace_root = "/home/u/work";
  environment.path_entries = {environment.root_path + "/bin", environment.root_path + "/node_modules/.bin"};
  environment.runtimes.node = "/usr/bin/node";
  environment.runtimes.go = "/usr/local/go/bin/go";
  environment.installed_tool_ids = {"cli-tool-a", "cli-tool-b"};
  environment.created_at = 1700000000000;
  // Times are signed, so a negative one has to survive the round trip.
  environment.updated_at = -1;
  environment.metadata = Json{{"scopeKey", "workspace:x"}, {"workspaceHash", "0123456789abcdef"}};

  // The indented text goes through the reader, and the result is compared as a value, so spacing
  // plays no part.
  auto back = from_text<CliEnvironmentRecord>(dump_pretty(to_ordered(environment)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_value(*back), to_value(environment));
  EXPECT_EQ(back->runtimes.go, "/usr/local/go/bin/go");
  EXPECT_FALSE(back->runtimes.python);
  Json value = to_value(environment);
  // The sorted form begins with "createdAt" and "cargo", where the ordered form begins with "id"
  // and "node".
  EXPECT_EQ(value.begin().key(), "createdAt");
  EXPECT_EQ(value["runtimes"].begin().key(), "cargo");
  EXPECT_EQ(value, Json::parse(dump_compact(to_ordered(environment))));
}

// The unknown "java" entry is dropped without an error, and runtimes that are not given come back
// as null.
TEST(CliEnvironmentRecordRead, RuntimesKeepKnownKeysOnly) {
  auto environment = from_text<CliEnvironmentRecord>(
      R"({"createdAt":123,"scope":"workspace_local","runtimes":{"node":"/n","java":"/j","uv":null}})");
  ASSERT_TRUE(environment) << environment.error();
  EXPECT_EQ(environment->created_at, 123);
  EXPECT_EQ(environment->scope, CliEnvironmentScope::workspace_local);
  EXPECT_EQ(dump_compact(to_ordered(environment->runtimes)),
            R"({"node":"/n","python":null,"uv":null,"pnpm":null,"cargo":null,"go":null})");
}

TEST(CliEnvironmentRecordRead, RejectedValuesFailTheRead) {
  struct Case {
    std::string_view input, error;
  };
  // The column is where the reader stood when it gave up: the text "123" ends at column 18. A
  // repeated key fails even with equal values, and null is refused for lists and runtimes although
  // leaving them out is fine. The last case gives all ten fields by position, so the eleventh
  // element is one too many.
  for (auto [input, error] : {
           Case{R"({"createdAt":"123"})", "invalid type: string \"123\", expected i64 at line 1 column 18"},
           Case{R"({"scope":"Workspace_local"})",
                "unknown variant `Workspace_local`, expected one of `app_global`, `workspace_local`, "
                "`task_ephemeral` at line 1 column 26"},
           Case{R"({"pathEntries":null})", "invalid type: null, expected a sequence at line 1 column 19"},
           Case{R"({"pathEntries":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
           Case{R"({"runtimes":null})", "invalid type: null, expected struct CliRuntimeInventory at line 1 column 16"},
           Case{R"({"runtimes":{"node":5}})", "invalid type: integer `5`, expected a string at line 1 column 21"},
           Case{R"({"rootPath":"a","rootPath":"a"})", "duplicate field `rootPath` at line 1 column 26"},
           Case{R"(["","app_global","",null,[],{},[],0,0,null,1])",
                "trailing characters at line 1 column 44"},
       }) {
    auto environment = from_text<CliEnvironmentRecord>(input);
    ASSERT_FALSE(environment) << input;
    EXPECT_EQ(environment.error().message(), error) << input;
  }
}

}  // namespace
}  // namespace vantor::cli_runtime::types
