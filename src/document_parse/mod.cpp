// src/document_parse/mod.cpp
#include "document_parse/mod.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "document_parse/email_archive.h"
#include "document_parse/html_text.h"
#include "document_parse/legal_metadata.h"
#include "document_parse/office.h"
#include "document_parse/text_encoding.h"
#include "document_parse/visual_parse.h"

namespace vantor::document_parse {

namespace {

// A block closes before the line that would make its text this long or longer.
constexpr std::size_t kBlockCharLimit = 1599;
// A block takes at most 24 lines; a 25th in an unbroken run closes it and starts the next block.
constexpr std::size_t kBlockLineLimit = 24;
constexpr std::size_t kLegalBlockCount = 12;

// Expects the extension already lower-cased and without its dot. parse_path uses the answer to
// keep PDFs and images away from the external services, so an extension added here also stops
// being offered to them.
bool is_visual_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 9> kVisual = {
      "png", "jpg", "jpeg", "tif", "tiff", "bmp", "heic", "webp", "pdf"};
  return std::find(kVisual.begin(), kVisual.end(), extension) != kVisual.end();
}

// The extension as written in the name (no dot, nothing for ".env"), when UTF-8.
std::optional<std::string> raw_extension(const std::filesystem::path& path) {
  std::string extension = path.filename().extension().string();
  // The library returns the extension with its dot, so a size of one is a bare "." from a name
  // such as "notes.". For "report.PDF" the result is "PDF", with its case kept.
  if (extension.size() <= 1 || !is_valid_utf8(extension)) return std::nullopt;
  return extension.substr(1);
}

// A name without a usable extension gives an empty string, which matches no known type, so
// parse_native_path sends the file to its plain text fallback.
std::string lower_extension(const std::filesystem::path& path) {
  return ascii_lower(raw_extension(path).value_or(""));
}

// Compares whole path components rather than characters and does not touch the disk. With root
// "/data/docs", the path "/data/docs/a/b.md" gives "a/b.md", while "/data/docs2/x.md" does not
// count as under the root and comes back whole.
std::string relative_path_text(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto path_it = path.begin();
  bool under_root = true;
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator of the root
    if (path_it == path.end() || *path_it != part) {
      under_root = false;
      break;
    }
    ++path_it;
  }
  std::filesystem::path relative;
  if (under_root) {
    for (; path_it != path.end(); ++path_it) relative /= *path_it;
  } else {
    relative = path;
  }
  // A backslash is an ordinary character of a Linux file name: kept, so the name shown is
  // the file's own and "a\\b.md" never shares a document id with "a/b.md".
  return utf8_lossy(relative.string());
}

// The line without trailing Unicode white space.
std::string_view trim_end(std::string_view line) {
  // `end` stays just past the last character that is not white space, so white space inside the
  // line survives and a line of nothing else becomes empty. The result is a view into the caller's
  // text and must not outlive it.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    utf8proc_int32_t code_point = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(line.data() + pos),
                                   static_cast<utf8proc_ssize_t>(line.size() - pos), &code_point);
    // A malformed byte advances the scan by one and counts as content, so it is kept and the loop
    // still ends.
    std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    if (length <= 0 || !is_unicode_white_space(static_cast<char32_t>(code_point))) end = pos + step;
    pos += step;
  }
  return line.substr(0, end);
}

// Copies the section's page, language, origin and confidence onto the block. Blocks cut from one
// section therefore agree on these, and a section that yields more blocks weighs more in the
// document's language and mean confidence.
CanonicalBlock block_of(const ParsedSection& section, std::int64_t line_start,
                        std::int64_t line_end, std::string text) {
  CanonicalBlock block;
  block.block_type = section.block_type;
  block.section_path = section.section_path;
  block.page = section.page;
  block.line_start = line_start;
  block.line_end = line_end;
  block.text = std::move(text);
  block.language = section.language;
  block.content_origin = section.content_origin;
  block.ocr_confidence = section.ocr_confidence;
  return block;
}

