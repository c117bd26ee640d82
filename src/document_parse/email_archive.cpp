// src/document_parse/email_archive.cpp
#include "document_parse/email_archive.h"

#include <algorithm>
#include <array>

#include "base/text_helpers.h"
#include "document_parse/html_text.h"
#include "document_parse/mail_message.h"
#include "document_parse/mod.h"
#include "document_parse/office.h"
#include "document_parse/text_encoding.h"
#include "document_parse/zip_archive.h"
#include "logging/file_io.h"

namespace vantor::document_parse {

namespace {

// A message read as a mail reader shows it: the headers a reader sees (subject, sender,
// recipients, date) and the text parts, decoded, make the body section; attachments
// are listed by name, their contents never read as text.
SectionsResult parse_eml_text(std::string_view raw) {
  auto mail = read_mail_message(raw);
  if (!mail) return fail(mail.error());
  if (!*mail) return SectionList();
  std::string body;
  for (const std::string& line : (*mail)->header_lines) body += line + "\n";
  if (!body.empty() && !(*mail)->body.empty()) body.push_back('\n');
  body += (*mail)->body;
  if (is_blank(body)) return SectionList();
  const std::string title = (*mail)->subject.value_or("Email");

  std::vector<ParsedSection> sections;
  ParsedSection body_section;
  body_section.strategy = std::string(kEmailStrategy);
  body_section.block_type = "email-body";
  body_section.section_path = {title, "body"};
  body_section.language = detect_language(body);
  body_section.text = std::move(body);
  body_section.content_origin = "native";
  sections.push_back(std::move(body_section));
  for (const std::string& file_name : (*mail)->attachment_names) {
    ParsedSection attachment;
    attachment.strategy = std::string(kEmailStrategy);
    attachment.block_type = "email-attachment";
    attachment.section_path = {"attachment", file_name};
    attachment.text = "Attachment: " + file_name;
    attachment.content_origin = "native";
    attachment.attachment_path = file_name;
    sections.push_back(std::move(attachment));
  }
  return SectionList(std::move(sections));
}

ParsedSection member_section(std::string text, std::string strategy, std::string block_type,
                             std::string_view name) {
  ParsedSection section;
  section.page = 1;
  section.strategy = std::move(strategy);
  section.block_type = std::move(block_type);
  section.section_path = {"body"};
  section.language = detect_language(text);
  section.text = std::move(text);
  section.content_origin = "native";
  section.attachment_path = std::string(name);
  return section;
}

bool is_text_member(std::string_view extension) {
  static constexpr std::array<std::string_view, 9> kText = {
      "md", "markdown", "txt", "csv", "tsv", "yml", "yaml", "xml", "json"};
  return std::find(kText.begin(), kText.end(), extension) != kText.end();
}

bool is_accepted_member(std::string_view extension) {
  return is_text_member(extension) || extension == "htm" || extension == "html" ||
         extension == "eml" || extension == "docx" || extension == "pptx";
}

}  // namespace

std::optional<std::string> extract_header_value(std::string_view line, std::string_view key) {
  std::string_view value;
  if (line.starts_with(key)) {
    value = line.substr(key.size());
  } else {
    std::size_t found = line.find(key);
    if (found == std::string_view::npos) return std::nullopt;
    value = line.substr(found + key.size());
    value = value.substr(0, value.find(';'));
  }
  value = trim_text(value);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

SectionsResult parse_eml(const std::filesystem::path& path) {
  auto bytes = logging::file_io::read_file(path);
  if (!bytes) return fail(bytes.error());
  return parse_eml_text(*bytes);
}

SectionsResult parse_eml_bytes(std::string_view, std::string_view bytes) {
  // Parsed in memory: a file in the shared temporary folder could be redirected by a
  // planted link and would collide between concurrent parses.
  return parse_eml_text(bytes);
}

SectionsResult parse_zip_entry_bytes(std::string_view name, std::string_view extension,
                                     std::string_view bytes) {
  // A member in an encoding that cannot be read is passed over, like one of no known type.
  if (is_text_member(extension)) {
    auto decoded = decode_text_bytes(bytes);
    if (!decoded || is_blank(decoded->text)) return SectionList();
    return SectionList(std::vector<ParsedSection>{
        member_section(std::move(decoded->text), "zip-text", std::string(extension), name)});
  }
  if (extension == "htm" || extension == "html") {
    auto decoded = decode_text_bytes(bytes);
    if (!decoded) return SectionList();
    std::string text = html_to_text(decoded->text);
    if (is_blank(text)) return SectionList();
    return SectionList(
        std::vector<ParsedSection>{member_section(std::move(text), "zip-html", "html", name)});
  }
  if (extension == "eml") return parse_eml_bytes(name, bytes);
  if (extension == "docx") return parse_docx_bytes(name, bytes);
  if (extension == "pptx") return parse_pptx_bytes(name, bytes);
  return SectionList();
}

SectionsResult parse_zip(const std::filesystem::path& path) {
  auto archive = ZipArchive::open_file(path);
  if (!archive) return fail(archive.error());
  std::vector<ParsedSection> sections;
  std::size_t productive = 0;
  for (std::uint64_t index = 0; index < archive->member_count(); ++index) {
    if (productive >= kArchiveMemberLimit) break;
    // Every visited member must open: one encrypted member fails the whole archive.
    if (auto opened = archive->check_openable(index); !opened) return fail(opened.error());
    auto info = archive->member_info(index);
    if (!info) return fail(info.error());
    if (info->is_directory || info->size > kArchiveMemberMaxBytes) continue;
    std::string name = info->name;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::size_t dot = name.rfind('.');
    std::string extension = ascii_lower(dot == std::string::npos ? name : name.substr(dot + 1));
    if (!is_accepted_member(extension)) continue;
    auto bytes = archive->read(index, kArchiveMemberMaxBytes);
    if (!bytes) return fail(bytes.error());
    auto parsed = parse_zip_entry_bytes(name, extension, *bytes);
    if (!parsed) return fail(parsed.error());
    if (!*parsed) continue;
    for (ParsedSection& section : **parsed) {
      section.section_path.insert(section.section_path.begin(), {"attachment", name});
      section.attachment_path = name;
      sections.push_back(std::move(section));
    }
    ++productive;
  }
  if (sections.empty()) return SectionList();
  return SectionList(std::move(sections));
}

}  // namespace vantor::document_parse
