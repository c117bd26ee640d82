/*
 * Finds the shot list of a video by trying one source after another until one yields a shot. Text
 * goes through the Markdown table parser and JSON objects through the key lookup; both clean their
 * cells the same way and finish in complete_shot, so shots look alike whatever their source.
 * Unusable input makes a source yield nothing, which simply moves the search on. Reading numbers
 * out of a time text is a separate step that works on any string.
 */
#include "tools/app_cli/storyboard.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "tools/app_cli/generation_payload.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor::tools::app_cli {
namespace storyboard_text {

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty one matches everywhere and the
// loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Returns a view into the caller's text, which has to outlive it.
std::string_view trim_backquotes(std::string_view text) {
  while (!text.empty() && text.front() == '`') text.remove_prefix(1);
  while (!text.empty() && text.back() == '`') text.remove_suffix(1);
  return text;
}

// The cells of a table row: the texts between the pipes once all outer pipes are gone.
std::vector<std::string> table_row_cells(std::string_view row) {
  while (!row.empty() && row.front() == '|') row.remove_prefix(1);
  while (!row.empty() && row.back() == '|') row.remove_suffix(1);
  // An empty cell at the edge survives only if white space separates its pipes: "| a | b | |"
  // gives "a", "b" and "", while "| a | b ||" gives just "a" and "b". Between other cells "||"
  // does keep an empty cell.
  std::vector<std::string> cells;
  for (;;) {
    const std::size_t pipe = row.find('|');
    // Pushing before the test for a last pipe means even a row of nothing but pipes gives one
    // empty cell, so the result is never empty. When no pipe is left, substr takes the rest of the
    // row.
    cells.push_back(normalize_storyboard_cell(row.substr(0, pipe)));
    if (pipe == std::string_view::npos) break;
    row.remove_prefix(pipe + 1);
  }
  return cells;
}

// "| --- | :-: |" qualifies. One empty cell, or one with any other character, makes the row a data
// row.
bool is_separator_row(const std::vector<std::string>& cells) {
  for (const std::string& cell : cells) {
    const std::string_view trimmed = trim_text(cell);
    if (trimmed.empty() || trimmed.find_first_not_of("-:| \t") != std::string_view::npos) return false;
  }
  return true;
}

bool contains_any(std::string_view text, const std::vector<std::string_view>& words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Fills in only sound and shot. Callers must have checked that time and picture are not empty.
VideoStoryboardShot complete_shot(std::string time, std::string picture, std::string sound, std::string shot) {
  if (sound.empty()) sound = kStoryboardUnspecified;
  if (shot.empty()) shot = kStoryboardUnspecified;
  return {std::move(time), std::move(picture), std::move(sound), std::move(shot)};
}

// The cleaned text of the first key present, whatever it holds: a later alias never
// stands in for an earlier key whose value is unusable.
std::string first_present_cell(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* value = json_member(&object, key);
    if (value == nullptr) continue;
    // A value that is not text ends the search with an empty cell: {"time": 3, "Time": "3s"} gives
    // no time, and so no shot. For sound or shot the placeholder takes over instead.
    return value->is_string() ? normalize_storyboard_cell(value->get_ref<const std::string&>()) : std::string();
  }
  return {};
}

// Only objects count inside an array; a table text placed there is skipped, as is an object that
// makes no shot. Numbers, booleans and null give an empty list.
std::vector<VideoStoryboardShot> shots_from_value(const Json& value) {
  std::vector<VideoStoryboardShot> shots;
  if (value.is_string()) return parse_storyboard_markdown(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const Json& element : value) {
      if (!element.is_object()) continue;
      if (auto shot = shot_from_storyboard_map(element)) shots.push_back(std::move(*shot));
    }
  } else if (value.is_object()) {
    if (auto shot = shot_from_storyboard_map(value)) shots.push_back(std::move(*shot));
  }
  return shots;
}

// The member at an object path, else (only when that path is missing) the member at the
// fallback path.
const Json* member_at_path_or(const Json& root, std::initializer_list<std::string_view> path,
                              std::initializer_list<std::string_view> fallback) {
  const Json* found = &root;
  for (std::string_view key : path) found = json_member(found, key);
  // A member found on the first path settles it, whatever its value: a project status of "draft"
  // is not overridden by a "confirmed" at the fallback path.
  if (found != nullptr) return found;
  found = &root;
  for (std::string_view key : fallback) found = json_member(found, key);
  return found;
}

