#include "store/work_item_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor {
namespace {

using record_io::from_text;

constexpr std::string_view kRequiredOnly =
    R"({"id":"work-1","title":"T","status":"done","effectiveStatus":"done","priority":2,)"
    R"("type":"image-generation","blockedBy":[],"refs":{"projectIds":[],"sessionIds":[],"taskIds":[]},)"
    R"("schedule":{"mode":"none"},"createdAt":"1","updatedAt":"1"})";

std::string with(std::string_view key, std::string_view raw) {
  Json value = Json::parse(kRequiredOnly);
  value[std::string(key)] = Json::parse(raw);
  return value.dump();
}

TEST(WorkItemRecord, RoundTripsWithNestedRefsAndSchedule) {
  auto item = from_text<store::WorkItemRecord>(kRequiredOnly);
  ASSERT_TRUE(item) << item.error();
  EXPECT_FALSE(item->description);
  EXPECT_FALSE(item->metadata);
  EXPECT_FALSE(item->schedule.weekdays);
  item->completed_at = item->created_at;
  EXPECT_EQ(dump_compact(record_io::to_ordered(*item)),
            R"({"id":"work-1","title":"T","description":null,"summary":null,"status":"done",)"
            R"("effectiveStatus":"done","priority":2,"type":"image-generation","blockedBy":[],)"
            R"("refs":{"projectIds":[],"sessionIds":[],"taskIds":[]},"metadata":null,)"
            R"("schedule":{"mode":"none","intervalMinutes":null,"time":null,"weekdays":null,)"
            R"("runAt":null,"nextRunAt":null,"completedRounds":null,"totalRounds":null},)"
            R"("createdAt":"1","updatedAt":"1","completedAt":"1"})");
  EXPECT_EQ(dump_compact(record_io::to_value(*item)),
            R"({"blockedBy":[],"completedAt":"1","createdAt":"1","description":null,)"
            R"("effectiveStatus":"done","id":"work-1","metadata":null,"priority":2,)"
            R"("refs":{"projectIds":[],"sessionIds":[],"taskIds":[]},)"
            R"("schedule":{"completedRounds":null,"intervalMinutes":null,"mode":"none",)"
            R"("nextRunAt":null,"runAt":null,"time":null,"totalRounds":null,"weekdays":null},)"
            R"("status":"done","summary":null,"title":"T","type":"image-generation","updatedAt":"1"})");

  store::WorkItemRecord full = *item;
  full.description = "d";
  full.summary = "s";
  full.priority = -3;
  full.blocked_by = {"work-0"};
  full.refs = {{"p"}, {"session-1"}, {"task-1", "task-2"}};
  full.metadata = Json{{"provider", "x"}, {"nested", Json::array({1, Json::object()})}};
  full.schedule = {"weekly", 30, "09:00", std::vector<std::int64_t>{}, "r", "n", 1, 4};
  auto back = from_text<store::WorkItemRecord>(dump_pretty(record_io::to_ordered(full)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
  EXPECT_EQ(dump_compact(record_io::to_ordered(full.schedule)["weekdays"]), "[]");
  full.schedule.weekdays = std::vector<std::int64_t>{-1, 7};
  EXPECT_EQ(dump_compact(record_io::to_ordered(full.schedule)["weekdays"]), "[-1,7]");
}

TEST(WorkItemRecord, ReadingFollowsTheKeyTables) {
  EXPECT_EQ(from_text<store::WorkItemRecord>(with("priority", "-3"))->priority, -3);
  EXPECT_FALSE(from_text<store::WorkItemRecord>(with("metadata", "null"))->metadata);
  EXPECT_EQ(from_text<store::WorkItemRecord>(with("metadata", "{}"))->metadata, Json::object());
  EXPECT_EQ(from_text<store::WorkItemRecord>(with("metadata", "\"x\""))->metadata, Json("x"));
  EXPECT_TRUE(from_text<store::WorkItemRecord>(with("assignee", R"({"deep":[[1]]})")));

  Json without = Json::parse(kRequiredOnly);
  without.erase("effectiveStatus");
  without.erase("createdAt");
  Json depends_on = Json::parse(kRequiredOnly);
  depends_on["dependsOn"] = depends_on["blockedBy"];
  depends_on.erase("blockedBy");
  struct Case {
    std::string text;
    std::string_view error;
  };
  for (const auto& [text, error] : std::vector<Case>{
           {without.dump(), "missing field `effectiveStatus`"},
           {depends_on.dump(), "missing field `blockedBy`"},
           {with("priority", "2.0"), "invalid type: floating point `2.0`, expected i64"},
           {with("priority", "1e2"), "invalid type: floating point `100.0`, expected i64"},
           {std::string(R"({"priority":-0})"), "invalid type: floating point `-0.0`, expected i64"},
           {with("priority", "\"2\""), "invalid type: string \"2\", expected i64"},
           {with("priority", "9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64"},
           {with("blockedBy", "[null]"), "invalid type: null, expected a string"},
           {with("refs", "{}"), "missing field `projectIds`"},
           {with("refs", R"({"projectIds":[],"sessionIds":[]})"), "missing field `taskIds`"},
           {with("refs", "null"), "invalid type: null, expected struct WorkRefsRecord"},
           {with("schedule", "null"), "invalid type: null, expected struct WorkScheduleRecord"},
           {with("schedule", R"({"weekdays":null})"), "missing field `mode`"},
           {with("schedule", R"({"mode":"w","weekdays":[1,null]})"),
            "invalid type: null, expected i64"},
           {std::string(R"({"schedule":{"mode":"w","mode":"w"}})"), "duplicate field `mode`"},
           {with("refs", R"([[],[]])"),
            "invalid length 2, expected struct WorkRefsRecord with 3 elements"},
           {R"(["w","t",null,null,"s","e",1,"x",[],[[],[],[]],null,{"mode":"none"},"1","1"])",
            "invalid length 14, expected struct WorkItemRecord with 15 elements"},
       }) {
    auto read = from_text<store::WorkItemRecord>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().message().starts_with(std::string(error) + " at line 1 column "))
        << text << "\n" << read.error();
  }
  auto array_form = from_text<store::WorkItemRecord>(
      R"(["w","t",null,null,"s","e",1,"x",[],[[],[],["t"]],null,)"
      R"(["none",null,null,null,null,null,null,null],"1","1",null])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->refs.task_ids, std::vector<std::string>{"t"});
  EXPECT_FALSE(array_form->completed_at);
}

}  // namespace
}  // namespace vantor
