#pragma once

// A character card: a landscape character sheet drawn by the image model from a
// character subject's first image and profile, kept as a media asset and as the first
// image of the subject.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/subject_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::subjects {

// "subjects:generate-character-card" for the subject with the id (trimmed; none when the
// request named none): {"asset", "contentHash", "subject", "success": true}, a refusal
// {"error", "success": false}, or an error text.
Result<Json> handle_subject_generate_character_card(const std::optional<std::string>& subject_id, AppState& state);

// The image prompt for the subject, with its profile lines (name, category, gender, age,
// description, tags, further attributes).
std::string build_character_card_prompt(const store::SubjectRecord& subject, std::string_view category_name);

// The trimmed value of the first attribute whose trimmed key is `key`; nothing when that
// value is blank or no attribute has the key.
std::optional<std::string> subject_attribute_value(const std::vector<store::SubjectAttribute>& attributes,
                                                   std::string_view key);

// Copies the generated image into the subject's folder as "character-card-<ms>.<ext>"
// and answers that name (the path relative to the folder). A subject id that is not one
// plain folder name is refused, so the copy never lands outside the library folder.
Result<std::string> copy_generated_card_to_subject(const std::filesystem::path& library_dir,
                                                   std::string_view subject_id,
                                                   const std::filesystem::path& generated);

}  // namespace vantor::commands::subjects