// The bytes of the UTF-8 sequence a lead byte starts; 1 for any other byte.
std::size_t utf8_sequence_length(unsigned char lead) {
  // Judges by the lead byte alone: 0xE4 gives 3. A stray continuation byte gives 1, so a caller
  // stepping by this length moves forward even through malformed text.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

void cut_into_blocks(const ParsedSection& section, std::vector<CanonicalBlock>& blocks) {
  // These are views into section.text, so the section must stay unchanged until close() has copied
  // them into a block.
  std::vector<std::string_view> held;
  std::size_t held_chars = 0;  // characters of the held lines joined by "\n", plus one
  std::int64_t first_line = 0;
  std::int64_t number = 0;
  // Expects at least one held line. first_line is left alone here because it is set again when the
  // next block takes its first line.
  auto close = [&](std::int64_t line_end) {
    std::string text;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (i > 0) text.push_back('\n');
      text.append(held[i]);
    }
    blocks.push_back(block_of(section, first_line, line_end, std::move(text)));
    held.clear();
    held_chars = 0;
  };
  std::string_view rest = section.text;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view raw = rest.substr(0, newline);
    // Text ending in a newline leaves nothing after it, so "a\n" counts as one line, not two.
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (newline != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
    ++number;
    std::string_view line = trim_end(raw);
    std::size_t length = char_count(line);
    // Lines this long are handled apart, which guarantees that a line reaching the code below fits
    // into an empty block.
    if (length >= kBlockCharLimit) {
      // One line longer than a block (extracted office text is often a single line)
      // becomes blocks of its own, each under the block limit, so no block grows with
      // the file.
      if (!held.empty()) close(number - 1);
      std::size_t pos = 0;
      while (pos < line.size()) {
        std::size_t end = pos;
        // Steps by whole characters, at most 1598 per piece, so no well-formed sequence is split.
        // A line of 4000 characters gives pieces of 1598, 1598 and 804.
        for (std::size_t chars = 0; end < line.size() && chars + 1 < kBlockCharLimit; ++chars) {
          end += utf8_sequence_length(static_cast<unsigned char>(line[end]));
        }
        // A lead byte at the very end may announce more bytes than the line has, which would carry
        // `end` past it.
        end = std::min(end, line.size());
        // The pieces share one line number as start and end, since they come from the same line.
        blocks.push_back(block_of(section, number, number, std::string(line.substr(pos, end - pos))));
        pos = end;
      }
      continue;
    }
    bool blank = line.empty();
    // held_chars already includes the newline that would join the next line, so the sum is the
    // exact length of the text with this line added. After one line of 1000 characters it is 1001:
    // a line of 597 makes 1598 and is kept, one of 598 makes 1599 and closes the block first.
    if (!held.empty() &&
        (blank || held.size() >= kBlockLineLimit || held_chars + length >= kBlockCharLimit)) {
      close(number - 1);
    }
    if (!blank) {
      if (held.empty()) first_line = number;
      held.push_back(line);
      held_chars += length + 1;
    }
  }
  // Lines are still held here only if the last line read was among them, so `number` is the right
  // end line.
  if (!held.empty()) close(number);
}

// Each block votes by its language, and a multilingual one votes for both sides, leaving the gap
// unchanged. Three "zh" and two "en" blocks differ by one and give "multilingual"; five against
// one give "zh". Blocks without a language do not vote.
std::optional<std::string> document_language(const std::vector<CanonicalBlock>& blocks) {
  std::size_t chinese = 0, english = 0;
  for (const auto& block : blocks) {
    const std::string language = block.language.value_or("");
    if (language == "zh" || language == "multilingual") ++chinese;
    if (language == "en" || language == "multilingual") ++english;
  }
  if (chinese == 0 && english == 0) return std::nullopt;
  // The counts are unsigned, so the smaller is taken from the larger to keep the difference from
  // wrapping around.
  std::size_t gap = chinese > english ? chinese - english : english - chinese;
  if (chinese > 0 && english > 0 && gap <= 1) return "multilingual";
  // A tie cannot get here: equal counts are either both zero or have a gap of zero, and both cases
  // have returned above.
  return english > chinese ? "en" : "zh";
}

std::string document_content_origin(const std::vector<CanonicalBlock>& blocks) {
  std::size_t native = 0, visual = 0, ocr = 0;
  for (const auto& block : blocks) {
    if (block.content_origin == "native") ++native;
    if (block.content_origin == "visual_llm") ++visual;
    if (block.content_origin == "ocr") ++ocr;
  }
  // Adds up how many of the three origins occur at all, not how many blocks have them: one "ocr"
  // block among fifty "native" ones makes the document "mixed".
  int kinds = (native > 0) + (visual > 0) + (ocr > 0);
  if (kinds >= 2) return "mixed";
  if (visual > 0) return "visual_llm";
  if (ocr > 0) return "ocr";
  return "native";
}