// Expects a run of digits and dots only. A lone "." and a run with two dots, such as "1.2.3", are
// refused as a whole rather than read in part.
std::optional<double> parse_time_number(std::string_view run) {
  const std::size_t stop = run.find('.');
  if (run == "." || (stop != std::string_view::npos && run.find('.', stop + 1) != std::string_view::npos)) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
  if (error == std::errc::result_out_of_range) {
    // Too many digits to hold: a run with a non-zero whole part overflowed, anything
    // else was a fraction too small to tell from zero.
    const std::string_view whole = run.substr(0, stop);
    // A 1 followed by 400 zeros gives infinity, while "0." followed by 400 zeros and a 1 gives 0.
    return whole.find_first_not_of('0') != std::string_view::npos ? std::numeric_limits<double>::infinity() : 0.0;
  }
  // The whole run has to be consumed, so a partly read number is never returned.
  if (error != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return value;
}

}  // namespace storyboard_text

// Tags are replaced before white space collapses, so "a <br> b" first gets doubled spaces and ends
// as "a / b". Only these lower-case spellings are known. Backquotes go last, and a cell holding
// nothing else becomes empty, which counts as missing for the shot.
std::string normalize_storyboard_cell(std::string_view cell) {
  std::string text(cell);
  storyboard_text::replace_all(text, "<br />", " / ");
  storyboard_text::replace_all(text, "<br/>", " / ");
  storyboard_text::replace_all(text, "<br>", " / ");
  return std::string(storyboard_text::trim_backquotes(trim_text(compact_whitespace(text))));
}

// Matches words anywhere in the cell, so "Visual notes" is a picture column. The result views a
// string literal and stays valid after the cell is gone; the table parser relies on this when it
// keeps the kinds across lines.
std::optional<std::string_view> classify_storyboard_header_cell(std::string_view cell) {
  struct ColumnWords {
    std::string_view kind;
    std::vector<std::string_view> latin;
    std::vector<std::string_view> chinese;
  };
  // Order matters: "Time Code" and "镜头时间" are time columns, "Screenshot" a shot column.
  static const ColumnWords kColumns[] = {
      {"time", {"time"}, {"时间"}},
      {"picture", {"picture", "visual"}, {"画面"}},
      {"sound", {"sound", "audio"}, {"声音"}},
      {"shot", {"shot", "camera"}, {"景别", "镜头"}},
  };
  const std::string_view trimmed = trim_text(cell);
  const std::string lowered = ascii_lower(trimmed);
  for (const ColumnWords& column : kColumns) {
    // Latin words are compared with the lowered text, Chinese ones with the text as written.
    if (storyboard_text::contains_any(lowered, column.latin) ||
        storyboard_text::contains_any(trimmed, column.chinese)) {
      return column.kind;
    }
  }
  return std::nullopt;
}

