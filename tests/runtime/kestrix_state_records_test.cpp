/*
 * Pins the stored JSON form of the runner state, its scheduled and long-cycle tasks, and its
 * projects. Records go out through to_ordered and a dump function and come back through from_text,
 * which gives either a record or an error with a position. The state and the two task records
 * refuse text that lacks a required key, while a project fills missing parts from its defaults.
 * The object and state_text helpers build input texts in which a test can vary one entry and leave
 * the rest valid.
 */
#include "runtime_records/kestrix_state.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::runtime_records {
namespace {

using record_io::from_text;
using record_io::to_ordered;

// The keys a scheduled task can't be read without; the others are optional and read as unset. The
// braces are left off so that object can wrap the text and append further entries.
constexpr std::string_view kScheduledRequired =
    R"("id":"k1","name":"日报","enabled":true,"mode":"daily","prompt":"写日报","createdAt":"1","updatedAt":"2")";
constexpr std::string_view kLongCycleRequired =
    R"("id":"l1","name":"n","enabled":false,"status":"active","objective":"o","stepPrompt":"s",)"
    R"("intervalMinutes":60,"totalRounds":5,"completedRounds":0,"createdAt":"1","updatedAt":"2")";

// The comma is added just when there is an extra entry, since a trailing one would make the JSON
// invalid.
std::string object(std::string_view body, std::string_view extra = "") {
  std::string text = "{";
  text += body;
  if (!extra.empty()) {
    text += ",";
    text += extra;
  }
  return text + "}";
}

// A complete stored runner state, with `replace` substituted for one key's entry (or
// the entry removed when `replace` is empty).
std::string state_text(std::string_view key = "", std::string_view replace = "") {
  // Built from the written default record, so the entries follow its key order and a key added to
  // the record appears here without an edit.
  OrderedJson state = to_ordered(KestrixStateRecord{});
  std::string text = "{";
  bool first = true;
  for (auto& [name, value] : state.items()) {
    std::string entry = "\"" + name + "\":" + dump_compact(value);
    // The replacement is a full entry, key included, not a bare value. With the default empty key
    // no name matches, and the state stays complete.
    if (name == key) entry = std::string(replace);
    if (entry.empty()) continue;
    // first tracks what has been written, not the loop position, so removing the opening entry
    // leaves no leading comma.
    if (!first) text += ",";
    text += entry;
    first = false;
  }
  return text + "}";
}

TEST(KestrixStateRecord, DefaultRunnerStateIsWrittenWithAllKeysAndPrettyLists) {
  // Unset optionals are written as null instead of being left out, and empty lists stay on one
  // line. The idle message is the default value of lastError, so a fresh record isn't null there.
  EXPECT_EQ(dump_pretty(to_ordered(KestrixStateRecord{})),
            R"({
  "enabled": false,
  "lockState": "owner",
  "blockedBy": null,
  "intervalMinutes": 20,
  "keepAliveWhenNoWindow": true,
  "maxProjectsPerTick": 1,
  "maxAutomationPerTick": 2,
  "isTicking": false,
  "currentProjectId": null,
  "currentAutomationTaskId": null,
  "nextAutomationFireAt": null,
  "inFlightTaskIds": [],
  "inFlightLongCycleTaskIds": [],
  "heartbeatInFlight": false,
  "lastTickAt": null,
  "nextTickAt": null,
  "nextMaintenanceAt": null,
  "lastError": "Kestrix runner is idle.",
  "heartbeat": {
    "enabled": true,
    "intervalMinutes": 30,
    "reportToMainSession": true,
    "suppressEmptyReport": true
  },
  "scheduledTasks": [],
  "longCycleTasks": [],
  "projects": []
})");
  EXPECT_EQ(from_text<KestrixStateRecord>(state_text()).value(), KestrixStateRecord{});
}

