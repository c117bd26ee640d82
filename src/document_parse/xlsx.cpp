// src/document_parse/xlsx.cpp
// A small reader of spreadsheet workbooks (Office Open XML): the workbook's sheet list,
// the shared strings and each sheet's typed cells, enough to write every row as text.
#include <charconv>
#include <map>

#include <pugixml.hpp>

#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/office.h"
#include "document_parse/zip_archive.h"

namespace vantor::document_parse {

namespace {

struct SheetEntry {
  std::string name;
  std::string member;  // archive member of the sheet's XML, empty when unknown
};

// Cells of one sheet by row and column (both from 0); only cells holding a value.
using SheetCells = std::map<std::uint32_t, std::map<std::uint32_t, CellValue>>;

Result<pugi::xml_document> load_member(const ZipArchive& archive, std::string_view name) {
  auto index = archive.locate(name);
  if (!index) return fail("archive member " + std::string(name) + " is missing");
  auto bytes = archive.read(*index, kOfficeMemberLimit);
  if (!bytes) return fail(bytes.error());
  pugi::xml_document document;
  auto parsed = document.load_buffer(bytes->data(), bytes->size());
  if (!parsed) return fail(std::string(name) + ": " + parsed.description());
  return document;
}

// Local name of a possibly prefixed element name ("x:row" -> "row").
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node item : node.children()) {
    if (local_name(item) == name) return item;
  }
  return {};
}

// Every <t> text below the node, in order, leaving out phonetic runs.
std::string run_text(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node item : node.children()) {
    std::string_view name = local_name(item);
    if (name == "t") text += item.text().get();
    else if (name == "r") text += run_text(item);
  }
  return text;
}

std::string resolve_target(std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::string path = "xl/" + std::string(target);
  // Targets such as "../xl/worksheets/sheet1.xml" are rare; fold one leading "../".
  if (path.starts_with("xl/../")) path = path.substr(6);
  return path;
}

Result<std::vector<SheetEntry>> read_sheet_list(const ZipArchive& archive) {
  auto workbook = load_member(archive, "xl/workbook.xml");
  if (!workbook) return fail(workbook.error());
  std::map<std::string, std::string> targets;
  if (auto rels = load_member(archive, "xl/_rels/workbook.xml.rels")) {
    for (pugi::xml_node rel : child(*rels, "Relationships").children()) {
      if (local_name(rel) != "Relationship") continue;
      targets[rel.attribute("Id").value()] = resolve_target(rel.attribute("Target").value());
    }
  }
  std::vector<SheetEntry> sheets;
  pugi::xml_node list = child(child(*workbook, "workbook"), "sheets");
  for (pugi::xml_node sheet : list.children()) {
    if (local_name(sheet) != "sheet") continue;
    SheetEntry entry;
    entry.name = sheet.attribute("name").value();
    for (pugi::xml_attribute attribute : sheet.attributes()) {
      std::string_view name = attribute.name();
      if (name == "r:id" || name.ends_with(":id")) {
        auto found = targets.find(attribute.value());
        if (found != targets.end()) entry.member = found->second;
      }
    }
    sheets.push_back(std::move(entry));
  }
  return sheets;
}

std::vector<std::string> read_shared_strings(const ZipArchive& archive) {
  std::vector<std::string> strings;
  if (!archive.locate("xl/sharedStrings.xml")) return strings;
  auto document = load_member(archive, "xl/sharedStrings.xml");
  if (!document) return strings;
  for (pugi::xml_node item : child(*document, "sst").children()) {
    if (local_name(item) == "si") strings.push_back(run_text(item));
  }
  return strings;
}

// The widest sheet the format allows (column XFD); wider references are refused, so a
// forged reference cannot make a row line billions of fields long.
constexpr std::uint64_t kMaxColumns = 16384;

// "BC12" -> column 54 (from 0) and row 11 (from 0).
bool parse_reference(std::string_view reference, std::uint32_t& row, std::uint32_t& column) {
  std::size_t pos = 0;
  std::uint64_t letters = 0;
  while (pos < reference.size() && reference[pos] >= 'A' && reference[pos] <= 'Z') {
    letters = letters * 26 + static_cast<std::uint64_t>(reference[pos] - 'A' + 1);
    if (letters > kMaxColumns) return false;
    ++pos;
  }
  std::uint64_t number = 0;
  auto digits = reference.substr(pos);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (letters == 0 || error != std::errc() || end != digits.data() + digits.size() || number == 0 ||
      number > 0xFFFFFFFFull) {
    return false;
  }
  column = static_cast<std::uint32_t>(letters - 1);
  row = static_cast<std::uint32_t>(number - 1);
  return true;
}

