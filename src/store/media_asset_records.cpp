/*
 * Binds media library files and generated covers to their JSON keys, and defines the reading and
 * writing of both from those tables.
 */
#include "store/media_asset_records.h"

#include "record_io/codec.h"

namespace vantor {

// "placeholder" is the one key left out when absent; the other optional keys are written as null.
// Dropping its skip_if_absent would add a null "placeholder" to every ordinary asset.
VANTOR_RECORD(store::MediaAssetRecord, "MediaAssetRecord",
    required("id", &R::id), required("source", &R::source), optional("sourceDomain", &R::source_domain),
    optional("sourceLink", &R::source_link), optional("projectId", &R::project_id),
    optional("title", &R::title), optional("prompt", &R::prompt), optional("provider", &R::provider),
    optional("providerTemplate", &R::provider_template), optional("model", &R::model),
    optional("aspectRatio", &R::aspect_ratio), optional("size", &R::size), optional("quality", &R::quality),
    optional("mimeType", &R::mime_type), optional("contentHash", &R::content_hash),
    optional("relativePath", &R::relative_path), optional("boundManuscriptPath", &R::bound_manuscript_path),
    required("createdAt", &R::created_at), required("updatedAt", &R::updated_at),
    optional("absolutePath", &R::absolute_path), optional("previewUrl", &R::preview_url),
    optional("thumbnailUrl", &R::thumbnail_url), required("exists", &R::exists),
    optional("placeholder", &R::placeholder).skip_if_absent());

// Only "id", "exists" and "updatedAt" are required, so a cover with just these three reads, and is
// written back with its eleven other keys as null.
VANTOR_RECORD(store::CoverAssetRecord, "CoverAssetRecord",
    required("id", &R::id), optional("title", &R::title), optional("templateName", &R::template_name),
    optional("prompt", &R::prompt), optional("provider", &R::provider),
    optional("providerTemplate", &R::provider_template), optional("model", &R::model),
    optional("aspectRatio", &R::aspect_ratio), optional("size", &R::size), optional("quality", &R::quality),
    optional("relativePath", &R::relative_path), optional("previewUrl", &R::preview_url),
    required("exists", &R::exists), required("updatedAt", &R::updated_at));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(MediaAssetRecord)
VANTOR_DEFINE_RECORD_IO(CoverAssetRecord)

}  // namespace vantor::store
