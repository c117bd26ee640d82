#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantor {

// One mutex per key (a file or folder path, say), made on first use. Entries are never
// removed: a handed-out mutex must outlive every holder, and a desktop run touches few
// enough keys that the table stays small.
class KeyedMutexes {
 public:
  std::unique_lock<std::mutex> lock(std::string_view key) {
    std::mutex* entry = nullptr;
    {
      std::lock_guard guard(table_lock_);
      std::unique_ptr<std::mutex>& slot = table_[std::string(key)];
      if (!slot) slot = std::make_unique<std::mutex>();
      entry = slot.get();
    }
    return std::unique_lock<std::mutex>(*entry);
  }

 private:
  std::mutex table_lock_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table_;
};

}  // namespace vantor
