/*
 * Checks how escalation requests and their permission grants are read from JSON text and written
 * back, and how a list of requests stays ordered by id. The read tests call from_text, which
 * yields a record or an error, then write the record with to_ordered, which puts id first, or with
 * to_value, which sorts the keys. The upsert test works on a plain vector in memory. Every test
 * builds its own records, so none depends on another having run.
 */
#include "cli_runtime/types/escalation_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::cli_runtime::types {
namespace {

using record_io::from_text;
using record_io::to_ordered;
using record_io::to_value;

TEST(CliEscalationRequestRead, EmptyObjectGivesDefaultsAndWritesEveryKey) {
  auto request = from_text<CliEscalationRequestRecord>("{}");
  // ASSERT rather than EXPECT, because the lines below dereference the result and a failed read
  // holds no record.
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->reason, CliEscalationReason::dangerous_command);
  EXPECT_EQ(request->status, CliEscalationStatus::pending);
  // Comparing the exact text pins the key order as well as the defaults. Unset optionals such as
  // taskId are written as null instead of being left out, so a stored record shows every key.
  EXPECT_EQ(dump_compact(to_ordered(*request)),
            R"({"id":"","executionId":"","sessionId":"","taskId":null,"reason":"dangerous_command",)"
            R"("requestedPermissions":{"network":false,"writeOutsideWorkspace":false,)"
            R"("sensitivePaths":false,"globalInstall":false,"elevatedPrivilege":false,"paths":[]},)"
            R"("status":"pending","createdAt":0,"resolvedAt":null,"metadata":null})");
}

