#include "commands/library/knowledge_ingest_channels.h"

#include <fmt/format.h>

namespace vantor::commands::library {

ChannelOutcome handle_knowledge_ingest_channel(const shell::AppHandle&, AppState&, std::string_view channel, const Json&) {
  return ChannelOutcome::error(fmt::format("{} is not available", channel));
}

}  // namespace vantor::commands::library
