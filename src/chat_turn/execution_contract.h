#pragma once

// What an execution turn (write and save a manuscript, produce speech) must really
// have done before its final answer is accepted, where that demand lives in the session
// metadata, and the short reply that confirms a saved manuscript. Pure functions:
// nothing here reads the store, emits or fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"

namespace vantor::chat_turn {

// What the turn has done so far; the runtime sets a flag when a tool call that meets
// the matching requirement succeeds.
struct InteractiveExecutionProgress {
  std::optional<std::string> saved_path;
  std::optional<std::string> saved_text;
  bool source_read = false;
  bool profile_read = false;
  bool saved = false;
  bool speech_generated = false;
};

// The requirements of one turn, taken from its session's task hints.
struct InteractiveExecutionContract {
  std::optional<std::string> save_artifact;
  bool require_source_read = false;
  bool require_profile_read = false;
  bool require_save = false;
  bool require_voice_speech = false;

  // True when any of the four requirements is set.
  bool active() const;

  // The labels of the required steps not yet done, always in this order: source read,
  // profile read, save, voice speech. Empty when the turn may end.
  std::vector<std::string> missing_steps(const InteractiveExecutionProgress& progress) const;
};

// The contract a session's metadata asks for. The four requirements count only when
// "taskHints" holds the JSON value true under "requireSourceRead", "requireProfileRead",
// "requireSave" and "requireVoiceSpeech"; speech is also required for a speech-generation
// session (metadata_requires_voice_speech). "saveArtifact" is kept trimmed when it is a
// non-blank text. Metadata that is not an object gives the empty contract.
InteractiveExecutionContract interactive_execution_contract_from_metadata(const Json& metadata);

// True for a speech-generation session: "contextType" is exactly "generation-agent" and
// "generationTarget" exactly "audio" (no trimming, exact case).
bool metadata_requires_voice_speech(const Json& metadata);

// True when "taskHints" sets one of the four requirements to JSON true, or when the
// session is a speech-generation session.
bool metadata_has_interactive_execution_contract(const Json& metadata);

// The 23 metadata keys of the contract and its routing hints, in removal order. The
// "taskIntent" key is not among them.
const std::vector<std::string_view>& interactive_execution_contract_keys();

// Removes the contract keys from a metadata object and leaves every other key alone;
// true when at least one was present. A value that is not an object is left as it is.
bool clear_interactive_execution_contract_metadata(Json& metadata);

// The saved file's path in a manuscript save result: the first non-blank text of
// "filePath", "newPath", "path", "projectPath", "contentPath" in its "data" value (or
// in the result itself when it has no "data"), trimmed.
std::optional<std::string> manuscript_save_result_path(const Json& result);

// "已完成创作并保存为稿件。", a blank line, the title line and a Markdown link to the
// manuscript; the title is the first line of text of the manuscript without its
// heading marks, else the file name.
std::string authoring_saved_final_summary(std::string_view saved_path, std::string_view manuscript_text);

}  // namespace vantor::chat_turn
