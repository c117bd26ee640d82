#include "store/work_item_records.h"

#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD(store::WorkRefsRecord, "WorkRefsRecord",
    required("projectIds", &R::project_ids), required("sessionIds", &R::session_ids),
    required("taskIds", &R::task_ids));

VANTOR_RECORD(store::WorkScheduleRecord, "WorkScheduleRecord",
    required("mode", &R::mode), optional("intervalMinutes", &R::interval_minutes), optional("time", &R::time),
    optional("weekdays", &R::weekdays), optional("runAt", &R::run_at), optional("nextRunAt", &R::next_run_at),
    optional("completedRounds", &R::completed_rounds), optional("totalRounds", &R::total_rounds));

VANTOR_RECORD(store::WorkItemRecord, "WorkItemRecord",
    required("id", &R::id), required("title", &R::title), optional("description", &R::description),
    optional("summary", &R::summary), required("status", &R::status),
    required("effectiveStatus", &R::effective_status), required("priority", &R::priority),
    required("type", &R::type), required("blockedBy", &R::blocked_by), required("refs", &R::refs),
    optional("metadata", &R::metadata), required("schedule", &R::schedule),
    required("createdAt", &R::created_at), required("updatedAt", &R::updated_at),
    optional("completedAt", &R::completed_at));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(WorkRefsRecord)
VANTOR_DEFINE_RECORD_IO(WorkScheduleRecord)
VANTOR_DEFINE_RECORD_IO(WorkItemRecord)

}  // namespace vantor::store
