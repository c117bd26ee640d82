#pragma once

// The host pre-read of wander material items: locating an item's material in the
// workspace, choosing a readable text file, cutting excerpts, summarising "meta.json"
// and the catalog's image-text blocks, and joining the per-item blocks into the material
// bundle and the materials guide of the brainstorm prompt. Readers report no errors: a
// file that cannot be read simply leaves its line out.
//
// Items come from the brainstorm payload, so their paths are outside input: material is
// read only when it lies inside the workspace folder (symbolic links resolved), and a
// body file or "meta.json" named by the material only when it lies inside the item's
// own folder. The program's own store folder (`hidden`, given when the workspace holds
// it, as a home folder chosen as the workspace does) is never read nor named.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::wander {

// CR LF and lone CR as LF, every line trimmed, empty lines dropped, joined by LF, then
// cut to `max_chars` characters ("…" as the last one when cut).
std::string normalize_wander_bundle_text(std::string_view text, std::size_t max_chars);

// The normalised text of an existing regular UTF-8 file; absent when it cannot be read
// or normalises to nothing.
std::optional<std::string> read_wander_text_excerpt(const std::filesystem::path& path, std::size_t max_chars);

// The first text of meta.materialRef.folderPath, meta.folderPath, meta.filePath, untrimmed.
std::optional<std::string> resolve_wander_item_root(const Json& item);

// True for md, txt, htm, html, srt, vtt, json and markdown in any ASCII case.
bool has_allowed_wander_text_extension(const std::filesystem::path& path);

// The first of `names` that is a regular text file in the folder; else the first file
// in path order whose lower-cased name contains one of `hints`; else absent.
std::optional<std::filesystem::path> find_first_matching_wander_file(const std::filesystem::path& folder,
                                                                     const std::vector<std::string>& names,
                                                                     const std::vector<std::string>& hints);

// "key: value" lines of a meta.json's title, author, content, description, summary,
// excerpt, transcript and stats, cut to `max_chars`; absent when nothing is usable.
std::optional<std::string> summarize_wander_meta_file(const std::filesystem::path& path, std::size_t max_chars);

// "- 图片文字摘录:" and one line per usable visual block among the first six of
// meta.wanderVisualBlocks; absent without one.
std::optional<std::string> format_wander_visual_blocks_for_prompt(const Json& item);

// The pre-read block of item `number` (from 1) for the material bundle. Material roots
// outside `workspace_root` or inside `hidden` count as missing.
std::string wander_material_block(const Json& item, std::size_t number, const std::filesystem::path& workspace_root,
                                  const std::optional<std::filesystem::path>& hidden = std::nullopt);

// "素材 n | 标题: …\n- 仅在 bundle 不足时再补读\n- workspace 路径: …" for item `number`;
// the path is left blank when it leads into `hidden`.
std::string wander_guide_entry(const Json& item, std::size_t number,
                               const std::optional<std::filesystem::path>& hidden = std::nullopt);

// The bundle texts of the items, numbered from 1, joined by a blank line.
std::string build_wander_material_bundle(const std::vector<Json>& items, const std::filesystem::path& workspace_root,
                                         const std::optional<std::filesystem::path>& hidden = std::nullopt);

// The guide texts of the items, numbered from 1, joined by a blank line.
std::string build_wander_materials_guide(const std::vector<Json>& items,
                                         const std::optional<std::filesystem::path>& hidden = std::nullopt);

}  // namespace vantor::wander
