#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The vocabulary of structured workflow actions: which handler runs an action and with
// which verb words, and which action a legacy command line amounts to.
namespace vantor::tools::app_cli {

enum class ActionTarget {
  // Shared namespace handlers, called with the row's words and the caller's payload.
  runtime,
  cli_runtime,
  kestrix,
  skills,
  memory,
  mcp,
  subjects,
  voice,
  media,
  image,
  video,
  manuscripts,
  // Rows with their own handling.
  web_fetch,
  session_resources_list,
  session_resources_get,
  approval_request,
  manuscripts_create_project,
  manuscripts_write_current,
  manuscripts_read,
  manuscripts_read_current,
  assets_create,
  assets_update,
  categories_list,
  categories_create,
  generate_character_card,
  team_guide_create,
  team_member_match,
  team_artifact_attach,
  generation_job_list,
  generation_job_get,
  video_analyze,
  video_project_create,
};

struct ActionRow {
  ActionTarget target;
  // The catalogue names that select the row (their keys) and one further key.
  std::array<std::string_view, 2> names;
  std::string_view extra_key;
  // The verb words handed to a shared handler; for the other rows, the words that
  // follow the namespace word on the equivalent command line.
  std::array<std::string_view, 2> words;
};

// Every character but ASCII letters and digits dropped, ASCII capitals lowered.
std::string action_lookup_key(std::string_view action);

// The row whose names or extra key have this key.
const ActionRow* find_action_row(std::string_view key);

// The lookup keys of the actions a command line (already split into words) amounts to;
// empty when it maps to none. A help line maps to none.
std::vector<std::string> command_line_action_keys(const std::vector<std::string>& words);

// Whether the line only asks for help (no words, "help ...", or a bare namespace word).
bool is_help_command_line(const std::vector<std::string>& words);

}  // namespace vantor::tools::app_cli
