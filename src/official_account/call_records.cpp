#include "official_account/call_records.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "official_account/requests.h"
#include "official_account/session_access.h"
#include "official_support/requests.h"

namespace vantor::official_account {

namespace {

constexpr std::size_t kCallRecordLimit = 30;
constexpr std::array<std::string_view, 10> kRowContainers = {
    "items", "records", "usage_records", "call_records", "inference_records",
    "logs",  "list",    "data",          "transactions", "recent_records"};

void collect_rows(const Json& value, std::vector<Json>& rows) {
  if (value.is_array()) {
    rows.insert(rows.end(), value.begin(), value.end());
    return;
  }
  if (!value.is_object()) return;
  for (auto key : kRowContainers) {
    auto found = value.find(key);
    if (found != value.end() && (found->is_array() || found->is_object())) collect_rows(*found, rows);
  }
}

std::optional<std::string> first_text(const Json& row, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto text = payload_string(row, key)) return text;
  }
  return std::nullopt;
}

// The first key present decides, whatever it holds.
const Json* first_present(const Json& row, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto found = row.find(key); found != row.end()) return &*found;
  }
  return nullptr;
}

// The first key present decides: its number, or 0 when it holds none.
double amount(const Json& row, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto found = row.find(key); found != row.end()) return value_as_f64(*found).value_or(0.0);
  }
  return 0.0;
}

// RFC 3339 in UTC with "+00:00", milliseconds only when not zero.
std::optional<std::string> utc_text(std::int64_t ms) {
  using namespace std::chrono;
  constexpr std::int64_t kLastMillisOf9999 = 253'402'300'799'999;
  if (ms < 0 || ms > kLastMillisOf9999) return std::nullopt;
  const auto days = date::floor<date::days>(sys_time<milliseconds>(milliseconds(ms)));
  const date::year_month_day ymd(days);
  if (!ymd.ok() || ymd.year() < date::year(0) || ymd.year() > date::year(9999)) return std::nullopt;
  const std::int64_t in_day = ms - static_cast<std::int64_t>(days.time_since_epoch().count()) * 86'400'000;
  const std::int64_t millis = in_day % 1000;
  const std::int64_t seconds = in_day / 1000;
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 seconds / 3600, seconds / 60 % 60, seconds % 60);
  if (millis != 0) text += fmt::format(".{:03}", millis);
  return text + "+00:00";
}

std::string created_at(const Json& row) {
  const Json* value = first_present(row, {"created_at", "createdAt", "time", "timestamp"});
  if (value && value->is_number()) {
    if (auto ms = timestamp_millis_from_value(value)) {
      if (auto text = utc_text(*ms)) return *text;
    }
    return now_iso();
  }
  if (value && value->is_string()) {
    std::string_view text = trim_text(value->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return now_iso();
}

Json normalized_record(const Json& row, std::size_t position) {
  return Json{{"id", first_text(row, {"id", "record_id", "log_id", "request_id"})
                         .value_or(fmt::format("record_{}", position))},
              {"model", first_text(row, {"model", "model_name", "modelId"}).value_or("-")},
              {"endpoint", first_text(row, {"endpoint", "path", "api", "method"}).value_or("-")},
              {"tokens", amount(row, {"total_tokens", "tokens", "token", "usage_tokens"})},
              {"points", amount(row, {"points", "points_cost", "cost_points", "cost"})},
              {"status", first_text(row, {"status", "state"}).value_or("success")},
              {"createdAt", created_at(row)},
              {"raw", row}};
}

}  // namespace

std::vector<Json> extract_official_call_record_rows(const Json& value) {
  std::vector<Json> rows;
  collect_rows(value, rows);
  return rows;
}

std::vector<Json> normalize_official_call_record_items(const std::vector<Json>& rows) {
  struct Kept {
    Json record;
    std::int64_t time;
  };
  std::vector<Kept> kept;
  std::unordered_set<std::string> ids;
  std::size_t position = 0;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    Json record = normalized_record(row, position++);
    if (!ids.insert(record["id"].get<std::string>()).second) continue;
    const Json& created = record["createdAt"];
    std::int64_t time = timestamp_millis_from_value(&created).value_or(0);
    kept.push_back({std::move(record), time});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.record["id"].get_ref<const std::string&>() > b.record["id"].get_ref<const std::string&>();
  });
  if (kept.size() > kCallRecordLimit) kept.resize(kCallRecordLimit);
  std::vector<Json> records;
  records.reserve(kept.size());
  for (Kept& entry : kept) records.push_back(std::move(entry.record));
  return records;
}

Result<std::vector<Json>> fetch_remote_official_call_records(const state::AppHandle& app, AppState& state,
                                                             Json& settings,
                                                             std::optional<std::uint64_t> expected_generation) {
  auto reply = run_authenticated_official_request_inner(
      app, state, settings, "GET", fmt::format("/users/me/ai-usage-logs?limit={}&page=1", kCallRecordLimit),
      std::nullopt, true, expected_generation);
  if (!reply) return fail(reply.error());
  auto records = normalize_official_call_record_items(
      extract_official_call_record_rows(official_support::official_unwrap_response_payload(*reply)));
  if (records.empty()) return fail(kCallRecordsUnrecognised);
  return records;
}

}  // namespace vantor::official_account
