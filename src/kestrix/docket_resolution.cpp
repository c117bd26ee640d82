#include "kestrix/docket_resolution.h"

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace vantor::kestrix::task_control {

void mark_review_dockets_for_draft(std::vector<runtime_records::ReviewDocketRecord>& dockets,
                                   std::string_view draft_id, std::string_view decision) {
  const std::int64_t now = now_ms();
  for (auto& docket : dockets) {
    if (docket.source_kind != "kestrix_task_draft" || docket.source_id != draft_id || docket.status != "pending") {
      continue;
    }
    docket.status = std::string(decision);
    docket.updated_at = now;
    docket.decided_at = now;
  }
}

}  // namespace vantor::kestrix::task_control
