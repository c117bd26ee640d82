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

// The length of the longest prefix that does not end inside a UTF-8 sequence (invalid
// bytes are left for the validity check).
std::size_t complete_utf8_length(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return need > back ? size - back : size;
  }
  return size;
}

// The text of a markup member (every tag one space, as strip_xml_tags), taken while the
// member inflates and only up to `budget` bytes: inflation stops there, so a small
// archive whose member inflates to gigabytes costs no more than the budget.
struct MemberText {
  std::string text;
  bool truncated = false;  // more text followed the budget
};

Result<MemberText> member_text(const ZipArchive& archive, std::uint64_t index, std::uint64_t budget) {
  MemberText out;
  bool inside = false;
  bool invalid = false;
  std::string pending;  // an incomplete UTF-8 sequence at the end of the last piece
  auto read = archive.read_chunks(index, kOfficeMemberLimit, [&](std::string_view piece) {
    std::string joined;
    std::string_view bytes = piece;
    if (!pending.empty()) {
      joined = pending;
      joined.append(piece);
      bytes = joined;
    }
    const std::size_t whole = complete_utf8_length(bytes);
    if (!is_valid_utf8(bytes.substr(0, whole))) {
      invalid = true;
      return false;
    }
    pending.assign(bytes.substr(whole));
    for (char byte : bytes.substr(0, whole)) {
      if (byte == '<') {
        inside = true;
      } else if (byte == '>') {
        out.text.push_back(' ');
        inside = false;
      } else if (!inside) {
        out.text.push_back(byte);
      }
      if (out.text.size() > budget) {
        out.truncated = true;
        return false;
      }
    }
    return true;
  });
  if (!read) return fail(read.error());
  if (invalid || (!out.truncated && !pending.empty())) return fail("stream did not contain valid UTF-8");
  if (out.truncated) out.text.resize(utf8_prefix_length(out.text, static_cast<std::size_t>(budget)));
  return out;
}

SectionsResult docx_sections(const ZipArchive& archive, const std::optional<std::string>& name) {
  auto index = archive.locate("word/document.xml");
  if (!index || !archive.check_openable(*index)) return SectionList();
  auto body = member_text(archive, *index, extracted_text_limit());
  if (!body) return fail(body.error());
  if (is_blank(body->text)) return SectionList();
  std::vector<std::string> path = {"body"};
  if (name) path.push_back(*name);
  ParsedSection section = office_section(std::move(body->text), name ? "zip-docx" : "docx-zip-xml",
                                         "docx-body", std::move(path), 1);
  section.attachment_path = name;
  section.truncated = body->truncated;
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
  // The slides together yield no more than the text limit.
  std::uint64_t budget = extracted_text_limit();
  for (const std::string& slide : slides) {
    ++number;
    auto index = archive.locate(slide);
    if (!index) return fail("archive member " + slide + " cannot be found");
    auto slide_text = member_text(archive, *index, budget);
    if (!slide_text) return fail(slide_text.error());
    budget -= std::min<std::uint64_t>(budget, slide_text->text.size());
    // A slide read with the budget spent yields nothing and says truncated when it had
    // any text left.
    const bool stop = slide_text->truncated;
    if (is_blank(slide_text->text)) {
      if (stop && !sections.empty()) sections.back().truncated = true;
      if (stop) break;
      continue;
    }
    std::vector<std::string> path = {"slide", std::to_string(number)};
    if (name) path.push_back(*name);
    ParsedSection section = office_section(std::move(slide_text->text), name ? "zip-pptx" : "pptx-zip-xml",
                                           "ppt-slide", std::move(path), number);
    section.attachment_path = name;
    section.truncated = stop;
    sections.push_back(std::move(section));
    if (stop) break;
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
