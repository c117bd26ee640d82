#include "knowledge/xhs_import_v2.h"

#include "knowledge/entry_identity.h"
#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(knowledge::XhsKnowledgeEntryImportV2Request, "XhsKnowledgeEntryImportV2Request",
    optional("spaceId", &R::space_id), defaulted("source", &R::source), defaulted("note", &R::note),
    defaulted("comments", &R::comments), defaulted("options", &R::options));

}  // namespace vantor

namespace vantor::knowledge {

VANTOR_DEFINE_RECORD_IO(XhsKnowledgeEntryImportV2Request)

Result<XhsKnowledgeEntryImportV2Request> xhs_import_v2_request_from_text(std::string_view text) {
  return record_io::from_text<XhsKnowledgeEntryImportV2Request>(text);
}

Result<XhsKnowledgeEntryImportV2Request> xhs_import_v2_request_from_value(Json payload) {
  return record_io::from_value<XhsKnowledgeEntryImportV2Request>(std::move(payload));
}

Result<Json> ingest_xhs_entry_v2_stub(const XhsKnowledgeEntryImportV2Request& request) {
  if (request.note.is_null() && request.comments.is_null()) {
    return fail("xhs knowledge import v2 payload 不能为空");
  }
  auto or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json received = {{"allowUpdate", request.options.allow_update},
                   {"hasComments", !request.comments.is_null()},
                   {"hasNote", !request.note.is_null()},
                   {"sourceDomain", or_null(source_domain_from_input(request.source))},
                   {"sourceLink", or_null(source_link_of(request.source))},
                   {"spaceId", or_null(request.space_id)}};
  return Json{{"apiVersion", 2},      {"entryId", nullptr}, {"persisted", false}, {"platform", "xiaohongshu"},
              {"received", received}, {"stub", true},       {"success", true}};
}

}  // namespace vantor::knowledge
