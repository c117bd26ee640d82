#pragma once

// Pure text rules of note writing: titles and excerpts, tags, author labels and the
// meta type of a note. None of them fails.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/ingest_requests.h"

namespace vantor::knowledge {

// White-space runs folded to one space and the ends dropped; longer than `limit`
// characters, the first `limit` characters followed by "...".
std::string truncated_plain_text(std::string_view text, std::size_t limit);

// The given tags trimmed (blank ones dropped, repeats kept), then the hashtags of the
// text that are not in the list yet.
std::vector<std::string> merge_tags_with_text(std::vector<std::string> tags, std::string_view text);

// The trimmed author; else "文本摘录" for a text note, "原文链接" when the source has a
// link, "手动导入" otherwise.
std::string derive_note_author(const KnowledgeEntryIngestRequest& request, std::string_view kind);

// "text" for "text-note", else the kind itself.
std::string note_meta_type(std::string_view kind);

}  // namespace vantor::knowledge
