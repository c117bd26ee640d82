// src/document_parse/office.cpp
#include "document_parse/office.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <pugixml.hpp>
#include <utf8proc.h>

#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/xml_stream.h"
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

// The text a reader sees in a word-processing or presentation part, taken while the
// member inflates and only up to `budget` bytes: inflation stops there, so a small
// archive whose member inflates to gigabytes costs no more than the budget. Only the
// text runs count (not field codes, deleted text or markup), each paragraph is one
// line, so a citation's line is the paragraph's number.
struct MemberText {
  std::string text;
  bool truncated = false;  // more text followed the budget
};

Result<MemberText> member_text(const ZipArchive& archive, std::uint64_t index, std::uint64_t budget) {
  MemberText out;
  int in_text = 0;      // open text elements ("w:t", "a:t")
  int in_run = 0;       // open runs ("w:r", "a:r")
  int in_fallback = 0;  // open "mc:Fallback": a second copy of the content before it
  auto add = [&](std::string_view text) {
    out.text.append(text);
    if (out.text.size() <= budget) return true;
    out.truncated = true;
    return false;
  };
  XmlHandlers handlers;
  handlers.start = [&](std::string_view name, const std::vector<XmlAttribute>&) {
    const std::string_view local = xml_local_name(name);
    if (local == "Fallback") ++in_fallback;
    if (in_fallback > 0) return true;
    if (local == "t") ++in_text;
    else if (local == "r") ++in_run;
    else if (local == "tab" && in_run > 0) return add("\t");
    else if (local == "br" || local == "cr") return add(" ");
    return true;
  };
  handlers.end = [&](std::string_view name) {
    const std::string_view local = xml_local_name(name);
    if (local == "Fallback" && in_fallback > 0) --in_fallback;
    if (in_fallback > 0) return true;
    if (local == "t" && in_text > 0) --in_text;
    else if (local == "r" && in_run > 0) --in_run;
    else if (local == "p") return add("\n");
    return true;
  };
  handlers.text = [&](std::string_view text) { return in_text == 0 || in_fallback > 0 || add(text); };
  if (auto read = read_xml_member(archive, index, std::move(handlers)); !read) return fail(read.error());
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

// The presentation's own metadata parts are small; a larger one is not a real deck.
constexpr std::uint64_t kPresentationPartLimit = 16ull * 1024 * 1024;

std::optional<pugi::xml_document> load_small_part(const ZipArchive& archive, std::string_view name) {
  auto index = archive.locate(name);
  if (!index) return std::nullopt;
  auto bytes = archive.read(*index, kPresentationPartLimit);
  if (!bytes) return std::nullopt;
  pugi::xml_document document;
  if (!document.load_buffer(bytes->data(), bytes->size())) return std::nullopt;
  return document;
}

// A relationship target of "ppt/presentation.xml" as a member name: relative to "ppt/",
// or from the archive's root when it starts with "/"; "." and ".." folded.
std::string presentation_target(std::string_view target) {
  std::vector<std::string> parts;
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : "ppt/" + std::string(target);
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    std::size_t slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    pos = slash + 1;
  }
  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : "/") + part;
  return name;
}

// The slide members in the order the deck shows them: the slide list of
// "ppt/presentation.xml" through its relationships. Nothing when the deck has no
// readable list; an entry whose member is missing stays as an empty name, so it still
// holds its place.
std::optional<std::vector<std::string>> slides_in_deck_order(const ZipArchive& archive) {
  auto presentation = load_small_part(archive, "ppt/presentation.xml");
  if (!presentation) return std::nullopt;
  auto rels = load_small_part(archive, "ppt/_rels/presentation.xml.rels");
  if (!rels) return std::nullopt;
  std::map<std::string, std::string, std::less<>> targets;
  for (pugi::xml_node rel : rels->document_element().children()) {
    if (xml_local_name(rel.name()) != "Relationship") continue;
    if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    targets[rel.attribute("Id").value()] = presentation_target(rel.attribute("Target").value());
  }
  pugi::xml_node list;
  for (pugi::xml_node node : presentation->document_element().children()) {
    if (xml_local_name(node.name()) == "sldIdLst") list = node;
  }
  if (!list) return std::nullopt;
  std::vector<std::string> slides;
  for (pugi::xml_node slide : list.children()) {
    if (xml_local_name(slide.name()) != "sldId") continue;
    std::string member;
    for (pugi::xml_attribute attribute : slide.attributes()) {
      if (xml_local_name(attribute.name()) != "id" || std::string_view(attribute.name()) == "id") continue;
      auto found = targets.find(std::string_view(attribute.value()));
      if (found != targets.end() && archive.locate(found->second)) member = found->second;
    }
    slides.push_back(std::move(member));
  }
  return slides;
}

// The number in a slide member's name ("ppt/slides/slide12.xml" gives 12).
std::uint64_t slide_number(std::string_view member) {
  std::string_view digits = member.substr(std::string_view("ppt/slides/slide").size());
  digits.remove_suffix(std::string_view(".xml").size());
  std::uint64_t number = UINT64_MAX;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

SectionsResult pptx_sections(const ZipArchive& archive, const std::optional<std::string>& name) {
  std::vector<std::string> slides;
  if (auto ordered = slides_in_deck_order(archive)) {
    slides = std::move(*ordered);
  } else {
    // Without the deck's list, the number in each slide's name is its place.
    for (auto& member : archive.member_names()) {
      if (member.starts_with("ppt/slides/slide") && member.ends_with(".xml")) {
        slides.push_back(std::move(member));
      }
    }
    std::sort(slides.begin(), slides.end(), [](const std::string& a, const std::string& b) {
      const auto left = slide_number(a), right = slide_number(b);
      return left != right ? left < right : a < b;
    });
  }
  std::vector<ParsedSection> sections;
  std::int64_t number = 0;
  // The slides together yield no more than the text limit.
  std::uint64_t budget = extracted_text_limit();
  for (const std::string& slide : slides) {
    ++number;
    if (slide.empty()) continue;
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
