#pragma once

// The store change of updating a confirmed Kestrix task (a scheduled or long-cycle task
// of the Kestrix state) through its job definition: the change goes to the source task,
// the definition is then derived again and stamped with the new policy result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/kestrix_jobs.h"
#include "scheduler/task_intent.h"
#include "scheduler/task_preview.h"
#include "store/app_store.h"

namespace vantor::kestrix::task_control {

namespace task_update {

// Where a definition's source task sits in the Kestrix state: an index into
// scheduledTasks or into longCycleTasks, exactly one of them set.
struct SourceTaskIndex {
  std::optional<std::size_t> scheduled;
  std::optional<std::size_t> long_cycle;
};

// The store change of an update, on a store the caller holds exclusively: the patch
// applied to the task's intent, judged by the task policy with the trust its sender
// earns, and written back. Everything up to the policy decision only reads, so a
// refused update leaves the store as it was. `written` is set to the source task the
// update wrote, the one task of the Kestrix state it changes. Answers {definition,
// jobDefinitionId, preview}; fails with "任务定义不存在", the draft refusal, the
// missing-source texts, "patch 必须是对象", the policy's error text, its first rejection
// reason (or "更新后的任务被策略拒绝") or "更新后任务定义不存在". With `base_version`,
// the source task's "updatedAt" must still be that text, else the update fails with
// `kTaskChangedElsewhere` and changes nothing.
Result<Json> update_task_in_store(store::AppStore& store, const std::string& definition_id, const Json& patch,
                                  std::string_view reason, scheduler::task_policy::CreatorTrust trust,
                                  SourceTaskIndex& written,
                                  const std::optional<std::string>& base_version);

inline constexpr std::string_view kTaskChangedElsewhere = "这个任务已在别处修改，请刷新后再试";

}  // namespace task_update

// The intent a confirmed task stands for, rebuilt from its definition and its source
// task. Fails with "长周期任务源记录不存在", "定时任务源记录不存在" or
// "当前任务定义没有可更新的 source" when the source cannot be found.
Result<scheduler::task_policy::TaskIntentSchema> intent_from_definition(
    const store::AppStore& store, const runtime_records::KestrixJobDefinitionRecord& definition);

// Writes an accepted update: the source task takes the intent and the normalised
// schedule, the definitions are synced, and the definition with this id is stamped with
// the policy result, the intent's owner fields and `reason`. Fails with the
// missing-source texts of `intent_from_definition`.
Result<void> apply_intent_update(store::AppStore& store, const runtime_records::KestrixJobDefinitionRecord& definition,
                                 const scheduler::task_policy::TaskIntentSchema& intent,
                                 const scheduler::task_policy::TaskPreviewResult& preview,
                                 std::string_view reason);

}  // namespace vantor::kestrix::task_control
