#include "commands/library/cover_channels.h"

#include "commands/caller_paths.h"
#include "commands/library/channel_support.h"
#include "library/cover_generation.h"
#include "library/cover_library.h"
#include "library/cover_template_channels.h"

namespace vantor::commands::library {

ChannelOutcome handle_cover_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                    const Json& payload, ChannelCaller caller) {
  const auto reach = caller_is_confined_to_workspace(caller) ? vantor::library::TemplateImageReach::workspace_files_only
                                                             : vantor::library::TemplateImageReach::any_local_file;
  if (channel == "cover:list") return ChannelOutcome::from(vantor::library::cover_list(state));
  if (channel == "cover:open") {
    return with_request(payload, vantor::library::read_cover_open_request,
                        [&](const auto& request) { return vantor::library::cover_open(state, request); });
  }
  if (channel == "cover:open-root") return ChannelOutcome::from(vantor::library::cover_open_root(state));
  if (channel == "cover:generate") {
    return with_request(payload, vantor::library::read_cover_generation_request,
                        [&](const auto& request) { return vantor::library::generate_covers(app, state, request); });
  }
  if (channel == "cover:templates:list") return ChannelOutcome::from(vantor::library::cover_templates_list(state));
  if (channel == "cover:templates:save") {
    return with_request(payload, vantor::library::read_cover_template_save_request,
                        [&](const auto& request) { return vantor::library::cover_templates_save(state, request, reach); });
  }
  if (channel == "cover:templates:delete") {
    return with_request(payload, vantor::library::read_cover_template_delete_request,
                        [&](const auto& request) { return vantor::library::cover_templates_delete(state, request); });
  }
  if (channel == "cover:templates:import-legacy") {
    return with_request(payload, vantor::library::read_cover_template_import_request, [&](const auto& request) {
      return vantor::library::cover_templates_import_legacy(state, request, reach);
    });
  }
  if (channel == "cover:save-template-image") {
    return with_request(payload, vantor::library::read_cover_template_image_request, [&](const auto& request) {
      return vantor::library::cover_save_template_image(state, request, reach);
    });
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
