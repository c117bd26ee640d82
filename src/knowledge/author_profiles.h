#pragma once

// One profile per author of captured notes: the folder "authors/<author id>" of the
// knowledge folder with a meta.json (sixteen keys) and a readable profile.md.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "knowledge/ingest_requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// What a note records of its author's profile.
struct KnowledgeAuthorReference {
  std::string author_id;
  std::optional<std::string> profile_url;
  std::optional<std::string> avatar_url;
  std::optional<std::string> description;

  bool operator==(const KnowledgeAuthorReference&) const = default;
};

// The id of an author: the storage-safe stem of the request's authorId, else "author-",
// the first 48 characters of the stem of the author key (domain:user id, else the
// profile URL, else domain:name; "web" without a domain) and its 16-digit SipHash.
std::string knowledge_author_id(const std::optional<std::string>& author_id,
                                const std::optional<std::string>& platform_user_id,
                                const std::optional<std::string>& profile_url,
                                const std::optional<std::string>& source_domain, std::string_view author_name);

// The platform named by the source domain or the profile URL ("web" when none is).
std::string knowledge_author_platform(const std::optional<std::string>& source_domain,
                                      const std::optional<std::string>& profile_url);

// Creates or updates the profile of the note's author and links the note to it. A
// blank author or one of the placeholder names ("未知", "原文链接", "手动导入", "文本摘录")
// gives no profile and touches nothing. Calls for one author are serialised, so every
// linked note id survives concurrent notes.
Result<std::optional<KnowledgeAuthorReference>> upsert_knowledge_author_profile(
    const AppState& state, const KnowledgeEntryIngestRequest& request, std::string_view kind,
    std::string_view note_id, std::string_view author_name, const std::optional<std::string>& source_domain,
    std::string_view note_time);

}  // namespace vantor::knowledge
