#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ai_model_manager/manager.h"
#include "base/json.h"
#include "base/result.h"
#include "document_parse/mod.h"
#include "document_parse/visual_llm.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The configuration the document parser runs with: the external parser services and the
// vision model, read from the flat settings object (and, for the vision model, its model
// route). Resolved afresh for every parsed file and every visual check, so a settings
// change takes effect at the next one.
namespace vantor::knowledge_index::document_blocks {

// A number setting within [minimum, maximum]. A JSON integer of 0 or more, or a string
// holding one (white space around it and a leading "+" allowed), is clamped into the
// range; anything else (missing key, negative or fractional number, other text or value,
// settings that are not an object) gives `fallback`, which is not clamped.
std::uint64_t number_setting(const Json& settings, std::string_view key, std::uint64_t fallback,
                             std::uint64_t minimum, std::uint64_t maximum);

// The trimmed, non-blank text under `first`, else under `second` when one is named.
std::optional<std::string> text_setting(const Json& settings, std::string_view first,
                                        std::string_view second = {});

// The vision model configuration from settings and the `visualIndex` route (absent when
// the route is switched off). A route's non-blank base URL and model, and any key it
// carries, win over the `visual_index_*` settings. Always enabled.
document_parse::VisualIndexConfig visual_index_config_from(
    const Json& settings, const std::optional<ai_model_manager::AiResolvedRoute>& route);

// The external parser services from settings.
document_parse::ParserProviderConfig parser_provider_config_from(const Json& settings);

// The two configurations from the store's current settings. The store lock is held only
// to copy the settings; the only error is a damaged store lock ("状态锁已损坏").
Result<document_parse::VisualIndexConfig> resolve_visual_index_config(const AppState& state);
Result<document_parse::ParserProviderConfig> resolve_parser_provider_config(const AppState& state);

}  // namespace vantor::knowledge_index::document_blocks
