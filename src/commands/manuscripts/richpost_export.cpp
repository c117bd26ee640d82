/*
 * Answers the rich-post export channels, from picking a path to saving archives, images and card
 * previews, through `channel_not_available`. The handlers are independent: none reads a payload or
 * leaves something behind that a later call in the export would need.
 */
#include "commands/manuscripts/richpost_export.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> pick_richpost_export_path(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:pick-richpost-export-path");
}

Result<Json> save_richpost_export_archive(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:save-richpost-export-archive");
}

Result<Json> save_richpost_export_image(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:save-richpost-export-image");
}

Result<Json> save_richpost_card_preview(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:save-richpost-card-preview");
}

}  // namespace vantor::commands::manuscripts
