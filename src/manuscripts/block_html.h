#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The HTML of one content block of a package, rendered from its Markdown.
namespace vantor::manuscripts {

// CommonMark with the table and strikethrough extensions, trimmed. Raw HTML is left
// out and links or images to unsafe addresses ("javascript:" and the like) lose their
// target, because the pages are shown in the application's own web view. When the
// rendering is blank, the text itself, escaped, with every LF written as "<br />".
// Never fails.
std::string render_markdown_fragment_html(std::string_view markdown);

// One block as a section: "heading" gives `<section class="vn-block vn-heading
// vn-heading-level-N"><hN>…</hN></section>` (level 2 when none, held to 1..6, the
// paragraph wrapper of the rendered Markdown removed); "page-break" gives empty text;
// any other kind gives `<section class="vn-block vn-paragraph">…</section>`.
std::string render_package_block_fragment_parts(std::string_view kind, std::optional<std::uint8_t> level,
                                                std::string_view markdown);

}  // namespace vantor::manuscripts
