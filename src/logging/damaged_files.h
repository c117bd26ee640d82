#pragma once

#include "base/json.h"
#include "platform/damaged_file.h"

// How the program tells of a damaged file it set aside: a warning record in the log
// (category "persistence", event "file.damaged", its line naming the file) and the
// event "diagnostics:file-damaged" to the front end. A notice made before the front end
// can be reached (start-up reads the store, the sessions index and the model
// configuration first) is sent once it can.
namespace vantor::logging {

inline constexpr std::string_view kFileDamagedEvent = "diagnostics:file-damaged";

// {file, aside, reason, outcome, at}, and notApplied [{list, id, title}] when the notice
// names changes that were not applied.
Json damaged_file_notice_json(const platform::DamagedFileNotice& notice);

// Installs the reporter of damaged files; called when the logging runtime starts.
void install_damaged_file_reporting();

// Sends the events of the notices that were waiting for the front end. Called by the
// start-up step once the application's handle exists; later notices go out at once.
void send_waiting_damaged_file_events();

}  // namespace vantor::logging