// Holds the sections to the text limit: the section that reaches it is cut at a
// character boundary and marked, later ones are dropped.
void hold_to_text_limit(std::vector<ParsedSection>& sections) {
  const std::uint64_t limit = extracted_text_limit();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    auto& text = sections[i].text;
    // `total` never exceeds the limit, so the subtraction below cannot wrap. With a limit of 10
    // bytes, sections of 6 and 4 both stay whole; with 6 and 5 the second is cut to 4. A section
    // cut to nothing stays in the list, because its mark tells assemble_document that text was
    // lost.
    if (total + text.size() > limit) {
      text.resize(utf8_prefix_length(text, static_cast<std::size_t>(limit - total)));
      sections[i].truncated = true;
      sections.resize(i + 1);
      return;
    }
    total += text.size();
  }
}

}  // namespace

std::uint64_t extracted_text_limit() {
  // Evaluated once, on the first call, and kept for the life of the process; later changes to the
  // variable have no effect.
  static const std::uint64_t limit = [] {
    const char* value = std::getenv("VANTOR_KNOWLEDGE_TEXT_LIMIT");
    if (value == nullptr) return kExtractedTextLimit;
    std::string_view text(value);
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole value must be a plain decimal number. "8k", "-5", an empty value, zero or a number
    // too large for 64 bits gives the built-in limit.
    if (error != std::errc() || end != text.data() + text.size() || number == 0) return kExtractedTextLimit;
    return std::min(number, kExtractedTextLimit);
  }();
  return limit;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  // text[cut] is the first byte left out, and it exists because the text is longer than `max`. If
  // it is a continuation byte, the cut lies inside a character: for "a中" (4 bytes) and a `max` of
  // 3, the loop backs off to 1 and keeps only "a".
  std::size_t cut = max;
  // Back off continuation bytes to the start of the sequence the cut falls into.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::optional<CanonicalDocument> assemble_document(const DocumentIdentity& identity,
                                                   const std::vector<ParsedSection>& sections,
                                                   std::optional<Json> visual_manifest) {
  CanonicalDocument document;
  bool truncated = false;
  for (const ParsedSection& section : sections) {
    // Each section overwrites the strategy, so the last one names it, while a single section with
    // fallback_used is enough to mark the document.
    document.parser_info.strategy = section.strategy;
    if (section.fallback_used) document.parser_info.fallback_used = true;
    if (section.attachment_path) {
      std::optional<std::string> title;
      if (!section.section_path.empty()) title = section.section_path.back();
      document.attachments.push_back({*section.attachment_path, section.block_type, title});
    }
    cut_into_blocks(section, document.blocks);
    // Kept in a variable until the loop ends: a mark added to the strategy here would be
    // overwritten by the next section.
    truncated = truncated || section.truncated;
  }
  // Attachments alone do not make a document; without a block they are dropped with it.
  if (document.blocks.empty()) return std::nullopt;
  if (truncated) document.parser_info.strategy += kTextTruncatedMark;

  document.language = document_language(document.blocks);
  document.content_origin = document_content_origin(document.blocks);
  // The mean is taken over blocks that carry a confidence. A section at 0.9 with three blocks and
  // one at 0.5 with a single block give 3.2 / 4 = 0.8.
  double confidence_sum = 0;
  std::size_t confidence_count = 0;
  for (const auto& block : document.blocks) {
    if (block.ocr_confidence) {
      confidence_sum += *block.ocr_confidence;
      ++confidence_count;
    }
  }
  if (confidence_count > 0) document.ocr_average_confidence = confidence_sum / confidence_count;

  std::string legal_text;
  // Only the opening blocks are searched for legal facts, which bounds the work however long the
  // document is.
  for (std::size_t i = 0; i < std::min(document.blocks.size(), kLegalBlockCount); ++i) {
    if (i > 0) legal_text.push_back('\n');
    legal_text += document.blocks[i].text;
  }
  document.legal_metadata = extract_legal_metadata(identity.title, identity.relative_path,
                                                   identity.source_type, legal_text);
  // The id depends only on the source and the relative path, so it survives edits to the content
  // but changes when the file is moved or renamed.
  document.document_id = identity.source_id + ":" + identity.relative_path;
  document.source_id = identity.source_id;
  document.absolute_path = identity.absolute_path;
  document.relative_path = identity.relative_path;
  document.source_type = identity.source_type;
  document.title = identity.title;
  document.visual_manifest = std::move(visual_manifest);
  return document;
}