TEST(KestrixStateRecord, FilledStateReadsBackWithItsTasksAndProjects) {
  KestrixStateRecord state;
  state.enabled = true;
  // An empty text is a set value, distinct from null, and has to survive the round trip.
  state.blocked_by = "";
  // Integers are checked for kind here, not for a sensible range, so -1 reads back.
  state.interval_minutes = -1;
  state.in_flight_task_ids = {"k1"};
  // Unset is written as null and must read back as unset, not as the idle message of the default
  // record.
  state.last_error.reset();
  state.heartbeat = nullptr;
  KestrixScheduledTaskRecord scheduled =
      from_text<KestrixScheduledTaskRecord>(object(kScheduledRequired)).value();
  scheduled.weekdays = std::vector<std::int64_t>{1, 3, -5};
  state.scheduled_tasks = {scheduled};
  state.long_cycle_tasks = {from_text<KestrixLongCycleTaskRecord>(object(kLongCycleRequired)).value()};
  KestrixProjectRecord project;
  project.id = "p1";
  project.metadata = Json{{"z", 1}, {"a", 1}};
  // Project artifacts are free-form JSON, so null, a number and a text can share the list.
  project.artifacts = {nullptr, 2, "x"};
  state.projects = {project};

  std::string pretty = dump_pretty(to_ordered(state));
  // The key sits in a task, in a list, in the state: three levels of two spaces put it at six
  // spaces and its elements at eight.
  EXPECT_NE(pretty.find("\"weekdays\": [\n        1,\n        3,\n        -5\n      ]"), std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find(R"("heartbeat": null)"), std::string::npos);
  auto back = from_text<KestrixStateRecord>(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, state);
  EXPECT_EQ(back->blocked_by, "");
}

TEST(KestrixStateRecord, StoredStateMustBeComplete) {
  struct Case {
    std::string input, error;
  };
  std::string complete = state_text();
  // The lock_state row swaps the opening brace for one followed by an unknown key, which doesn't
  // stand in for lockState. 9223372036854775808 is one more than the largest i64, and 20.0 is
  // refused although its value is whole. Errors inside a nested task or project surface with the
  // same wording as at the top level.
  for (const auto& [input, error] : std::vector<Case>{
           {state_text("projects", ""), "missing field `projects`"},
           {state_text("heartbeat", ""), "missing field `heartbeat`"},
           {state_text("lockState", "").replace(0, 1, "{\"lock_state\":\"owner\",") , "missing field `lockState`"},
           {state_text("intervalMinutes", R"("intervalMinutes":20.0)"), "invalid type: floating point `20.0`, expected i64"},
           {state_text("intervalMinutes", R"("intervalMinutes":9223372036854775808)"),
            "invalid value: integer `9223372036854775808`, expected i64"},
           {state_text("inFlightTaskIds", R"("inFlightTaskIds":null)"), "invalid type: null, expected a sequence"},
           {state_text("enabled", R"("enabled":"false")"), "invalid type: string \"false\", expected a boolean"},
           {state_text("scheduledTasks", "\"scheduledTasks\":[" +
                                             object(R"("id":"k","name":"n","enabled":true,"mode":"once","createdAt":"1","updatedAt":"1")") + "]"),
            "missing field `prompt`"},
           {state_text("projects", R"("projects":[{"artifacts":null}])"), "invalid type: null, expected a sequence"},
           {"null", "invalid type: null, expected struct KestrixStateRecord"},
       }) {
    auto read = from_text<KestrixStateRecord>(input);
    ASSERT_FALSE(read) << input;
    // The column depends on the length of the default state text, so just the part before it is
    // compared.
    EXPECT_TRUE(read.error().message().starts_with(error + " at line 1 column ")) << input << "\n" << read.error();
  }
  // With both missing, the earlier key in table order is named.
  std::string without_both = state_text("lockState", "");
  // projects is the last key written, so cutting there and closing the brace removes that one key
  // and leaves valid JSON.
  without_both = without_both.substr(0, without_both.find(",\"projects\"")) + "}";
  EXPECT_TRUE(from_text<KestrixStateRecord>(without_both).error().message().starts_with("missing field `lockState`"));

  // heartbeat must be present but may be null, whereas lastError may be missing and then reads as
  // unset, not as the default idle message.
  auto heartbeat_null = from_text<KestrixStateRecord>(state_text("heartbeat", R"("heartbeat":null)"));
  ASSERT_TRUE(heartbeat_null) << heartbeat_null.error();
  EXPECT_TRUE(heartbeat_null->heartbeat.is_null());
  auto no_last_error = from_text<KestrixStateRecord>(state_text("lastError", ""));
  ASSERT_TRUE(no_last_error) << no_last_error.error();
  EXPECT_FALSE(no_last_error->last_error);

  // The array form needs all 22 elements; optional ones may be null.
  std::string array22 = R"([false,"owner",null,20,true,1,2,false,null,null,null,[],[],false,null,null,null,null,{},[],[],[])";
  auto from_array = from_text<KestrixStateRecord>(array22 + "]");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_FALSE(from_array->last_error);
  // Cutting at the last comma drops the final element. array22 carries no closing bracket, so each
  // use adds its own, and the expected column is that of the bracket, one past the text of the 21
  // elements.
  std::string array21 = array22.substr(0, array22.rfind(','));
  EXPECT_EQ(from_text<KestrixStateRecord>(array21 + "]").error().message(),
            "invalid length 21, expected struct KestrixStateRecord with 22 elements at line 1 column " +
                std::to_string(array21.size() + 1));
  // A 23rd element is reported as trailing characters, not as a wrong length.
  EXPECT_TRUE(from_text<KestrixStateRecord>(array22 + ",0]").error().message().starts_with("trailing characters"));
}