// Goes through the text once, line by line. Until a header is found each table row is tested as
// one; after that each row is data for that header, and lines outside the table do not end it.
std::vector<VideoStoryboardShot> parse_storyboard_markdown(std::string_view markdown) {
  std::optional<std::vector<std::string_view>> header;
  std::vector<VideoStoryboardShot> shots;
  for (;;) {
    const std::size_t feed = markdown.find('\n');
    std::string_view line = markdown.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_text(line);
    if (!line.empty() && line.front() == '|' && line.back() == '|') {
      const std::vector<std::string> cells = storyboard_text::table_row_cells(line);
      // One unnamed column, such as "No.", disqualifies the row, and the next table row is tried
      // instead.
      if (!header) {
        std::vector<std::string_view> kinds;
        bool every_cell_named = true;
        for (const std::string& cell : cells) {
          const auto kind = classify_storyboard_header_cell(cell);
          if (!kind) {
            every_cell_named = false;
            break;
          }
          kinds.push_back(*kind);
        }
        const auto has_kind = [&](std::string_view wanted) {
          for (std::string_view kind : kinds) {
            if (kind == wanted) return true;
          }
          return false;
        };
        // Requiring both kinds means a header has at least two columns.
        if (every_cell_named && has_kind("time") && has_kind("picture")) header = std::move(kinds);
      } else if (!storyboard_text::is_separator_row(cells) && cells.size() >= header->size()) {
        std::array<std::string, 4> values;  // time, picture, sound, shot
        // Puts cells in a fixed order whatever the column order: under Time, Sound, Picture the
        // row "0-3s", "wind", "sea" fills slots 0, 2 and 1. If two columns share a kind, the right
        // one overwrites the left, even with an empty cell.
        for (std::size_t column = 0; column < header->size(); ++column) {
          const std::string_view kind = (*header)[column];
          const std::size_t slot = kind == "time" ? 0 : kind == "picture" ? 1 : kind == "sound" ? 2 : 3;
          values[slot] = cells[column];
        }
        if (!values[0].empty() && !values[1].empty()) {
          shots.push_back(storyboard_text::complete_shot(std::move(values[0]), std::move(values[1]),
                                                         std::move(values[2]), std::move(values[3])));
        }
      }
    }
    // Tested after the line is handled, so a last line without a line feed still counts.
    if (feed == std::string_view::npos) break;
    markdown.remove_prefix(feed + 1);
  }
  return shots;
}

std::optional<VideoStoryboardShot> shot_from_storyboard_map(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  std::string time = storyboard_text::first_present_cell(object, {"time", "Time", "时间"});
  std::string picture = storyboard_text::first_present_cell(object, {"picture", "Picture", "visual", "Visual", "画面"});
  if (time.empty() || picture.empty()) return std::nullopt;
  return storyboard_text::complete_shot(
      std::move(time), std::move(picture),
      storyboard_text::first_present_cell(object, {"sound", "Sound", "audio", "Audio", "声音"}),
      storyboard_text::first_present_cell(object, {"shot", "Shot", "camera", "Camera", "景别", "镜头"}));
}

// Any other character only separates runs, so a minus sign is never part of a number: "0-3.5s"
// gives 0 and 3.5. A refused run adds nothing, and the list may therefore be shorter than the
// number of runs.
std::vector<double> parse_storyboard_time_numbers(std::string_view text) {
  std::vector<double> numbers;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto is_run_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (!is_run_char(text[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && is_run_char(text[at])) ++at;
    if (auto number = storyboard_text::parse_time_number(text.substr(start, at - start))) numbers.push_back(*number);
  }
  return numbers;
}

std::vector<VideoStoryboardShot> extract_video_storyboard(const Json& payload,
                                                          const std::optional<Json>& project_state) {
  const GenerationMembers members = generation_members(payload);
  for (const Json* value : {&members.storyboard_shots, &members.storyboard, &members.storyboard_markdown,
                            &members.approved_script, &members.script_markdown, &members.script}) {
    // Passed over because a discarded value holds nothing to read. A source that is present but
    // gives no shot does not stop the search either: an empty storyboardShots array still lets a
    // table in script be used.
    if (value->is_discarded()) continue;
    auto shots = storyboard_text::shots_from_value(*value);
    if (!shots.empty()) return shots;
  }
  if (project_state) {
    // Only a script the user confirmed drives the video; a draft is not read.
    const Json* status = storyboard_text::member_at_path_or(*project_state, {"project", "scriptApproval", "status"},
                                                            {"scriptApproval", "status"});
    // The comparison is exact, so "Confirmed" does not count.
    if (status != nullptr && status->is_string() && status->get_ref<const std::string&>() == "confirmed") {
      const Json* body = storyboard_text::member_at_path_or(*project_state, {"project", "scriptBody"}, {"scriptBody"});
      if (body != nullptr && body->is_string()) {
        auto shots = parse_storyboard_markdown(body->get_ref<const std::string&>());
        if (!shots.empty()) return shots;
      }
    }
  }
  // Last resort: a prompt without a pipe table simply gives an empty list.
  const auto prompt = generation_member_text(members.prompt);
  if (!prompt) return {};
  return parse_storyboard_markdown(*prompt);
}

}  // namespace vantor::tools::app_cli
