#include "scheduler/dead_letter.h"

namespace vantor::scheduler::dead_letter {

void mark_dead_lettered(runtime_records::KestrixJobExecutionRecord& execution,
                        const std::optional<std::string>& reason, const std::string& now) {
  execution.status = "dead_lettered";
  execution.completed_at = now;
  execution.dead_lettered_at = now;
  if (reason) execution.last_error = *reason;
  execution.updated_at = now;
}

}  // namespace vantor::scheduler::dead_letter
