#include "commands/cli_runtime/channel.h"

namespace vantor::commands::cli_runtime {

ChannelOutcome handle_cli_runtime_channel(const shell::AppHandle&, AppState&, std::string_view, const Json&,
                                          CliChannelCaller) {
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::cli_runtime