TEST(KestrixTaskRecords, RequiredKeysOptionalFieldsAndStrictIntegers) {
  auto scheduled = from_text<KestrixScheduledTaskRecord>(object(kScheduledRequired));
  ASSERT_TRUE(scheduled) << scheduled.error();
  EXPECT_FALSE(scheduled->weekdays);
  EXPECT_FALSE(scheduled->interval_minutes);
  EXPECT_EQ(dump_compact(to_ordered(*scheduled)),
            R"({"id":"k1","name":"日报","enabled":true,"mode":"daily","prompt":"写日报",)"
            R"("projectId":null,"intervalMinutes":null,"time":null,"weekdays":null,"runAt":null,)"
            R"("createdAt":"1","updatedAt":"2","lastRunAt":null,"lastResult":null,"lastError":null,)"
            R"("nextRunAt":null})");
  // An empty weekday list and null stay different: the first reads as a set but empty vector, the
  // second as unset.
  EXPECT_EQ(from_text<KestrixScheduledTaskRecord>(object(kScheduledRequired, R"("weekdays":[])"))->weekdays,
            std::vector<std::int64_t>{});
  EXPECT_EQ(from_text<KestrixScheduledTaskRecord>(object(kScheduledRequired, R"("weekdays":null,"projectId":null)"))->weekdays,
            std::nullopt);
  EXPECT_EQ(from_text<KestrixScheduledTaskRecord>(object(kScheduledRequired, R"("intervalMinutes":-5)"))->interval_minutes, -5);

  auto long_cycle = from_text<KestrixLongCycleTaskRecord>(object(kLongCycleRequired));
  ASSERT_TRUE(long_cycle) << long_cycle.error();
  EXPECT_EQ(from_text<KestrixLongCycleTaskRecord>(dump_pretty(to_ordered(*long_cycle))).value(), *long_cycle);

  struct Case {
    bool scheduled;
    std::string input, error;
  };
  // A wrong kind is reported when its value is reached, so the null enabled is named although mode
  // and later keys are missing too. Among several missing keys the earliest in record order is
  // named: the first long-cycle row lacks both status and totalRounds. Key names are
  // case-sensitive, so StepPrompt doesn't count as stepPrompt.
  for (const auto& [is_scheduled, input, error] : std::vector<Case>{
           {true, object(kScheduledRequired, R"("weekdays":[1.0])"), "invalid type: floating point `1.0`, expected i64"},
           {true, object(kScheduledRequired, R"("weekdays":["1"])"), "invalid type: string \"1\", expected i64"},
           {true, object(kScheduledRequired, R"("intervalMinutes":30.5)"), "invalid type: floating point `30.5`, expected i64"},
           {true, object(kScheduledRequired, R"("intervalMinutes":9223372036854775808)"),
            "invalid value: integer `9223372036854775808`, expected i64"},
           {true, object(kScheduledRequired, R"("prompt":"again")"), "duplicate field `prompt`"},
           {true, R"({"id":"k","name":"n","enabled":null})", "invalid type: null, expected a boolean"},
           {true, R"(["k","n",true,"daily","p",null,null,null,null,null,"1"])",
            "invalid length 11, expected struct KestrixScheduledTaskRecord with 16 elements"},
           {false, R"({"id":"l","name":"n","enabled":true,"objective":"o","stepPrompt":"s","intervalMinutes":1,"completedRounds":0,"createdAt":"1","updatedAt":"1"})",
            "missing field `status`"},
           {false, object(R"("id":"l","name":"n","enabled":true,"status":"a","objective":"o","stepPrompt":"s",)"
                          R"("totalRounds":5,"completedRounds":0,"createdAt":"1","updatedAt":"2")"),
            "missing field `intervalMinutes`"},
           {false, object(R"("id":"l","name":"n","enabled":true,"status":"a","objective":"o","StepPrompt":"s",)"
                          R"("intervalMinutes":1,"totalRounds":5,"completedRounds":0,"createdAt":"1","updatedAt":"2")"),
            "missing field `stepPrompt`"},
           {false, R"(["l","n",true,"a","o","s",null,1,5,0,"1","2",null,null,null])",
            "invalid length 15, expected struct KestrixLongCycleTaskRecord with 16 elements"},
       }) {
    std::string actual = is_scheduled ? from_text<KestrixScheduledTaskRecord>(input).error().message()
                                       : from_text<KestrixLongCycleTaskRecord>(input).error().message();
    EXPECT_TRUE(actual.starts_with(error + " at line 1 column ")) << input << "\n" << actual;
  }
  // The array form needs sixteen places, with nulls for the unset optionals; the same long-cycle
  // array one null shorter is refused above.
  EXPECT_TRUE(from_text<KestrixLongCycleTaskRecord>(R"(["l","n",true,"a","o","s",null,1,5,0,"1","2",null,null,null,null])"));
  EXPECT_TRUE(from_text<KestrixScheduledTaskRecord>(R"(["k","n",true,"daily","p",null,null,null,null,null,"1","2",null,null,null,null])"));
}

