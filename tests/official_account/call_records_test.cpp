#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "official_account/call_records.h"

namespace vantor::official_account {
namespace {

std::vector<Json> records_of(const char* answer) {
  return normalize_official_call_record_items(extract_official_call_record_rows(Json::parse(answer)));
}

TEST(OfficialCallRecords, RowsAreFoundWhereverTheServicePutsThem) {
  ScopedClockPin pin(1'800'000'000'000);
  auto records = records_of(R"(["skip", {"model":"m"}, {"model_name":"n"}])");
  ASSERT_EQ(records.size(), 2u);
  // Equal (current) times: the larger id first.
  EXPECT_EQ(records[0]["id"], "record_1");
  EXPECT_EQ(records[1]["id"], "record_0");
  EXPECT_EQ(records[1]["raw"], (Json{{"model", "m"}}));

  records = records_of(R"({"items":[{"id":"a","created_at":1700000000}],
                           "data":{"records":[{"id":"a","created_at":1},{"id":"b","created_at":1700000001}]}})");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], "b");
  EXPECT_EQ(records[1]["createdAt"], "2023-11-14T22:13:20+00:00");

  EXPECT_TRUE(records_of(R"({"id":"x","model":"m"})").empty());
  EXPECT_TRUE(records_of(R"({"items":[[{"id":"nested"}]]})").empty());
}

TEST(OfficialCallRecords, FieldsTakeTheFirstPresentKey) {
  ScopedClockPin pin(1'800'000'000'000);
  const Json row = Json::parse(R"({"record_id":" r1 ","modelId":"gpt","api":"/chat","total_tokens":null,"tokens":500,
                                   "cost":1.5,"status":" ","state":"failed","created_at":1700000000123})");
  auto record = normalize_official_call_record_items({row}).at(0);
  EXPECT_EQ(record, (Json{{"id", "r1"},
                          {"model", "gpt"},
                          {"endpoint", "/chat"},
                          {"tokens", 0.0},
                          {"points", 1.5},
                          {"status", "failed"},
                          {"createdAt", "2023-11-14T22:13:20.123+00:00"},
                          {"raw", row}}));

  struct Case {
    const char* row;
    const char* key;
    Json expected;
  };
  const Case cases[] = {
      {R"({"usage_tokens":"42"})", "tokens", 42.0},
      {R"({"points":"abc","cost":3})", "points", 0.0},
      {R"({"points":"1e999"})", "points", 0.0},
      {R"({})", "status", "success"},
      {R"({})", "model", "-"},
      {R"({"createdAt":" 2024-05-01 10:00:00 "})", "createdAt", "2024-05-01 10:00:00"},
      {R"({"time":0})", "createdAt", "1800000000000"},
      {R"({"timestamp":1.5})", "createdAt", "1800000000000"},
      {R"({"created_at":true})", "createdAt", "1800000000000"},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_official_call_record_items({Json::parse(c.row)});
    ASSERT_EQ(normalized.size(), 1u);
    EXPECT_EQ(normalized[0][c.key], c.expected) << c.row;
  }
}

TEST(OfficialCallRecords, NewestThirtyComeFirst) {
  std::vector<Json> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(Json{{"id", "r" + std::to_string(i)}, {"created_at", 1700000000 + i}});
  rows.push_back(Json{{"id", "text-time"}, {"created_at", "2024-05-01 10:00:00"}});
  rows.push_back(Json{{"id", "undated"}, {"created_at", "yesterday"}});
  auto records = normalize_official_call_record_items(rows);
  ASSERT_EQ(records.size(), 30u);
  EXPECT_EQ(records[0]["id"], "text-time");
  EXPECT_EQ(records[1]["id"], "r39");
  EXPECT_EQ(records[29]["id"], "r11");
}

}  // namespace
}  // namespace vantor::official_account
