// src/document_parse/legal_metadata.cpp
#include "document_parse/legal_metadata.h"

#include <nlohmann/json.hpp>

#include "document_parse/record_fields.h"

namespace vantor::document_parse {

OrderedJson legal_metadata_to_json(const LegalMetadata& metadata) {
  // Keys are stored in the order they are assigned here, which must stay the order of the list in
  // `read_legal_metadata`.
  OrderedJson out = OrderedJson::object();
  out["jurisdiction"] = json_or_null(metadata.jurisdiction);
  out["authority"] = json_or_null(metadata.authority);
  out["authorityLevel"] = json_or_null(metadata.authority_level);
  out["effectiveDate"] = json_or_null(metadata.effective_date);
  out["expiryDate"] = json_or_null(metadata.expiry_date);
  out["documentType"] = json_or_null(metadata.document_type);
  // Not optional, so it is written as true or false and never as null.
  out["isSuperseded"] = metadata.is_superseded;
  return out;
}

Result<LegalMetadata> read_legal_metadata(const Json& value) {
  // The order of these names also gives the positions in the array form, so moving one changes how
  // stored arrays are read.
  auto fields = RecordFields::open(value, "LegalMetadata",
                                   {"jurisdiction", "authority", "authorityLevel", "effectiveDate",
                                    "expiryDate", "documentType", "isSuperseded"});
  if (!fields) return fail(fields.error());
  LegalMetadata metadata;
  auto jurisdiction = fields->optional_text("jurisdiction");
  auto authority = fields->optional_text("authority");
  auto level = fields->optional_integer("authorityLevel");
  auto effective = fields->optional_text("effectiveDate");
  auto expiry = fields->optional_text("expiryDate");
  auto type = fields->optional_text("documentType");
  auto superseded = fields->optional_flag("isSuperseded");
  // All seven fields are read before any is checked. The list follows the stored order, so if both
  // "authority" and "effectiveDate" have a wrong type, the error for "authority" is returned.
  for (const Error* error :
       {jurisdiction ? nullptr : &jurisdiction.error(), authority ? nullptr : &authority.error(),
        level ? nullptr : &level.error(), effective ? nullptr : &effective.error(),
        expiry ? nullptr : &expiry.error(), type ? nullptr : &type.error(),
        superseded ? nullptr : &superseded.error()}) {
    if (error != nullptr) return fail(error->message());
  }
  // Dereferencing is valid only from here on, once the loop has ruled out an error in each result.
  metadata.jurisdiction = *jurisdiction;
  metadata.authority = *authority;
  metadata.authority_level = *level;
  metadata.effective_date = *effective;
  metadata.expiry_date = *expiry;
  metadata.document_type = *type;
  metadata.is_superseded = *superseded;
  return metadata;
}

}  // namespace vantor::document_parse
