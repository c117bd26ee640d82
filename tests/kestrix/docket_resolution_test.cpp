/*
 * Checks that closing a draft's review dockets edits in place only the pending ones that belong to
 * that draft, by comparing the whole list with a hand-edited copy.
 */
#include "kestrix/docket_resolution.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock_pin.h"

namespace vantor::kestrix::task_control {
namespace docket_resolution_test {

runtime_records::ReviewDocketRecord docket(std::string id, std::string source_kind, std::optional<std::string> source_id,
                                          std::string status) {
  runtime_records::ReviewDocketRecord record;
  record.id = std::move(id);
  record.source_kind = std::move(source_kind);
  record.source_id = std::move(source_id);
  record.status = std::move(status);
  // This old time differs from the pinned clock, so a docket that was stamped by mistake shows up
  // in the comparison.
  record.updated_at = 5;
  return record;
}

TEST(KestrixDraftDockets, OnlyPendingDocketsOfTheDraftAreClosed) {
  ScopedClockPin clock(1'700'000'000'123);
  std::vector<runtime_records::ReviewDocketRecord> dockets = {
      docket("a", "kestrix_task_draft", "taskdraft-1", "pending"),
      docket("b", "kestrix_task_draft", "taskdraft-1", "approved"),
      docket("c", "team", "taskdraft-1", "pending"),
      docket("d", "kestrix_task_draft", std::nullopt, "pending"),
      docket("e", "kestrix_task_draft", "taskdraft-2", "pending"),
      docket("f", "kestrix_task_draft", "taskdraft-1", "pending"),
  };
  // Only a and f match on kind, draft id and status: b is already decided, c has another kind, d
  // has no source id and e names another draft.
  auto expected = dockets;
  for (std::size_t i : {0u, 5u}) {
    expected[i].status = "rejected";
    expected[i].updated_at = 1'700'000'000'123;
    expected[i].decided_at = 1'700'000'000'123;
  }
  mark_review_dockets_for_draft(dockets, "taskdraft-1", "rejected");
  EXPECT_EQ(dockets, expected);

  // An empty list is accepted and stays empty.
  std::vector<runtime_records::ReviewDocketRecord> none;
  mark_review_dockets_for_draft(none, "taskdraft-1", "approved");
  EXPECT_TRUE(none.empty());
}

}  // namespace docket_resolution_test
}  // namespace vantor::kestrix::task_control
