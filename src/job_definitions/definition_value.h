#pragma once

// A job definition's value form (keys sorted, absent values as null), built for an
// answer that carries a definition, and the setting of its payload members.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "runtime_records/kestrix_jobs.h"

namespace vantor::job_definitions {

// What `record_io::to_value(definition)` gives, member for member, built with each key
// put at the end of the object in order instead of searched for.
Json definition_value(const runtime_records::KestrixJobDefinitionRecord& definition);

// Sets member `key` of `object` to `value` with one search: a member that is there gets
// the value where it lies, a new one goes in at its place. (Assigning through
// `operator[]` makes a member for every call and throws it away when the key is there.)
// A null `object` becomes an object first; any other value that is not an object throws
// as `operator[]` does.
void set_member(Json& object, std::string_view key, Json value);

// The same for a text: a member that holds a text already takes the new one in place,
// without a new value being made. The optional form sets null when there is no text.
void set_text_member(Json& object, std::string_view key, std::string_view text);
void set_optional_text_member(Json& object, std::string_view key, const std::optional<std::string>& text);

// Adds member `key` with the text `value` when `object`, an object, has no such member.
void set_member_if_missing(Json& object, std::string_view key, const char* value);

}  // namespace vantor::job_definitions
