#pragma once

// Finding a Kestrix project and reading its orchestration outputs, and the small text
// helpers every export document shares, and the project section drafts. No lock, no
// disk.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/kestrix_state.h"
#include "store/app_store_fwd.h"

namespace vantor::kestrix {

// The first project of the store's Kestrix state whose id equals `project_id` byte for
// byte, else null. The caller holds the store lock.
runtime_records::KestrixProjectRecord* find_kestrix_project(store::AppStore& store, std::string_view project_id);

// A copy of the project's metadata "orchestrationOutputs" when that is an array; empty
// otherwise (no metadata, metadata not an object, the key of another type).
std::vector<Json> project_orchestration_outputs(const runtime_records::KestrixProjectRecord& project);

// A copy of the first output that is an object whose "roleId" text equals the role id
// byte for byte; none when no output qualifies.
std::optional<Json> output_for_role(const std::vector<Json>& outputs, std::string_view role_id);

// The output's "artifact" text parsed as JSON (any type); {"raw": the trimmed text} when
// it does not parse; null without an output or when the artifact is not a non-blank text.
Json parsed_output_artifact(const std::optional<Json>& output);

// {"artifact", "handoff", "issues", "risks", "roleId", "summary"} copied from the output
// (absent keys: null, or [] for "issues" and "risks"); null without an output.
Json kestrix_output_summary(const std::optional<Json>& output);

// The trimmed text of the first key whose value is a non-blank text; none when the value
// is not an object or no key qualifies.
std::optional<std::string> first_string_field(const Json& value, std::initializer_list<std::string_view> keys);

// The text items of an array: strings trimmed (blank ones dropped), objects as their
// compact JSON text, every other element skipped. Not an array: no items.
std::vector<std::string> value_text_items(const Json* value);

// "- item\n" per item, or the single line "- <empty text>\n" for no items.
std::string markdown_list(const std::vector<std::string>& items, std::string_view empty_text);

// The value pretty-printed (two spaces, no final line break, no fence).
std::string markdown_json_block(const Json& value);

// A folder name for a project id: ASCII letters (lowered), digits, "-" and "_" stay,
// every other character (non-ASCII ones counted whole) becomes "-"; runs of "-" collapse,
// "-" is trimmed from both ends, and nothing left gives "kestrix-project". The result
// holds only [a-z0-9_-], so it never names a parent folder.
std::string safe_export_slug(std::string_view text);

// The text as a JSON string, or null when there is none.
Json optional_text_value(const std::optional<std::string>& text);

// A copy of the metadata when it is a JSON object, else none.
std::optional<Json> project_metadata_object(const std::optional<Json>& metadata);

// Stores the user's edited text of one project section under the project metadata's
// "sectionDrafts" as {"content", "source": "user_edit", "updatedAt"}, replacing that
// section's earlier draft, and sets the project's updatedAt to the draft's time; answers
// {"project", "sectionId", "success"}, or "Kestrix project not found". The caller holds
// the store lock.
Result<Json> write_kestrix_project_section(store::AppStore& store, std::string_view project_id, std::string_view section_id,
                                          std::string_view content);

}  // namespace vantor::kestrix
