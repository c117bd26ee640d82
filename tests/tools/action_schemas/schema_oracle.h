// tests/tools/action_schemas/schema_oracle.h
#pragma once

// An independent JSON-Schema implementation (python3-jsonschema, Draft 2020-12) judges
// the schemas this system builds: each schema must be a valid schema, accept every
// sample it should accept and refuse every sample it should refuse. All cases of a
// call go to one child process, so a table of cases costs one interpreter start.
//
//   std::vector<SchemaOracleCase> cases = {{"image.generate", schema, {good}, {bad1, bad2}}};
//   EXPECT_TRUE(schema_oracle_check(cases));
//
// The check fails (it never skips) when python3 or the validator is missing:
// scripts/setup installs both.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "platform/process.h"

namespace vantor::tools::action_schemas::oracle {

struct SchemaOracleCase {
  std::string name;              // shown in failure messages
  Json schema;                   // checked with Draft202012Validator.check_schema
  std::vector<Json> accept = {};  // each must validate
  std::vector<Json> refuse = {};  // each must fail validation
};

inline constexpr const char* kSchemaOracleScript = R"(
import json, sys
try:
    import jsonschema
except ImportError:
    print("MISSING"); sys.exit(0)
bad = []
for case in json.load(sys.stdin):
    name = case["name"]
    try:
        jsonschema.Draft202012Validator.check_schema(case["schema"])
    except jsonschema.SchemaError as error:
        bad.append(name + ": not a valid schema: " + error.message)
        continue
    validator = jsonschema.Draft202012Validator(case["schema"])
    for index, sample in enumerate(case["accept"]):
        errors = list(validator.iter_errors(sample))
        if errors:
            bad.append(name + ": refuses accept[%d] %s: %s" % (index, json.dumps(sample), errors[0].message))
    for index, sample in enumerate(case["refuse"]):
        if validator.is_valid(sample):
            bad.append(name + ": accepts refuse[%d] %s" % (index, json.dumps(sample)))
print("\n".join(bad) if bad else "OK")
)";

// Runs every case in one child; success when every schema is valid and every sample is
// judged as the case says. The failure message lists each wrong judgement.
inline ::testing::AssertionResult schema_oracle_check(const std::vector<SchemaOracleCase>& cases) {
  Json input = Json::array();
  for (const SchemaOracleCase& c : cases) {
    input.push_back({{"name", c.name},
                     {"schema", c.schema},
                     {"accept", Json(c.accept)},
                     {"refuse", Json(c.refuse)}});
  }
  platform::process::ProcessOptions options;
  // The system's interpreter, where the Debian package puts the validator (a python3
  // earlier on PATH may lack it).
  options.argv = {"/usr/bin/python3", "-c", kSchemaOracleScript};
  options.stdin_data = input.dump();
  options.timeout = std::chrono::seconds(120);
  auto run = platform::process::run_process(options);
  if (!run || run->status.code == 127) {
    return ::testing::AssertionFailure()
           << "/usr/bin/python3 could not be started; run scripts/setup to install python3 and "
              "python3-jsonschema";
  }
  if (run->timed_out) return ::testing::AssertionFailure() << "the schema validator timed out";
  if (!run->status.success()) {
    return ::testing::AssertionFailure() << "the schema validator failed: " << run->stderr_text;
  }
  if (run->stdout_text == "MISSING\n") {
    return ::testing::AssertionFailure()
           << "python3-jsonschema is not installed; run scripts/setup to install it";
  }
  if (run->stdout_text != "OK\n") return ::testing::AssertionFailure() << "\n" << run->stdout_text;
  return ::testing::AssertionSuccess();
}

}  // namespace vantor::tools::action_schemas::oracle
