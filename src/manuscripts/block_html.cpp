#include "manuscripts/block_html.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text_helpers.h"
#include "workspace/markdown.h"

namespace vantor::manuscripts {
namespace {

// The extension registry of the library is process-wide and filling it is not safe to
// race, so it is filled once before the first parse.
void ensure_markdown_extensions_registered() {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

struct MarkdownParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct MarkdownNodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

std::string render_commonmark_html(std::string_view markdown) {
  ensure_markdown_extensions_registered();
  // Attaching an extension to a parser changes the library's process-wide table of
  // special inline characters, and parsing reads it: two parses at once can lose a
  // "~" span. One parse at a time keeps every render the same.
  static std::mutex parse_lock;
  std::lock_guard hold(parse_lock);
  // Without CMARK_OPT_UNSAFE the renderer drops raw HTML and unsafe link targets; the
  // UTF-8 check replaces broken byte sequences so the page stays valid text.
  constexpr int options = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;
  std::unique_ptr<cmark_parser, MarkdownParserDeleter> parser(cmark_parser_new(options));
  if (!parser) return {};
  for (const char* name : {"table", "strikethrough"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, MarkdownNodeDeleter> document(cmark_parser_finish(parser.get()));
  if (!document) return {};
  char* rendered = cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  if (rendered == nullptr) return {};
  std::string html(rendered);
  cmark_get_default_mem_allocator()->free(rendered);
  return html;
}

// The text between a single "<p>" … "</p>" wrapper, so a heading holds inline markup only.
std::string strip_paragraph_wrapper(std::string_view html) {
  std::string_view trimmed = trim_text(html);
  constexpr std::string_view open = "<p>";
  constexpr std::string_view close = "</p>";
  if (trimmed.size() >= open.size() + close.size() && trimmed.starts_with(open) && trimmed.ends_with(close)) {
    return std::string(trim_text(trimmed.substr(open.size(), trimmed.size() - open.size() - close.size())));
  }
  return std::string(trimmed);
}

}  // namespace

std::string render_markdown_fragment_html(std::string_view markdown) {
  const std::string html = render_commonmark_html(markdown);
  if (std::string_view trimmed = trim_text(html); !trimmed.empty()) return std::string(trimmed);
  const std::string escaped = workspace::escape_html(markdown);
  std::string result;
  result.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '\n') {
      result += "<br />";
    } else {
      result += c;
    }
  }
  return result;
}

std::string render_package_block_fragment_parts(std::string_view kind, std::optional<std::uint8_t> level,
                                                std::string_view markdown) {
  if (kind == "page-break") return {};
  if (kind == "heading") {
    int heading_level = level.has_value() ? static_cast<int>(*level) : 2;
    if (heading_level < 1) heading_level = 1;
    if (heading_level > 6) heading_level = 6;
    const std::string digit = std::to_string(heading_level);
    const std::string inner = strip_paragraph_wrapper(render_markdown_fragment_html(markdown));
    return "<section class=\"vn-block vn-heading vn-heading-level-" + digit + "\"><h" + digit + ">" + inner + "</h" +
           digit + "></section>";
  }
  return "<section class=\"vn-block vn-paragraph\">" + render_markdown_fragment_html(markdown) + "</section>";
}

}  // namespace vantor::manuscripts
