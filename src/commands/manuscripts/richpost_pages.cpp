/*
 * Answers the channels that generate, apply and render rich-post pages through
 * `channel_not_available`. The three-parameter `generate_richpost_page_plan` does not call its
 * argument-free overload, so the two give their own messages.
 */
#include "commands/manuscripts/richpost_pages.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> generate_richpost_page_plan(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:generate-richpost-page-plan");
}

Result<Json> apply_richpost_page_plan(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:apply-richpost-page-plan");
}

Result<Json> render_richpost_pages(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:render-richpost-pages");
}

}  // namespace vantor::commands::manuscripts
