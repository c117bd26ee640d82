// src/document_parse/visual_manifest.h
//
// The visual manifest: the JSON object ("vantor.visual_manifest.v1") that describes one
// picture, an image file or one rendered page of a scanned PDF, for the knowledge index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "document_parse/model.h"

namespace vantor::document_parse {

inline constexpr std::string_view kVisualManifestSchemaVersion = "vantor.visual_manifest.v1";
inline constexpr std::string_view kDefaultVisualPromptVersion = "visual-manifest-v2-zh";

// One picture the visual index describes. Unreadable files still give a unit: the
// hash is then empty (the id prefix "unknown") and the size absent.
struct VisualSourceUnit {
  std::string unit_id;
  std::string unit_kind;  // "image_file" or "pdf_page"
  std::string document_id;
  std::string source_document_id;
  std::string source_id;
  std::string relative_path;
  std::string absolute_path;
  std::string mime_type;
  std::string content_hash;  // SHA-256 of the image file, or of the PDF for a page
  std::optional<std::string> rendered_image_hash;
  std::optional<std::int64_t> page_number;
  std::optional<std::int64_t> page_count;
  std::optional<std::uint32_t> width;  // both sizes known or both absent
  std::optional<std::uint32_t> height;

  // The unit of an image file; its size comes from decoding the whole image.
  static VisualSourceUnit image_file(std::string_view source_id, std::string_view relative_path,
                                     const std::filesystem::path& path);
  // The unit of one rendered page of a PDF: ids carry the page number and the hashes
  // of the PDF and of the rendering, so a changed file or rendering is a new unit.
  static VisualSourceUnit pdf_page(std::string_view source_id, std::string_view relative_path,
                                   const std::filesystem::path& pdf_path,
                                   const std::filesystem::path& image_path, std::int64_t page_number,
                                   std::int64_t page_count);

  // The 14 keys, absent values as null, in declaration order (the prompt's form).
  OrderedJson to_ordered_json() const;
  // The same keys as a free value (keys sorted), as a manifest's "source".
  Json to_json() const;
};

namespace visual_manifest {

// SHA-256 of the whole file as 64 lowercase hexadecimal digits; nothing when it cannot
// be read.
std::optional<std::string> file_hash(const std::filesystem::path& path);

// The summary text used when nothing better exists: the kind of picture, its source,
// size and MIME type, in Chinese.
std::string fallback_text(const VisualSourceUnit& unit);

// A manifest made from the unit alone, for a picture the model did not describe.
// `warning` is the reason; the catalog decides from it whether to retry.
Json metadata_only_manifest(const VisualSourceUnit& unit, const std::optional<std::string>& model,
                            std::string_view prompt_version, const std::optional<std::string>& warning);

// The model's answer completed and repaired into a well-formed manifest: fixed identity
// keys, the unit as "source", a summary, and a fact block and projection when missing.
// An answer that is not an object becomes a metadata-only manifest. Never fails.
Json normalize_manifest(const Json& answer, const VisualSourceUnit& unit);

// One section per retrieval projection that has text or keywords, in list order;
// nothing when there is no projection list or no projection yields text.
SectionList sections_from_manifest(const Json& manifest, std::optional<std::int64_t> page);

}  // namespace visual_manifest

}  // namespace vantor::document_parse
