#pragma once

#include <string_view>

#include "base/json.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"
#include "store/subject_library.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The asset library's channels: subjects and their categories.
namespace vantor::commands::subjects {

// The library operations bound to the application: the store's lists, the current
// workspace's library folder and, with a handle, the voice clone of saved subjects.
store::SubjectLibraryContext subject_library_context(const state::AppHandle* app, AppState& state);

// The eleven "subjects:" channels. The reads answer from the store (filled from the
// library files first when it holds nothing); the changes go to the library operations,
// the character card to handle_subject_generate_character_card. Any other name is not
// this handler's.
ChannelOutcome handle_subjects_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                       const Json& payload);

}  // namespace vantor::commands::subjects
