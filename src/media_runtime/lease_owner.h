// src/media_runtime/lease_owner.h
//
// Who holds a media job's lease: the stage and the run of the program that leased it.
// The run is named by its process id, the process's start time and the machine's boot,
// plus a random part of each start, so a process id the system gave again to another
// program is never taken for the owner. A lease whose run is gone belongs to nobody:
// lease recovery takes it back at once instead of waiting for it to run out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor::media_runtime {

// "media-runtime:<stage>@<run>", the owner a stage's lease carries in this run.
std::string lease_owner_for_stage(std::string_view stage);

// The stage an owner text names ("image-submit" ...), nothing for another text.
std::optional<std::string> lease_owner_stage(std::string_view owner);

enum class LeaseOwnerState {
  kThisRun,  // this run of the program holds it
  kAlive,    // another run of the program that still runs
  kGone,     // a run that ended (or an owner written before leases named their run)
};

// Whose lease `owner` is. A text that names no run (an older program's lease) counts
// as gone: no program running today writes one.
LeaseOwnerState lease_owner_state(std::string_view owner);

}  // namespace vantor::media_runtime