TEST(CliEscalationRequestRead, FullRecordRoundTripsInBothForms) {
  // Fields whose default is false, null or empty get other values here, so a field dropped on the
  // way out or back shows up as a difference.
  CliEscalationRequestRecord request;
  request.id = "cli-escalation-1700000000000";
  request.execution_id = "cli-exec-1700000000000";
  request.session_id = "cli-runtime";
  request.task_id = "task-1";
  request.reason = CliEscalationReason::elevated_privilege;
  request.requested_permissions.elevated_privilege = true;
  request.requested_permissions.write_outside_workspace = true;
  request.requested_permissions.paths = {"/etc/hosts"};
  request.status = CliEscalationStatus::approved;
  // These times need 64 bits: 1700000000000 is far above the 32-bit limit of 2147483647.
  request.created_at = 1700000000000;
  request.resolved_at = 1700000005000;
  // A braced list turns into a JSON object when each element is a pair led by a string. The three
  // scope words don't fit that pattern, so they become an array.
  request.metadata = Json{{"commandFingerprint", "0123456789abcdef"},
                          {"scopeOptions", {"once", "session", "always"}},
                          {"approvedScope", "session"}};

  auto back = from_text<CliEscalationRequestRecord>(dump_pretty(to_ordered(request)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_value(*back), to_value(request));
  EXPECT_EQ(back->requested_permissions.paths, request.requested_permissions.paths);
  Json value = to_value(request);
  // The value form sorts keys at each level: createdAt comes before executionId and id, and
  // elevatedPrivilege before globalInstall inside the nested grants.
  EXPECT_EQ(value.begin().key(), "createdAt");
  EXPECT_EQ(value["requestedPermissions"].begin().key(), "elevatedPrivilege");
  // Parsing drops the written key order, so this compares content alone: both forms must hold the
  // same keys and values.
  EXPECT_EQ(value, Json::parse(dump_compact(to_ordered(request))));
}

TEST(CliEscalationRequestRead, AcceptedForms) {
  // One input gathers the lenient cases: a partly filled grant set, an enum given as a one-key
  // object with a null value, a negative time, metadata that is not an object, an unknown key
  // holding nested data, and keys out of their written order.
  auto request = from_text<CliEscalationRequestRecord>(
      R"({"requestedPermissions":{"network":true},"status":{"approved":null},"createdAt":-7,)"
      R"("taskId":null,"metadata":42,"extra":[[1],{"a":2}],"reason":"network_access"})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_TRUE(request->requested_permissions.network);
  EXPECT_FALSE(request->requested_permissions.sensitive_paths);
  EXPECT_TRUE(request->requested_permissions.paths.empty());
  EXPECT_EQ(request->status, CliEscalationStatus::approved);
  EXPECT_EQ(request->created_at, -7);
  EXPECT_FALSE(request->task_id);
  EXPECT_EQ(request->reason, CliEscalationReason::network_access);
  auto written = dump_compact(to_ordered(*request));
  // Metadata is the last key written, so the text must end with it. The unknown key is skipped on
  // reading and is therefore lost when the record is written again.
  EXPECT_TRUE(written.ends_with(R"("metadata":42})")) << written;
  EXPECT_FALSE(written.contains("extra"));

  // An array fills the fields in written order and may stop early. Two strings set id and
  // executionId, and the rest keep their defaults.
  auto positional = from_text<CliEscalationRequestRecord>(R"(["cli-escalation-1","cli-exec-1"])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->id, "cli-escalation-1");
  EXPECT_EQ(positional->execution_id, "cli-exec-1");
  EXPECT_EQ(to_value(*positional)["status"], "pending");
  EXPECT_EQ(to_value(*positional)["sessionId"], "");

  // By position these are network, writeOutsideWorkspace and sensitivePaths, so the third true
  // lands in sensitive_paths. The fourth and fifth flags are not given and stay false.
  auto grants = from_text<CliPermissionGrantSet>(R"([true,false,true])");
  ASSERT_TRUE(grants) << grants.error();
  EXPECT_TRUE(grants->sensitive_paths);
  EXPECT_FALSE(grants->elevated_privilege);
}

TEST(CliEscalationRequestRead, RejectedValuesFailTheRead) {
  struct Case {
    std::string_view input, error;
  };
  // The columns are part of the expected text. In the duplicate case the second status key ends at
  // column 28, so the read fails at the repeated key before its value matters, even though both
  // values are equal. A null is refused for plain strings, flags and nested grants; leaving such a
  // key out gives the default instead.
  for (auto [input, error] : {
           Case{R"({"status":"pending","status":"pending"})", "duplicate field `status` at line 1 column 28"},
           Case{R"({"status":"Approved"})",
                "unknown variant `Approved`, expected one of `pending`, `approved`, `denied` at line 1 column 20"},
           Case{R"({"createdAt":"1700"})", "invalid type: string \"1700\", expected i64 at line 1 column 19"},
           Case{R"({"createdAt":17.5})", "invalid type: floating point `17.5`, expected i64 at line 1 column 17"},
           Case{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
           Case{R"({"requestedPermissions":null})",
                "invalid type: null, expected struct CliPermissionGrantSet at line 1 column 28"},
           Case{R"({"requestedPermissions":{"network":null}})",
                "invalid type: null, expected a boolean at line 1 column 39"},
           Case{R"({"requestedPermissions":{"paths":[null]}})",
                "invalid type: null, expected a string at line 1 column 38"},
           Case{R"({"reason":"network"})",
                "unknown variant `network`, expected one of `dangerous_command`, `path_outside_workspace`, "
                "`sensitive_path`, `network_access`, `global_install`, `elevated_privilege` at line 1 column 19"},
           Case{R"(5)", "invalid type: integer `5`, expected struct CliEscalationRequestRecord at line 1 column 1"},
       }) {
    auto request = from_text<CliEscalationRequestRecord>(input);
    ASSERT_FALSE(request) << input;
    EXPECT_EQ(request.error().message(), error) << input;
  }
}

TEST(CliEscalationRequestStore, UpsertReplacesInPlaceAndSortsByteWise) {
  std::vector<CliEscalationRequestRecord> requests;
  // Sets only the id, which decides identity and position, and the status, which shows whether a
  // later record replaced an earlier one.
  auto make = [](std::string id, CliEscalationStatus status) {
    CliEscalationRequestRecord request;
    request.id = std::move(id);
    request.status = status;
    return request;
  };
  upsert_escalation_request(requests, make("cli-escalation-999", CliEscalationStatus::pending));
  upsert_escalation_request(requests, make("cli-escalation-1000", CliEscalationStatus::pending));
  upsert_escalation_request(requests, make("cli-escalation-100", CliEscalationStatus::pending));
  upsert_escalation_request(requests, make("cli-escalation-999", CliEscalationStatus::denied));
  // Four calls leave three records, because the second cli-escalation-999 replaces the first. The
  // assert also guards the indexing below.
  ASSERT_EQ(requests.size(), 3u);
  // Ids compare as bytes, not as numbers: 100 is a prefix of 1000 and comes first, and 1000 comes
  // before 999 because the character 1 is lower than 9.
  EXPECT_EQ(requests[0].id, "cli-escalation-100");
  EXPECT_EQ(requests[1].id, "cli-escalation-1000");
  EXPECT_EQ(requests[2].id, "cli-escalation-999");
  EXPECT_EQ(requests[2].status, CliEscalationStatus::denied);
}

}  // namespace
}  // namespace vantor::cli_runtime::types
