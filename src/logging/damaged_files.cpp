#include "logging/damaged_files.h"

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "logging/logging.h"
#include "state/app_handle.h"

namespace vantor::logging {

namespace {

struct WaitingEvents {
  std::mutex lock;
  std::vector<Json> payloads;
};

WaitingEvents& waiting_events() {
  static WaitingEvents waiting;
  return waiting;
}

void send_or_keep(Json payload) {
  std::shared_ptr<const state::AppHandle> app;
  {
    // Checked and kept under the lock, so a notice cannot slip in between the handle's
    // arrival and the sending of those that waited for it.
    WaitingEvents& waiting = waiting_events();
    std::lock_guard guard(waiting.lock);
    app = state::global_app_handle();
    if (!app) {
      waiting.payloads.push_back(std::move(payload));
      return;
    }
  }
  state::emit_best_effort(*app, kFileDamagedEvent, payload);
}

void tell(const platform::DamagedFileNotice& notice) {
  Json fields = damaged_file_notice_json(notice);
  std::string message = fmt::format("damaged file {}: {}; {}", notice.file, notice.reason, notice.outcome);
  if (!notice.aside.empty()) message += fmt::format(" (kept aside as {})", notice.aside);
  emit_legacy_line(event::LogSource::Host, event::LogLevel::Warn, "persistence", "file.damaged", std::move(message),
                   fields);
  send_or_keep(std::move(fields));
}

}  // namespace

Json damaged_file_notice_json(const platform::DamagedFileNotice& notice) {
  Json out{{"file", notice.file},
           {"aside", notice.aside.empty() ? Json(nullptr) : Json(notice.aside)},
           {"reason", notice.reason},
           {"outcome", notice.outcome},
           {"at", notice.at_ms}};
  if (!notice.not_applied.empty()) {
    Json records = Json::array();
    for (const auto& record : notice.not_applied) {
      records.push_back(Json{{"list", record.list}, {"id", record.id}, {"title", record.title}});
    }
    out["notApplied"] = std::move(records);
  }
  return out;
}

void install_damaged_file_reporting() { platform::set_damaged_file_reporter(&tell); }

void send_waiting_damaged_file_events() {
  auto app = state::global_app_handle();
  if (!app) return;
  std::vector<Json> payloads;
  {
    WaitingEvents& waiting = waiting_events();
    std::lock_guard guard(waiting.lock);
    payloads.swap(waiting.payloads);
  }
  for (const Json& payload : payloads) state::emit_best_effort(*app, kFileDamagedEvent, payload);
}

}  // namespace vantor::logging
