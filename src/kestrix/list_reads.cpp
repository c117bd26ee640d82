#include "kestrix/list_reads.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"

namespace vantor::kestrix {

namespace list_reads_impl {

// The list is copied under the lock and turned into JSON after it is released.
template <class Read>
Result<Json> read_list_as_array(const AppState& state, Read&& read) {
  auto copied = persistence::with_store(state, [&](const store::AppStore& store) { return read(store); });
  if (!copied) return fail(copied.error());
  Json items = Json::array();
  for (const auto& record : *copied) items.push_back(record_io::to_value(record));
  return items;
}

}  // namespace list_reads_impl

Result<Json> list_kestrix_scheduled_tasks(const AppState& state) {
  return list_reads_impl::read_list_as_array(state,
                                             [](const store::AppStore& store) { return store.kestrix_state.scheduled_tasks; });
}

Result<Json> list_kestrix_long_cycle_tasks(const AppState& state) {
  return list_reads_impl::read_list_as_array(state,
                                             [](const store::AppStore& store) { return store.kestrix_state.long_cycle_tasks; });
}

Result<Json> list_kestrix_job_definitions(const AppState& state) {
  return list_reads_impl::read_list_as_array(state, [](const store::AppStore& store) { return store.kestrix_job_definitions; });
}

Result<Json> list_kestrix_job_executions(const AppState& state) {
  return list_reads_impl::read_list_as_array(state, [](const store::AppStore& store) { return store.kestrix_job_executions; });
}

Result<Json> list_kestrix_projects(const AppState& state) {
  auto projects = persistence::with_store(state, [](const store::AppStore& store) { return store.kestrix_state.projects; });
  if (!projects) return fail(projects.error());
  std::ranges::stable_sort(*projects, [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  Json items = Json::array();
  for (const auto& project : *projects) items.push_back(record_io::to_value(project));
  const std::size_t count = items.size();
  return Json{{"count", count}, {"items", std::move(items)}, {"success", true}};
}

}  // namespace vantor::kestrix
