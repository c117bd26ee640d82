// src/document_parse/office.h
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "document_parse/model.h"

namespace vantor::document_parse {

// The fixed strategy label of spreadsheet sections, after the reader in use.
inline constexpr std::string_view kXlsxStrategy = "xlsx-vantor";

// Markup to plain text the crude way: every tag becomes one space, a stray ">" too,
// everything else is kept as it is (entities stay undecoded, white space untouched).
// HTML is read with html_to_text instead.
std::string strip_xml_tags(std::string_view text);

// The body of a word-processing document, one section holding the text of its runs
// (references decoded), one line per paragraph, so a line number names a paragraph;
// nothing without "word/document.xml" or without text. Read while it inflates and held
// to the text limit.
SectionsResult parse_docx(const std::filesystem::path& path);
// The same for a document held in memory (an archive member called `name`).
SectionsResult parse_docx_bytes(std::string_view name, std::string_view bytes);
// One section per non-blank slide, one line per paragraph, numbered by the slide's
// place in the deck's own slide list (without one, by the number in the slide's name).
SectionsResult parse_pptx(const std::filesystem::path& path);
SectionsResult parse_pptx_bytes(std::string_view name, std::string_view bytes);
// One section per non-blank sheet, each row a tab-separated line. Sheets and shared
// strings are read while they inflate and held to the text limit; a cut workbook's last
// section is marked truncated.
SectionsResult parse_xlsx(const std::filesystem::path& path);

// The error values a spreadsheet cell can hold.
enum class CellError { Div0, NA, Name, Null, Num, Ref, Value, GettingData };
struct CellDateTime {
  double serial = 0;  // days since the workbook's epoch
};
struct CellDateTimeIso {
  std::string text;
};
struct CellDurationIso {
  std::string text;
};
// One typed spreadsheet cell; monostate is the empty cell.
using CellValue = std::variant<std::monostate, std::int64_t, double, std::string, bool,
                               CellDateTime, CellDateTimeIso, CellDurationIso, CellError>;

// A cell as text: numbers in shortest plain positional form, dates as serial numbers,
// errors by name ("Div0").
std::string data_to_string(const CellValue& value);

}  // namespace vantor::document_parse
