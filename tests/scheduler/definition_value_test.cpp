// A job definition's value for answers against the codec's value form: the same members
// and the same text, whether the fields are empty, filled in or unusual.

#include "job_definitions/definition_value.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/codec.h"

namespace vantor::job_definitions {
namespace {

using runtime_records::KestrixJobDefinitionRecord;

TEST(DefinitionValue, IsTheCodecsValueFormMemberForMember) {
  KestrixJobDefinitionRecord full;
  full.id = "jobdef-scheduled-task-100";
  full.source_kind = "scheduled";
  full.source_task_id = "task-100";
  full.kind = "scheduled";
  full.title = "定时任务 \"引号\" \\ \t </script>";
  full.enabled = true;
  full.owner_context_id = "chat:1";
  full.runtime_mode = "kestrix";
  full.trigger_kind = "interval";
  full.progression_kind = "single_run";
  full.payload = Json{{"prompt", "写一篇短文"},
                      {"intervalMinutes", 90},
                      {"metadata", {{"nested", {1, 2.5, nullptr, "😀"}}}},
                      {"policyWarnings", Json::array()}};
  full.next_due_at = "1900000000000";
  full.last_enqueued_at = "1800000000000";
  full.definition_fingerprint = std::string(64, 'f');
  full.task_contract_version = "task-contract/v1";
  full.agent_intent_ref = "intent-1";
  full.policy_signature = std::string(64, 's');
  full.owner_scope = "owner:task-100";
  full.created_by = "kestrix-panel";
  full.creator_mode = "ui-manual";
  full.requires_confirmation = true;
  full.draft_id = "draft-1";
  full.timezone = "Asia/Shanghai";
  full.missed_run_policy = "single";
  full.created_at = "1700000000000";
  full.updated_at = "2026-12-19T22:00:00.000Z";

  KestrixJobDefinitionRecord text_payload = full;
  text_payload.payload = "not an object";
  KestrixJobDefinitionRecord empty_texts;
  empty_texts.source_kind = "";
  empty_texts.payload = Json::object();

  for (const KestrixJobDefinitionRecord& definition :
       std::vector<KestrixJobDefinitionRecord>{KestrixJobDefinitionRecord{}, full, text_payload, empty_texts}) {
    const Json expected = record_io::to_value(definition);
    const Json built = definition_value(definition);
    EXPECT_EQ(built, expected);
    EXPECT_EQ(dump_compact(built), dump_compact(expected));
  }
}

// Setting a payload member leaves what assigning through operator[] leaves: a member
// that is there replaced, a new one added among the others, a null made an object, and
// any other value refused.
TEST(DefinitionValue, SettingAMemberIsAssigningIt) {
  const Json start = {{"b", 1}, {"d", {{"x", 1}}}, {"f", "text"}};
  for (const char* key : {"a", "b", "c", "d", "f", "g", ""}) {
    Json expected = start;
    expected[key] = Json{{"new", key}};
    Json set = start;
    set_member(set, key, Json{{"new", key}});
    EXPECT_EQ(set, expected) << key;
    EXPECT_EQ(dump_compact(set), dump_compact(expected)) << key;
  }
  // A text over a text, over a value of another kind, and into a new member; an
  // absent optional text gives null.
  const std::string long_text(40, 'x');
  for (const char* key : {"b", "d", "f", "g"}) {
    for (const std::string& text : {std::string("短"), long_text, std::string()}) {
      Json expected = start;
      expected[key] = text;
      Json set = start;
      set_text_member(set, key, text);
      EXPECT_EQ(dump_compact(set), dump_compact(expected)) << key << " " << text;
      Json optional_set = start;
      set_optional_text_member(optional_set, key, text);
      EXPECT_EQ(optional_set, expected) << key << " " << text;
    }
    Json expected = start;
    expected[key] = nullptr;
    Json cleared = start;
    set_optional_text_member(cleared, key, std::nullopt);
    EXPECT_EQ(cleared, expected) << key;
  }

  Json null_value;
  set_member(null_value, "k", 5);
  EXPECT_EQ(null_value, Json({{"k", 5}}));
  Json text = "text";
  EXPECT_THROW(set_member(text, "k", 5), Json::type_error);

  Json payload = {{"actionType", "publish"}};
  set_member_if_missing(payload, "actionType", "kestrix_prompt");
  set_member_if_missing(payload, "taskContractVersion", "task-contract/v1");
  set_member_if_missing(payload, "a", "first");
  EXPECT_EQ(payload, Json({{"a", "first"}, {"actionType", "publish"}, {"taskContractVersion", "task-contract/v1"}}));
}

}  // namespace
}  // namespace vantor::job_definitions