Result<std::optional<CanonicalDocument>> parse_path(std::string_view source_id,
                                                    const std::filesystem::path& root,
                                                    const std::filesystem::path& path,
                                                    const VisualIndexConfig& visual_config,
                                                    const ParserProviderConfig& parser_config) {
  DocumentIdentity identity;
  identity.source_id = std::string(source_id);
  identity.source_type = lower_extension(path);
  identity.relative_path = relative_path_text(root, path);
  identity.absolute_path = utf8_lossy(path.string());
  std::string stem = path.filename().stem().string();
  // The title stays unset when the stem is not UTF-8, whereas the two paths above are converted
  // with losses, since the document needs them in any case.
  if (!stem.empty() && is_valid_utf8(stem)) identity.title = stem;

  if (!is_visual_extension(identity.source_type)) {
    // Once a service has given sections they are final: the built-in parser is not run, even if no
    // block comes out of them. Without sections, control falls through to the built-in route.
    if (auto sections = parse_with_external_services(path, identity.source_type, parser_config)) {
      hold_to_text_limit(*sections);
      return assemble_document(identity, *sections, std::nullopt);
    }
  }
  auto outcome = parse_native_path(source_id, identity.relative_path, path, identity.source_type,
                                   visual_config);
  if (!outcome) return fail(outcome.error());
  if (!outcome->sections) return std::optional<CanonicalDocument>();
  // The limit must be applied before assembly, which reads the truncated marks and cuts the blocks
  // from the shortened text.
  hold_to_text_limit(*outcome->sections);
  return assemble_document(identity, *outcome->sections, std::move(outcome->visual_manifest));
}

ParseOutcome parse_native_path(std::string_view source_id, std::string_view relative_path,
                               const std::filesystem::path& path, std::string_view extension,
                               const VisualIndexConfig& visual_config) {
  // Adapts parsers that return only sections: an error passes through, and a success carries no
  // visual manifest. The PDF and image routes return their outcome directly because they take the
  // visual configuration.
  auto sections_only = [](SectionsResult result) -> ParseOutcome {
    if (!result) return fail(result.error());
    return NativeParse{std::move(*result), std::nullopt};
  };
  static constexpr std::array<std::string_view, 7> kPlainText = {"md",   "markdown", "txt", "json",
                                                                 "yaml", "yml",      "xml"};
  static constexpr std::array<std::string_view, 8> kImages = {"png",  "jpg", "jpeg", "tif",
                                                              "tiff", "bmp", "heic", "webp"};
  auto in = [extension](const auto& list) {
    return std::find(list.begin(), list.end(), extension) != list.end();
  };
  if (in(kPlainText)) return sections_only(read_utf8_sections(path, "plain-text", {"body"}));
  if (extension == "html" || extension == "htm") {
    auto result = read_utf8_sections(path, "html", {"body"});
    // The first test is for success, the second for sections being present; both must hold before
    // the list is opened.
    if (result && *result) {
      for (auto& section : **result) {
        // The read limit has been applied to the markup, so a page cut there keeps its truncated
        // mark after conversion. html_to_text throws when its module cannot be opened, and nothing
        // here catches that, so it reaches the caller of parse_path.
        section.text = html_to_text(section.text);
        // The language of what the page says, not of its markup's tag names.
        section.language = detect_language(section.text);
      }
    }
    return sections_only(std::move(result));
  }
  if (extension == "csv" || extension == "tsv") return sections_only(parse_delimited_file(path));
  if (extension == "docx") return sections_only(parse_docx(path));
  if (extension == "pptx") return sections_only(parse_pptx(path));
  if (extension == "xlsx") return sections_only(parse_xlsx(path));
  if (extension == "eml") return sections_only(parse_eml(path));
  if (extension == "zip") return sections_only(parse_zip(path));
  if (extension == "pdf") {
    return parse_pdf_visual_or_native(source_id, relative_path, path, visual_config);
  }
  if (in(kImages)) return parse_image_visual_manifest(source_id, relative_path, path, visual_config);
  // A file of no known type is read as text only when it is text: the bytes of a
  // binary file (a picture, a program) give no document and are no failure.
  auto fallback = read_utf8_sections(path, "plain-text-fallback", {"body"});
  // Only an undecodable encoding is turned into "no document"; a failure to open or read the file
  // is still reported. For the extensions in kPlainText the same decoding error is a failure.
  if (!fallback && fallback.error().is(ErrorKind::unsupported)) return NativeParse{SectionList(), std::nullopt};
  return sections_only(std::move(fallback));
}

