#include "runtime/work_items.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace vantor {

store::WorkItemRecord create_work_item(std::string type, std::string title, std::string summary, std::string description,
                                Json metadata, std::int64_t priority) {
  store::WorkItemRecord item;
  item.id = make_id("work");
  item.type = std::move(type);
  item.title = std::move(title);
  item.summary = std::move(summary);
  item.description = std::move(description);
  if (!metadata.is_null()) item.metadata = std::move(metadata);
  item.priority = priority;
  item.status = "done";
  item.effective_status = "done";
  const std::string now = now_iso();
  item.created_at = now;
  item.updated_at = now;
  item.completed_at = now;
  return item;
}

}  // namespace vantor
