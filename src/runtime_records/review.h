#pragma once

// Review dockets (items that wait for a human decision) and the decisions taken on them,
// kept in the store lists "reviewDockets" and "reviewDecisions".
//
// Written with every key in declaration order (absent values as null, empty lists as []).
// No key is required on reading; the source kind, decision type, priority, status, risk
// level and decision are free texts checked by their owners, not here. Times are epoch
// milliseconds held as JSON integers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::runtime_records {

struct ReviewDocketRecord {
  std::string id;
  std::string source_kind;
  std::optional<std::string> source_id;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::string title;
  std::string summary;
  std::string body;
  std::string decision_type;
  std::string priority;
  std::string status;
  std::string risk_level;
  std::optional<Json> proposed_action;
  std::vector<Json> evidence_refs;
  std::vector<std::string> artifact_refs;
  std::vector<Json> options;
  std::optional<std::string> created_by_agent_id;
  std::optional<std::string> assigned_to_user_id;
  std::optional<std::int64_t> expires_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> decided_at;

  bool operator==(const ReviewDocketRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ReviewDocketRecord);

// Unlike the docket's, the decision's `decidedAt` is always a number (0 when missing).
struct ReviewDecisionRecord {
  std::string id;
  std::string docket_id;
  std::string decision;
  std::optional<std::string> comment;
  std::optional<std::string> selected_option_id;
  std::optional<Json> patch;
  std::int64_t decided_at = 0;

  bool operator==(const ReviewDecisionRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ReviewDecisionRecord);

}  // namespace vantor::runtime_records
