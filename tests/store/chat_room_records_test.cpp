#include "store/chat_room_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"
#include "store/record_test_support.h"

namespace vantor {
namespace {

using store_test::read_error;
using store_test::round_trip;

TEST(ChatRoomRecords, EveryKeyIsWrittenAndAbsentOnesReadBackAbsent) {
  store::ChatRoomRecord room{"room-1", "团队", {"a1", "a2"}, "0", true, "daily"};
  EXPECT_EQ(round_trip(room), room);
  room.is_system.reset();
  room.system_type.reset();
  room.advisor_ids.clear();
  EXPECT_EQ(dump_compact(record_io::to_ordered(room)),
            R"({"id":"room-1","name":"团队","advisorIds":[],"createdAt":"0","isSystem":null,"systemType":null})");
  EXPECT_EQ(round_trip(room), room);

  store::ChatRoomMessageRecord message{"m1", "room-1", "advisor", {}, {}, {}, "hello", "1700000000000", {}, {}};
  EXPECT_EQ(dump_compact(record_io::to_ordered(message)),
            R"({"id":"m1","roomId":"room-1","role":"advisor","advisorId":null,"advisorName":null,)"
            R"("advisorAvatar":null,"content":"hello","timestamp":"1700000000000","isStreaming":null,"phase":null})");
  EXPECT_EQ(round_trip(message), message);
  store::ChatRoomMessageRecord full{"m2", "room-1", "user", "a1", "Ann", "a.png", "c", "1", false, "final"};
  EXPECT_EQ(round_trip(full), full);
}

TEST(ChatRoomRecords, ReadingFollowsEachKeyTable) {
  struct Case {
    std::string_view input, error;
  };
  for (auto [input, error] : {
           Case{R"({"id":"r","name":"n","advisorIds":[],"createdAt":"0"})", "ok"},
           Case{R"({"id":"r","name":"n","advisor_ids":["a"],"createdAt":"0"})", "missing field `advisorIds`"},
           Case{R"({"id":"r","name":"n","advisorIds":null,"createdAt":"0"})", "invalid type: null, expected a sequence"},
           Case{R"({"id":"r","name":"n","advisorIds":["a",1],"createdAt":"0"})", "invalid type: integer `1`, expected a string"},
           Case{R"({"id":"r","name":"n","advisorIds":[],"createdAt":"0","isSystem":"true"})",
                "invalid type: string \"true\", expected a boolean"},
           Case{R"({"id":"r","name":"n","advisorIds":[],"createdAt":0})", "invalid type: integer `0`, expected a string"},
           Case{R"(["r","n",[],"0",null])", "invalid length 5, expected struct ChatRoomRecord with 6 elements"},
       }) {
    EXPECT_EQ(read_error<store::ChatRoomRecord>(input), error) << input;
  }
  for (auto [input, error] : {
           Case{R"({"id":"m","roomId":"r","role":"x","content":"c","timestamp":"1","isStreaming":null})", "ok"},
           Case{R"({"id":"m","roomId":"r","role":"x","content":"c","timestamp":1700000000000})",
                "invalid type: integer `1700000000000`, expected a string"},
           Case{R"({"id":"m","roomId":"r","content":"c","timestamp":"1"})", "missing field `role`"},
           Case{R"([1])", "invalid type: integer `1`, expected a string"},
           Case{R"(["m","r","x",null,null,null,"c","1",null])",
                "invalid length 9, expected struct ChatRoomMessageRecord with 10 elements"},
       }) {
    EXPECT_EQ(read_error<store::ChatRoomMessageRecord>(input), error) << input;
  }
}

}  // namespace
}  // namespace vantor
