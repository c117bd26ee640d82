/*
 * Binds manuscript tree nodes and write proposals to JSON keys, defines their reading and writing,
 * and turns a list of nodes into one JSON value.
 */
#include "store/manuscript_records.h"

#include "record_io/codec.h"

namespace vantor {

// "children" holds further nodes, so this table applies again at each level of the tree. Absence
// and emptiness differ here: an empty folder is written with "children": [], while a node without
// the list has no such key.
VANTOR_RECORD(store::FileNode, "FileNode",
    required("name", &R::name), required("path", &R::path), required("isDirectory", &R::is_directory),
    optional("children", &R::children).skip_if_absent(), optional("status", &R::status).skip_if_absent(),
    optional("title", &R::title).skip_if_absent(), optional("draftType", &R::draft_type).skip_if_absent(),
    optional("updatedAt", &R::updated_at).skip_if_absent(), optional("summary", &R::summary).skip_if_absent(),
    optional("richpostPreviewFile", &R::richpost_preview_file).skip_if_absent(),
    optional("richpostPreviewFileUrl", &R::richpost_preview_file_url).skip_if_absent(),
    optional("richpostPreviewUpdatedAt", &R::richpost_preview_updated_at).skip_if_absent(),
    optional("richpostPreviewPageFile", &R::richpost_preview_page_file).skip_if_absent(),
    optional("richpostPreviewPageFileUrl", &R::richpost_preview_page_file_url) .skip_if_absent(),
    optional("richpostPreviewPageUpdatedAt", &R::richpost_preview_page_updated_at) .skip_if_absent());

// Both texts are required, so a proposal for an empty manuscript still needs "baseContent" as "".
// The optional keys lack skip_if_absent and are therefore written as null.
VANTOR_RECORD(store::ManuscriptWriteProposalRecord, "ManuscriptWriteProposalRecord",
    required("id", &R::id), required("filePath", &R::file_path), optional("sessionId", &R::session_id),
    optional("toolCallId", &R::tool_call_id), optional("draftType", &R::draft_type),
    optional("title", &R::title), optional("metadata", &R::metadata),
    required("baseContent", &R::base_content), required("proposedContent", &R::proposed_content),
    required("createdAt", &R::created_at), required("updatedAt", &R::updated_at));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(FileNode)
VANTOR_DEFINE_RECORD_IO(ManuscriptWriteProposalRecord)

Json file_nodes_value(const std::vector<FileNode>& nodes) { return record_io::to_value(nodes); }

}  // namespace vantor::store