SectionsResult read_utf8_sections(const std::filesystem::path& path, std::string_view label,
                                  const std::vector<std::string>& section_path) {
  // Never more than the text limit is kept, whatever the file's size; a file in another
  // encoding may take up to four bytes for each byte of its text, and only such a file
  // is read further.
  const std::uint64_t limit = extracted_text_limit();
  // The owner closes the file on every return path below; it does not call fclose when the open
  // failed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fail(last_os_error());
  std::string bytes;
  bool more = false;
  // `budget` is a total for `bytes`, not an amount to add, so a second call with a larger budget
  // carries on from where the first stopped.
  auto read_up_to = [&](std::uint64_t budget) {
    char buffer[65536];
    // One byte past the budget tells whether the file goes on.
    while (bytes.size() <= budget) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, budget + 1 - bytes.size()));
      const std::size_t got = std::fread(buffer, 1, want, file.get());
      // fread returns zero both at the end of the file and on an error, so ferror has to be
      // checked after each call of this helper.
      if (got == 0) break;
      bytes.append(buffer, got);
    }
    more = bytes.size() > budget;
  };
  read_up_to(limit);
  if (std::ferror(file.get())) return fail(last_os_error());
  auto decoded = decode_text_bytes(bytes, more);
  // UTF-8 input already holds as many bytes as its text, so reading further could add nothing that
  // would be kept. Other encodings are read on and decoded again from the first byte, and `more`
  // is updated for the larger budget.
  if (decoded && more && decoded->encoding != "UTF-8") {
    read_up_to(4 * limit);
    if (std::ferror(file.get())) return fail(last_os_error());
    decoded = decode_text_bytes(bytes, more);
  }
  if (!decoded) return fail(decoded.error());
  std::string text = std::move(decoded->text);
  // Either condition can hold alone: the file may go on past what was read, or a file read to its
  // end may grow beyond the limit when converted to UTF-8.
  const bool truncated = more || text.size() > limit;
  if (text.size() > limit) text.resize(utf8_prefix_length(text, static_cast<std::size_t>(limit)));
  ParsedSection section;
  section.truncated = truncated;
  section.page = 1;
  section.strategy = std::string(label);
  section.block_type = std::string(label);
  section.section_path = section_path;
  // Must come before the text is moved into the section on the next line.
  section.language = detect_language(text);
  section.text = std::move(text);
  section.content_origin = "native";
  return SectionList(std::vector<ParsedSection>{std::move(section)});
}

SectionsResult parse_delimited_file(const std::filesystem::path& path) {
  // The label keeps the case of the name, so "Data.CSV" is labelled "CSV" although the dispatcher
  // matched "csv".
  return read_utf8_sections(path, raw_extension(path).value_or("csv"), {"sheet", "Sheet1"});
}

std::optional<std::string> detect_language(std::string_view text) {
  std::size_t han = 0, letters = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code_point = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
    // Malformed bytes are stepped over one at a time and count for neither side.
    if (length <= 0) continue;
    if (code_point >= 0x4E00 && code_point <= 0x9FFF) ++han;
    if ((code_point >= 'A' && code_point <= 'Z') || (code_point >= 'a' && code_point <= 'z')) {
      ++letters;
    }
  }
  if (han == 0 && letters == 0) return std::nullopt;
  // Both thresholds must be met: 4 Han characters with 12 letters are "multilingual", but 4 with
  // 11 are "en". Below them the larger count wins, and a tie such as 3 and 3 gives "zh".
  if (han >= 4 && letters >= 12) return "multilingual";
  return han < letters ? "en" : "zh";
}

std::string mime_type_for_path(const std::filesystem::path& path) {
  struct Entry {
    std::string_view extension, mime;
  };
  // This table is separate from the dispatch in parse_native_path: an extension added there gets
  // the generic type until it is listed here as well.
  static constexpr std::array<Entry, 16> kTypes = {{
      {"md", "text/plain"},
      {"markdown", "text/plain"},
      {"txt", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"pdf", "application/pdf"},
      {"eml", "message/rfc822"},
      {"zip", "application/zip"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"webp", "image/webp"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  }};
  const std::string extension = lower_extension(path);
  for (const auto& entry : kTypes) {
    if (entry.extension == extension) return std::string(entry.mime);
  }
  if (extension == "pptx") {
    return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  }
  if (extension == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  return "application/octet-stream";
}

std::optional<std::string> extract_response_text(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // The order of the keys is their priority. A member that is not a string is passed over, so
  // {"text": null, "body": "x"} gives "x", while an empty string counts as found and ends the
  // search.
  for (const char* key : {"text", "content", "markdown", "body"}) {
    auto found = value.find(key);
    if (found != value.end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace vantor::document_parse