CellValue error_value(std::string_view text) {
  if (text == "#DIV/0!") return CellError::Div0;
  if (text == "#N/A") return CellError::NA;
  if (text == "#NAME?") return CellError::Name;
  if (text == "#NULL!") return CellError::Null;
  if (text == "#NUM!") return CellError::Num;
  if (text == "#REF!") return CellError::Ref;
  if (text == "#GETTING_DATA") return CellError::GettingData;
  return CellError::Value;
}

std::optional<double> number_value(std::string_view text) {
  text = trim_text(text);
  double number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

CellValue cell_value(const pugi::xml_node& cell, const std::vector<std::string>& shared) {
  std::string_view type = cell.attribute("t").value();
  pugi::xml_node value_node = child(cell, "v");
  std::string_view value = value_node.text().get();
  if (type == "inlineStr") {
    pugi::xml_node inline_string = child(cell, "is");
    if (!inline_string) return std::monostate();
    return run_text(inline_string);
  }
  if (!value_node) return std::monostate();
  if (type == "s") {
    auto index = number_value(value);
    if (!index || *index < 0 || *index >= static_cast<double>(shared.size())) return std::monostate();
    return shared[static_cast<std::size_t>(*index)];
  }
  if (type == "str") return std::string(value);
  if (type == "b") return value == "1" || value == "true";
  if (type == "e") return error_value(value);
  if (type == "d") return CellDateTimeIso{std::string(value)};
  if (auto number = number_value(value)) return *number;
  return std::string(value);
}

Result<SheetCells> read_sheet(const ZipArchive& archive, const SheetEntry& sheet,
                              const std::vector<std::string>& shared) {
  if (sheet.member.empty()) return fail("sheet " + sheet.name + " has no part");
  auto document = load_member(archive, sheet.member);
  if (!document) return fail(document.error());
  SheetCells cells;
  pugi::xml_node data = child(child(*document, "worksheet"), "sheetData");
  std::uint32_t next_row = 0;
  for (pugi::xml_node row : data.children()) {
    if (local_name(row) != "row") continue;
    std::uint32_t row_index = next_row;
    if (auto attribute = row.attribute("r")) {
      std::uint64_t number = attribute.as_ullong(0);
      if (number > 0 && number <= 0xFFFFFFFFull) row_index = static_cast<std::uint32_t>(number - 1);
    }
    next_row = row_index + 1;
    std::uint32_t next_column = 0;
    for (pugi::xml_node cell : row.children()) {
      if (local_name(cell) != "c") continue;
      std::uint32_t cell_row = row_index, column = next_column;
      if (auto reference = cell.attribute("r")) {
        if (!parse_reference(reference.value(), cell_row, column)) {
          return fail("sheet " + sheet.name + ": bad cell reference " + reference.value());
        }
      }
      if (column >= kMaxColumns) return fail("sheet " + sheet.name + ": too many columns");
      next_column = column + 1;
      CellValue value = cell_value(cell, shared);
      if (std::holds_alternative<std::monostate>(value)) continue;
      cells[cell_row][column] = std::move(value);
    }
  }
  return cells;
}

// The sheet's rows over its used column span, tab-joined, blank rows left out.
std::string sheet_text(const SheetCells& cells) {
  std::uint32_t first_column = UINT32_MAX, last_column = 0;
  for (const auto& [row, columns] : cells) {
    first_column = std::min(first_column, columns.begin()->first);
    last_column = std::max(last_column, columns.rbegin()->first);
  }
  std::string text;
  bool first_line = true;
  // Rows without any cell are all empty fields, blank, and so never kept.
  for (const auto& [row, columns] : cells) {
    std::string line;
    for (std::uint32_t column = first_column;; ++column) {
      if (column > first_column) line.push_back('\t');
      auto found = columns.find(column);
      if (found != columns.end()) line += data_to_string(found->second);
      if (column == last_column) break;
    }
    if (is_blank(line)) continue;
    if (!first_line) text.push_back('\n');
    text += line;
    first_line = false;
  }
  return text;
}

}  // namespace

SectionsResult parse_xlsx(const std::filesystem::path& path) {
  auto archive = ZipArchive::open_file(path);
  if (!archive) return fail(archive.error());
  auto sheets = read_sheet_list(*archive);
  if (!sheets) return fail(sheets.error());
  std::vector<std::string> shared = read_shared_strings(*archive);
  std::vector<ParsedSection> sections;
  for (const SheetEntry& sheet : *sheets) {
    auto cells = read_sheet(*archive, sheet, shared);
    if (!cells || cells->empty()) continue;  // an unreadable sheet is skipped
    std::string text = sheet_text(*cells);
    if (is_blank(text)) continue;
    ParsedSection section;
    section.strategy = std::string(kXlsxStrategy);
    section.block_type = "xlsx-sheet";
    section.section_path = {"sheet", sheet.name};
    section.language = detect_language(text);
    section.text = std::move(text);
    section.content_origin = "native";
    sections.push_back(std::move(section));
  }
  if (sections.empty()) return SectionList();
  return SectionList(std::move(sections));
}

}  // namespace vantor::document_parse
