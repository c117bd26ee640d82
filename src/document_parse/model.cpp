// src/document_parse/model.cpp
#include "document_parse/model.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "document_parse/record_fields.h"

namespace vantor::document_parse {

namespace {

// Converts a CanonicalDocument to its stored JSON form and back. On the way out, each record
// becomes an ordered object whose keys follow the order of assignment. On the way in,
// RecordFields::open is given the record's key names, the fields are then taken by name, and the
// first error leaves the reader through VANTOR_TAKE and travels up to reject the whole document.
// Writers and readers share key names only by spelling, so a renamed or added key has to change on
// both sides. A non-finite confidence is written as null and so comes back as absent.
OrderedJson optional_float(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return OrderedJson(*value);
}

OrderedJson block_to_json(const CanonicalBlock& block) {
  OrderedJson out = OrderedJson::object();
  out["blockType"] = block.block_type;
  out["sectionPath"] = block.section_path;
  // Written as null when absent, not left out, so every block object holds the same nine keys.
  out["page"] = json_or_null(block.page);
  out["lineStart"] = block.line_start;
  out["lineEnd"] = block.line_end;
  out["text"] = block.text;
  out["language"] = json_or_null(block.language);
  out["contentOrigin"] = block.content_origin;
  out["ocrConfidence"] = optional_float(block.ocr_confidence);
  return out;
}

OrderedJson attachment_to_json(const CanonicalAttachment& attachment) {
  OrderedJson out = OrderedJson::object();
  out["attachmentPath"] = attachment.attachment_path;
  out["sourceType"] = attachment.source_type;
  out["title"] = json_or_null(attachment.title);
  return out;
}

OrderedJson parser_info_to_json(const ParserInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["parserName"] = info.parser_name;
  out["parserVersion"] = info.parser_version;
  // Carries the truncation mark too: a stored strategy such as "docx-zip-xml:text-truncated" makes
  // text_was_truncated return true once the document is read back.
  out["strategy"] = info.strategy;
  out["fallbackUsed"] = info.fallback_used;
  return out;
}

// Plain member access that keeps the first error; saves an if per field below.
#define VANTOR_TAKE(target, expression)          \
  do {                                           \
    auto taken_ = (expression);                  \
    if (!taken_) return fail(taken_.error());    \
    target = std::move(*taken_);                 \
  } while (false)

// Stops at the first bad field and returns its error, so a half-filled block does not leave this
// function. VANTOR_TAKE contains a return statement, which is why it fits only functions that
// return a Result.
Result<CanonicalBlock> read_block(const Json& value) {
  // The names stand in the order block_to_json writes them. A record may also arrive as a bare
  // array of its values, and there position alone tells lineStart from page, so the two orders
  // have to stay equal.
  auto fields = RecordFields::open(value, "CanonicalBlock",
                                   {"blockType", "sectionPath", "page", "lineStart", "lineEnd",
                                    "text", "language", "contentOrigin", "ocrConfidence"});
  if (!fields) return fail(fields.error());
  CanonicalBlock block;
  VANTOR_TAKE(block.block_type, fields->text("blockType"));
  VANTOR_TAKE(block.section_path, fields->text_list("sectionPath"));
  VANTOR_TAKE(block.page, fields->optional_integer("page"));
  VANTOR_TAKE(block.line_start, fields->integer("lineStart"));
  VANTOR_TAKE(block.line_end, fields->integer("lineEnd"));
  VANTOR_TAKE(block.text, fields->text("text"));
  VANTOR_TAKE(block.language, fields->optional_text("language"));
  VANTOR_TAKE(block.content_origin, fields->text("contentOrigin"));
  VANTOR_TAKE(block.ocr_confidence, fields->optional_float("ocrConfidence"));
  return block;
}

Result<CanonicalAttachment> read_attachment(const Json& value) {
  auto fields =
      RecordFields::open(value, "CanonicalAttachment", {"attachmentPath", "sourceType", "title"});
  if (!fields) return fail(fields.error());
  CanonicalAttachment attachment;
  VANTOR_TAKE(attachment.attachment_path, fields->text("attachmentPath"));
  VANTOR_TAKE(attachment.source_type, fields->text("sourceType"));
  VANTOR_TAKE(attachment.title, fields->optional_text("title"));
  return attachment;
}

Result<ParserInfo> read_parser_info(const Json& value) {
  auto fields = RecordFields::open(value, "ParserInfo",
                                   {"parserName", "parserVersion", "strategy", "fallbackUsed"});
  if (!fields) return fail(fields.error());
  // A new ParserInfo already holds the current parser name and version. Both are overwritten from
  // the record, so a document stored under another version keeps that version and does not appear
  // as "stage8-v2".
  ParserInfo info;
  VANTOR_TAKE(info.parser_name, fields->text("parserName"));
  VANTOR_TAKE(info.parser_version, fields->text("parserVersion"));
  VANTOR_TAKE(info.strategy, fields->text("strategy"));
  VANTOR_TAKE(info.fallback_used, fields->flag("fallbackUsed"));
  return info;
}

// Reads a required array by running reader on each element, keeping their order. T cannot be
// deduced from the arguments, so the caller names it. An empty array gives an empty vector.
template <class T, class Reader>
Result<std::vector<T>> read_list(const RecordFields& fields, std::string_view key, Reader reader) {
  auto value = fields.required(key);
  if (!value) return fail(value.error());
  // A null value is not an array either, so "blocks": null is an error here and is not taken as an
  // empty list.
  if (!(*value)->is_array()) {
    return fail("invalid type for `" + std::string(key) + "`: expected an array");
  }
  std::vector<T> items;
  for (const Json& item : **value) {
    auto read = reader(item);
    // One unreadable element gives up the whole list; skipping it would silently lose part of the
    // document.
    if (!read) return fail(read.error());
    items.push_back(std::move(*read));
  }
  return items;
}

}  // namespace

OrderedJson canonical_document_to_json(const CanonicalDocument& document) {
  OrderedJson out = OrderedJson::object();
  out["documentId"] = document.document_id;
  out["sourceId"] = document.source_id;
  out["absolutePath"] = document.absolute_path;
  out["relativePath"] = document.relative_path;
  out["sourceType"] = document.source_type;
  out["title"] = json_or_null(document.title);
  out["language"] = json_or_null(document.language);
  out["contentOrigin"] = document.content_origin;
  out["ocrAverageConfidence"] = optional_float(document.ocr_average_confidence);
  out["legalMetadata"] = legal_metadata_to_json(document.legal_metadata);
  out["parserInfo"] = parser_info_to_json(document.parser_info);
  // Started as an explicit array so that a document without blocks is written as []. A
  // default-constructed value would be null, which read_list refuses when the document is read
  // back.
  OrderedJson blocks = OrderedJson::array();
  for (const auto& block : document.blocks) blocks.push_back(block_to_json(block));
  out["blocks"] = std::move(blocks);
  OrderedJson attachments = OrderedJson::array();
  for (const auto& attachment : document.attachments) {
    attachments.push_back(attachment_to_json(attachment));
  }
  out["attachments"] = std::move(attachments);
  // The manifest is held with sorted keys, and the conversion keeps that order.
  if (document.visual_manifest) out["visualManifest"] = OrderedJson(*document.visual_manifest);
  return out;
}

std::string canonical_document_json_text(const CanonicalDocument& document) {
  return dump_compact(canonical_document_to_json(document));
}

Result<CanonicalDocument> read_canonical_document(const Json& value) {
  auto fields = RecordFields::open(
      value, "CanonicalDocument",
      {"documentId", "sourceId", "absolutePath", "relativePath", "sourceType", "title", "language",
       "contentOrigin", "ocrAverageConfidence", "legalMetadata", "parserInfo", "blocks",
       "attachments", "visualManifest"});
  if (!fields) return fail(fields.error());
  CanonicalDocument document;
  VANTOR_TAKE(document.document_id, fields->text("documentId"));
  VANTOR_TAKE(document.source_id, fields->text("sourceId"));
  VANTOR_TAKE(document.absolute_path, fields->text("absolutePath"));
  VANTOR_TAKE(document.relative_path, fields->text("relativePath"));
  VANTOR_TAKE(document.source_type, fields->text("sourceType"));
  VANTOR_TAKE(document.title, fields->optional_text("title"));
  VANTOR_TAKE(document.language, fields->optional_text("language"));
  VANTOR_TAKE(document.content_origin, fields->text("contentOrigin"));
  VANTOR_TAKE(document.ocr_average_confidence, fields->optional_float("ocrAverageConfidence"));
  // A missing key and a null both leave the default LegalMetadata in place. Anything else goes to
  // read_legal_metadata, whose error rejects the document.
  if (const Json* legal = fields->find("legalMetadata"); legal != nullptr && !legal->is_null()) {
    VANTOR_TAKE(document.legal_metadata, read_legal_metadata(*legal));
  }
  // Unlike the legal metadata, this record must be present: a silent default would present the
  // document as the work of the current parser version.
  auto info = fields->required("parserInfo");
  if (!info) return fail(info.error());
  VANTOR_TAKE(document.parser_info, read_parser_info(**info));
  VANTOR_TAKE(document.blocks, read_list<CanonicalBlock>(*fields, "blocks", read_block));
  VANTOR_TAKE(document.attachments,
              read_list<CanonicalAttachment>(*fields, "attachments", read_attachment));
  // The writer leaves this key out when there is no manifest, so its absence is normal. The
  // manifest is copied whole, with no check of its members, and the document does not depend on
  // the lifetime of value.
  if (const Json* manifest = fields->find("visualManifest");
      manifest != nullptr && !manifest->is_null()) {
    document.visual_manifest = *manifest;
  }
  return document;
}

Result<CanonicalDocument> read_canonical_document_text(std::string_view text) {
  JsonParseOptions options;
  // Repeated keys have to be caught during parsing: a parsed object holds one value per key, so
  // read_canonical_document could no longer see the repetition.
  options.reject_duplicate_keys = true;
  auto value = parse_json(text, options);
  if (!value) return fail(value.error());
  return read_canonical_document(*value);
}

#undef VANTOR_TAKE

}  // namespace vantor::document_parse
