// src/document_parse/email_archive.h
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "document_parse/model.h"

namespace vantor::document_parse {

// At most this many members of one archive contribute sections.
inline constexpr std::size_t kArchiveMemberLimit = 32;
// Members declared larger than this are skipped unread.
inline constexpr std::uint64_t kArchiveMemberMaxBytes = 4 * 1024 * 1024;

// The strategy label of e-mail sections.
inline constexpr std::string_view kEmailStrategy = "eml-mime";

// An e-mail message: one body section under [subject, "body"] (or ["Email", "body"]
// without a Subject header) whose first lines are the subject, sender, recipients and
// date, followed by the decoded text parts; then one section per attachment, listing
// its name only. Nothing when the bytes hold no message or nothing to show.
SectionsResult parse_eml(const std::filesystem::path& path);
// The same for a message held in memory (an archive member called `name`); parsed in
// memory, so nothing is written to disk.
SectionsResult parse_eml_bytes(std::string_view name, std::string_view bytes);

// The value of `key` in one header line: the rest of the line when the line starts
// with the key, else the text after its first occurrence up to ";"; trimmed and
// stripped of double quotes. Absent when the key does not occur.
std::optional<std::string> extract_header_value(std::string_view line, std::string_view key);

// The text, HTML, e-mail, DOCX and PPTX members of a ZIP archive (one level, at most
// 32 productive members), each section filed under ["attachment", member name, ...].
SectionsResult parse_zip(const std::filesystem::path& path);

// One member of an archive by its lower-cased extension.
SectionsResult parse_zip_entry_bytes(std::string_view name, std::string_view extension,
                                     std::string_view bytes);

}  // namespace vantor::document_parse
