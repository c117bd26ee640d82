// src/document_parse/xlsx.cpp
// A small reader of spreadsheet workbooks (Office Open XML): the workbook's sheet list,
// the shared strings and each sheet's typed cells, enough to write every row as text.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include <pugixml.hpp>

#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/office.h"
#include "document_parse/xml_stream.h"
#include "document_parse/zip_archive.h"

namespace vantor::document_parse {

namespace {

struct SheetEntry {
  std::string name;
  std::string member;  // archive member of the sheet's XML, empty when unknown
};

// The workbook's list of sheets and its relationships are small parts, read whole; a
// larger one is not a real workbook.
constexpr std::uint64_t kWorkbookPartLimit = 16ull * 1024 * 1024;

Result<pugi::xml_document> load_member(const ZipArchive& archive, std::string_view name) {
  auto index = archive.locate(name);
  if (!index) return fail("archive member " + std::string(name) + " is missing");
  auto bytes = archive.read(*index, kWorkbookPartLimit);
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

// The shared strings of a workbook in one buffer, read while the part inflates and held
// to the text limit (each string's bookkeeping counted too): a table that inflates to
// gigabytes costs no more, and the strings past the limit read as empty cells.
class SharedStrings {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view at(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(data_).substr(start, ends_[index] - start);
  }
  bool truncated() const { return truncated_; }

  void read(const ZipArchive& archive) {
    auto index = archive.locate("xl/sharedStrings.xml");
    if (!index) return;
    const std::uint64_t limit = extracted_text_limit();
    bool in_item = false;
    int in_text = 0, in_phonetic = 0;
    std::string current;
    auto over = [&] { return data_.size() + current.size() + ends_.size() * sizeof(std::size_t) > limit; };
    XmlHandlers handlers;
    handlers.start = [&](std::string_view name, const std::vector<XmlAttribute>&) {
      const std::string_view local = xml_local_name(name);
      if (local == "si") {
        in_item = true;
        current.clear();
      } else if (local == "t") {
        ++in_text;
      } else if (local == "rPh") {
        ++in_phonetic;
      }
      return true;
    };
    handlers.end = [&](std::string_view name) {
      const std::string_view local = xml_local_name(name);
      if (local == "t" && in_text > 0) {
        --in_text;
      } else if (local == "rPh" && in_phonetic > 0) {
        --in_phonetic;
      } else if (local == "si" && in_item) {
        in_item = false;
        data_ += current;
        ends_.push_back(data_.size());
        current.clear();
      }
      if (!over()) return true;
      truncated_ = true;
      return false;
    };
    handlers.text = [&](std::string_view text) {
      if (in_item && in_text > 0 && in_phonetic == 0) current.append(text);
      if (!over()) return true;
      truncated_ = true;
      return false;
    };
    // A table that cannot be read leaves the strings read so far; their cells read as
    // empty, as without a table.
    (void)read_xml_member(archive, *index, std::move(handlers));
  }

 private:
  std::string data_;
  std::vector<std::size_t> ends_;
  bool truncated_ = false;
};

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

// One cell as the sheet's markup gives it: its type and the text of its value or of
// its inline string.
struct RawCell {
  std::string type;
  bool has_value = false;
  std::string value;
  bool has_inline = false;
  std::string inline_text;
};

CellValue cell_value(const RawCell& cell, const SharedStrings& shared) {
  const std::string_view type = cell.type;
  if (type == "inlineStr") {
    if (!cell.has_inline) return std::monostate();
    return cell.inline_text;
  }
  if (!cell.has_value) return std::monostate();
  const std::string_view value = cell.value;
  if (type == "s") {
    auto index = number_value(value);
    if (!index || *index < 0 || *index >= static_cast<double>(shared.size())) return std::monostate();
    return std::string(shared.at(static_cast<std::size_t>(*index)));
  }
  if (type == "str") return std::string(value);
  if (type == "b") return value == "1" || value == "true";
  if (type == "e") return error_value(value);
  if (type == "d") return CellDateTimeIso{std::string(value)};
  if (auto number = number_value(value)) return *number;
  return std::string(value);
}

// The non-blank rows of one sheet, each kept as the text from its own first to its own
// last cell, in one buffer; the sheet's used column span is known only at its end, when
// every row is padded out to it.
struct SheetRows {
  struct Row {
    std::uint32_t index = 0;
    std::uint32_t first_column = 0;
    std::uint32_t last_column = 0;
    std::size_t start = 0;  // in `data`
    std::size_t length = 0;
  };
  std::string data;
  std::vector<Row> rows;
  std::uint32_t first_column = UINT32_MAX;
  std::uint32_t last_column = 0;
  bool truncated = false;  // the sheet went on past the budget
  std::uint64_t held() const { return data.size() + rows.size() * sizeof(Row); }
};

// Reads the sheet while it inflates, holding no more than `budget` bytes of rows: a
// sheet that inflates to gigabytes stops there and is marked truncated.
Result<SheetRows> read_sheet(const ZipArchive& archive, const SheetEntry& sheet, const SharedStrings& shared,
                             std::uint64_t budget) {
  if (sheet.member.empty()) return fail("sheet " + sheet.name + " has no part");
  auto index = archive.locate(sheet.member);
  if (!index) return fail("archive member " + sheet.member + " is missing");
  SheetRows out;
  std::optional<std::string> failure;
  bool in_data = false, in_row = false, in_cell = false, in_value = false, in_inline = false;
  int in_text = 0, in_phonetic = 0;
  std::uint32_t row_index = 0, next_row = 0, column = 0, next_column = 0;
  std::map<std::uint32_t, std::string> row_cells;  // the cells of the open row
  std::uint64_t row_bytes = 0;
  RawCell cell;
  auto over = [&](std::uint64_t more) {
    if (out.held() + row_bytes + more <= budget) return false;
    out.truncated = true;
    return true;
  };
  auto close_row = [&] {
    if (row_cells.empty()) return;
    const std::uint32_t first = row_cells.begin()->first, last = row_cells.rbegin()->first;
    std::string line;
    for (std::uint32_t at = first;; ++at) {
      if (at > first) line.push_back('\t');
      auto found = row_cells.find(at);
      if (found != row_cells.end()) line += found->second;
      if (at == last) break;
    }
    row_cells.clear();
    row_bytes = 0;
    if (is_blank(line)) return;
    out.rows.push_back({row_index, first, last, out.data.size(), line.size()});
    out.data += line;
    out.first_column = std::min(out.first_column, first);
    out.last_column = std::max(out.last_column, last);
  };
  XmlHandlers handlers;
  handlers.start = [&](std::string_view name, const std::vector<XmlAttribute>& attributes) {
    const std::string_view local = xml_local_name(name);
    auto attribute = [&](std::string_view wanted) -> const std::string* {
      for (const auto& item : attributes) {
        if (item.name == wanted) return &item.value;
      }
      return nullptr;
    };
    if (local == "sheetData") {
      in_data = true;
    } else if (in_data && !in_row && local == "row") {
      in_row = true;
      row_index = next_row;
      if (const std::string* number_text = attribute("r")) {
        std::uint64_t number = 0;
        auto [end, error] = std::from_chars(number_text->data(), number_text->data() + number_text->size(), number);
        if (error == std::errc() && end == number_text->data() + number_text->size() && number > 0 &&
            number <= 0xFFFFFFFFull) {
          row_index = static_cast<std::uint32_t>(number - 1);
        }
      }
      next_row = row_index + 1;
      next_column = 0;
    } else if (in_row && !in_cell && local == "c") {
      in_cell = true;
      cell = RawCell();
      if (const std::string* type = attribute("t")) cell.type = *type;
      column = next_column;
      if (const std::string* reference = attribute("r")) {
        std::uint32_t cell_row = 0;
        if (!parse_reference(*reference, cell_row, column)) {
          failure = "sheet " + sheet.name + ": bad cell reference " + *reference;
          return false;
        }
      }
      if (column >= kMaxColumns) {
        failure = "sheet " + sheet.name + ": too many columns";
        return false;
      }
      next_column = column + 1;
    } else if (in_cell && local == "v") {
      in_value = true;
      cell.has_value = true;
    } else if (in_cell && local == "is") {
      in_inline = true;
      cell.has_inline = true;
    } else if (in_inline && local == "t") {
      ++in_text;
    } else if (in_inline && local == "rPh") {
      ++in_phonetic;
    }
    return true;
  };
  handlers.end = [&](std::string_view name) {
    const std::string_view local = xml_local_name(name);
    if (local == "sheetData") {
      in_data = false;
    } else if (in_row && !in_cell && local == "row") {
      in_row = false;
      close_row();
      return !over(0);
    } else if (in_cell && !in_inline && local == "c") {
      in_cell = false;
      CellValue value = cell_value(cell, shared);
      if (std::holds_alternative<std::monostate>(value)) return true;
      std::string text = data_to_string(value);
      // Each cell is charged its text and a tab, plus its place in the open row.
      if (over(text.size() + 64)) return false;
      row_bytes += text.size() + 64;
      row_cells[column] = std::move(text);
    } else if (in_value && local == "v") {
      in_value = false;
    } else if (in_inline && local == "is") {
      in_inline = false;
    } else if (in_text > 0 && local == "t") {
      --in_text;
    } else if (in_phonetic > 0 && local == "rPh") {
      --in_phonetic;
    }
    return true;
  };
  handlers.text = [&](std::string_view text) {
    if (in_value) cell.value.append(text);
    else if (in_inline && in_text > 0 && in_phonetic == 0) cell.inline_text.append(text);
    else return true;
    return !over(cell.value.size() + cell.inline_text.size());
  };
  auto read = read_xml_member(archive, *index, std::move(handlers));
  if (failure) return fail(std::move(*failure));
  if (!read) return fail(read.error());
  // A row cut by the budget still gives the cells read before the cut.
  if (out.truncated) close_row();
  std::stable_sort(out.rows.begin(), out.rows.end(),
                   [](const SheetRows::Row& a, const SheetRows::Row& b) { return a.index < b.index; });
  return out;
}

// The sheet's rows over its used column span, tab-joined, at most `budget` bytes; true
// in `cut` when rows were left out or cut there.
std::string sheet_text(const SheetRows& sheet, std::uint64_t budget, bool& cut) {
  std::string text;
  for (const auto& row : sheet.rows) {
    std::string line(row.first_column - sheet.first_column, '\t');
    line.append(std::string_view(sheet.data).substr(row.start, row.length));
    line.append(sheet.last_column - row.last_column, '\t');
    if (!text.empty()) text.push_back('\n');
    text += line;
    if (text.size() > budget) {
      text.resize(utf8_prefix_length(text, static_cast<std::size_t>(budget)));
      cut = true;
      break;
    }
  }
  return text;
}

}  // namespace

SectionsResult parse_xlsx(const std::filesystem::path& path) {
  auto archive = ZipArchive::open_file(path);
  if (!archive) return fail(archive.error());
  auto sheets = read_sheet_list(*archive);
  if (!sheets) return fail(sheets.error());
  SharedStrings shared;
  shared.read(*archive);
  std::vector<ParsedSection> sections;
  // All sheets together yield no more than the text limit.
  std::uint64_t budget = extracted_text_limit();
  bool cut = shared.truncated();
  for (const SheetEntry& sheet : *sheets) {
    if (budget == 0) {
      cut = true;
      break;
    }
    auto rows = read_sheet(*archive, sheet, shared, budget);
    if (!rows) continue;  // an unreadable sheet is skipped
    bool sheet_cut = rows->truncated;
    std::string text = sheet_text(*rows, budget, sheet_cut);
    if (sheet_cut) cut = true;
    if (is_blank(text)) {
      if (sheet_cut) break;
      continue;
    }
    budget -= std::min<std::uint64_t>(budget, text.size());
    ParsedSection section;
    section.strategy = std::string(kXlsxStrategy);
    section.block_type = "xlsx-sheet";
    section.section_path = {"sheet", sheet.name};
    section.language = detect_language(text);
    section.text = std::move(text);
    section.content_origin = "native";
    sections.push_back(std::move(section));
    if (sheet_cut) break;
  }
  if (sections.empty()) return SectionList();
  sections.back().truncated = cut;
  return SectionList(std::move(sections));
}

}  // namespace vantor::document_parse
