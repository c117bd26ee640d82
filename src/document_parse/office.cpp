// src/document_parse/office.cpp
#include "document_parse/office.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <utf8proc.h>

#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/zip_archive.h"

namespace vantor::document_parse {

namespace {

ParsedSection office_section(std::string text, std::string strategy, std::string block_type,
                             std::vector<std::string> section_path, std::optional<std::int64_t> page) {
  ParsedSection section;
  section.page = page;
  section.strategy = std::move(strategy);
  section.block_type = std::move(block_type);
  section.section_path = std::move(section_path);
  section.language = detect_language(text);
  section.text = std::move(text);
  section.content_origin = "native";
  return section;
}

SectionsResult docx_sections(const ZipArchive& archive, const std::optional<std::string>& name) {
  auto index = archive.locate("word/document.xml");
  if (!index || !archive.check_openable(*index)) return SectionList();
  auto xml = read_utf8_member(archive, *index, kOfficeMemberLimit);
  if (!xml) return fail(xml.error());
  std::string text = strip_xml_tags(*xml);
  if (is_blank(text)) return SectionList();
  std::vector<std::string> path = {"body"};
  if (name) path.push_back(*name);
  ParsedSection section = office_section(std::move(text), name ? "zip-docx" : "docx-zip-xml",
                                         "docx-body", std::move(path), 1);
  section.attachment_path = name;
  return SectionList(std::vector<ParsedSection>{std::move(section)});
}

SectionsResult pptx_sections(const ZipArchive& archive, const std::optional<std::string>& name) {
  std::vector<std::string> slides;
  for (auto& member : archive.member_names()) {
    if (member.starts_with("ppt/slides/slide") && member.ends_with(".xml")) {
      slides.push_back(std::move(member));
    }
  }
  std::sort(slides.begin(), slides.end());
  std::vector<ParsedSection> sections;
  std::int64_t number = 0;
  for (const std::string& slide : slides) {
    ++number;
    auto index = archive.locate(slide);
    if (!index) return fail("archive member " + slide + " cannot be found");
    auto xml = read_utf8_member(archive, *index, kOfficeMemberLimit);
    if (!xml) return fail(xml.error());
    std::string text = strip_xml_tags(*xml);
    if (is_blank(text)) continue;
    std::vector<std::string> path = {"slide", std::to_string(number)};
    if (name) path.push_back(*name);
    ParsedSection section = office_section(std::move(text), name ? "zip-pptx" : "pptx-zip-xml",
                                           "ppt-slide", std::move(path), number);
    section.attachment_path = name;
    sections.push_back(std::move(section));
  }
  if (sections.empty()) return SectionList();
  return SectionList(std::move(sections));
}

template <class Reader>
SectionsResult from_file(const std::filesystem::path& path, Reader reader) {
  auto archive = ZipArchive::open_file(path);
  if (!archive) return fail(archive.error());
  return reader(*archive, std::nullopt);
}

template <class Reader>
SectionsResult from_bytes(std::string_view name, std::string_view bytes, Reader reader) {
  auto archive = ZipArchive::open_bytes(bytes);
  if (!archive) return fail(archive.error());
  return reader(*archive, std::string(name));
}

}  // namespace

std::string strip_xml_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  // Only the ASCII bytes "<" and ">" matter, and they never occur inside a multi-byte
  // UTF-8 sequence, so a byte walk equals a character walk.
  for (char byte : text) {
    if (byte == '<') {
      inside = true;
    } else if (byte == '>') {
      out.push_back(' ');
      inside = false;
    } else if (!inside) {
      out.push_back(byte);
    }
  }
  return out;
}

SectionsResult parse_docx(const std::filesystem::path& path) { return from_file(path, docx_sections); }
SectionsResult parse_docx_bytes(std::string_view name, std::string_view bytes) {
  return from_bytes(name, bytes, docx_sections);
}
SectionsResult parse_pptx(const std::filesystem::path& path) { return from_file(path, pptx_sections); }
SectionsResult parse_pptx_bytes(std::string_view name, std::string_view bytes) {
  return from_bytes(name, bytes, pptx_sections);
}

std::string data_to_string(const CellValue& value) {
  auto float_text = [](double number) -> std::string {
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    if (error != std::errc()) return "NaN";
    return std::string(buffer, end);
  };
  struct Visitor {
    decltype(float_text)& to_text;
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(double number) const { return to_text(number); }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(const CellDateTime& date) const { return to_text(date.serial); }
    std::string operator()(const CellDateTimeIso& date) const { return date.text; }
    std::string operator()(const CellDurationIso& duration) const { return duration.text; }
    std::string operator()(CellError error) const {
      switch (error) {
        case CellError::Div0: return "Div0";
        case CellError::NA: return "NA";
        case CellError::Name: return "Name";
        case CellError::Null: return "Null";
        case CellError::Num: return "Num";
        case CellError::Ref: return "Ref";
        case CellError::Value: return "Value";
        case CellError::GettingData: return "GettingData";
      }
      return "";
    }
  };
  return std::visit(Visitor{float_text}, value);
}

}  // namespace vantor::document_parse