TEST(KestrixProjectRecord, MissingKeysTakeTheEmptyProject) {
  // The array form may stop early here, unlike in the task records: no elements give the default
  // project, and two fill id and goal.
  for (std::string_view input : {"{}", "[]"}) {
    EXPECT_EQ(from_text<KestrixProjectRecord>(input).value(), KestrixProjectRecord{}) << input;
  }
  EXPECT_EQ(dump_compact(to_ordered(KestrixProjectRecord{})),
            R"({"id":"","goal":"","platform":null,"taskType":null,"status":"","runId":null,)"
            R"("graphId":null,"runtimeTaskId":null,"collabSessionId":null,"contentFormat":null,)"
            R"("artifactPath":null,"artifacts":[],"checkpoints":[],"learningCandidates":[],)"
            R"("skillRuns":[],"metadata":null,"createdAt":null,"updatedAt":""})");
  auto two = from_text<KestrixProjectRecord>(R"(["p","goal"])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->goal, "goal");
  EXPECT_FALSE(from_text<KestrixProjectRecord>(R"({"metadata":null})")->metadata);
  // A default covers a missing key, not a null: artifacts and updatedAt refuse null, while the
  // optional metadata reads it as unset. Column 17 is the last letter of null, column 18 the
  // closing quote of the second goal key.
  for (auto [input, error] : {
           std::pair<std::string_view, std::string_view>{R"({"artifacts":null})", "invalid type: null, expected a sequence at line 1 column 17"},
           {R"({"updatedAt":null})", "invalid type: null, expected a string at line 1 column 17"},
           {R"({"goal":"a","goal":"a"})", "duplicate field `goal` at line 1 column 18"},
       }) {
    EXPECT_EQ(from_text<KestrixProjectRecord>(input).error().message(), error) << input;
  }
  // Eighteen elements fill the project by position, so a nineteenth counts as trailing characters.
  std::string project18 = R"(["","",null,null,"",null,null,null,null,null,null,[],[],[],[],null,null,"")";
  ASSERT_TRUE(from_text<KestrixProjectRecord>(project18 + "]"));
  EXPECT_TRUE(from_text<KestrixProjectRecord>(project18 + ",0]").error().message().starts_with("trailing characters"));
}

}  // namespace
}  // namespace vantor::runtime_records
