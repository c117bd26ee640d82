#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/app_store.h"

// The session retention rule. Every store write and every load applies it, so it sits
// with the store's persistence; the session manager's other rules build on it.
namespace vantor::persistence {

// The most sessions the store keeps after a write.
inline constexpr std::size_t kDefaultSessionRetention = 10000;

// Removes the sessions and every record the store keeps under their ids (messages,
// context records, transcript records, checkpoints, tool results), keeping the order of
// the rest.
void remove_session_artifacts(store::AppStore& store, std::string_view session_id);
void remove_session_artifacts_batch(store::AppStore& store, const std::vector<std::string>& session_ids);

// Keeps the 10,000 sessions whose `updatedAt` texts sort highest (ties keep store
// order) and removes the others with their records. Returns the removed ids, newest
// first. The caller deletes their runtime files after releasing the store lock.
std::vector<std::string> enforce_default_retention(store::AppStore& store);

}  // namespace vantor::persistence
