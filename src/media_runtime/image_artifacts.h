// src/media_runtime/image_artifacts.h
//
// Records one generated image of an image job everywhere the application looks for it:
// the job's artifact row, event, status and result, the store's media assets and the
// media catalogue, so the images of a batch appear one by one and survive a later
// failure of the job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/media_asset_records.h"

namespace vantor::media_runtime {

// The JSON form of a generated image's record; a placeholder picture (an SVG of
// "image/svg+xml", drawn when no provider answered) carries "placeholder": true. The
// error reads "serialize media asset: " and the serializer's message.
Result<Json> generated_image_asset_json(const store::MediaAssetRecord& asset);

// Stores image `completed` of `expected` for the job given as context: the asset at the
// end of the store's media assets and on disk in the catalogue first, then an artifact
// row of kind "media", the job "persisting" and an "artifact_persisted" event, and the
// job's result ({"assets", "lastCompletedAsset", "progress"}) brought up to date; so
// whatever the job's records name after a crash, the library lists. A job that is gone
// is a success with nothing written. A record whose file is a placeholder picture (an
// ".svg" of "image/svg+xml") is stored as it is and marked "placeholder": true in the
// artifact's metadata. Writes only while the job's worker still holds its lease.
Result<void> persist_generated_image_artifact(const state::AppHandle& app, const LoadedJob& job_context,
                                              const store::MediaAssetRecord& asset, std::uint64_t completed,
                                              std::uint64_t expected);

// Notes in the job database that the library's asset `asset_id` is deleted, before the
// library lets go of it, so a job's artifact row never brings it back at a start (nor
// one the job records only after the delete). `forget_deleted_media_asset` takes the
// note back when the delete is refused. A workspace without a job database has no job
// to bring an image back, and gets none made for the note.
Result<void> note_deleted_media_asset(const AppState& state, const std::string& asset_id);
Result<void> forget_deleted_media_asset(const AppState& state, const std::string& asset_id);

// The images of image jobs that the job database records and the catalogue in
// `media_folder` may have lost (an older version recorded the job's row first, and a
// kill between the two left the image only there): every artifact whose file is still
// on disk, whose asset was never deleted in this version, and which was recorded after
// the catalogue was last written whole. Nothing when the job database is missing or
// cannot be read. The caller adds those its store lacks.
std::vector<store::MediaAssetRecord> job_images_the_catalog_may_have_lost(const AppState& state,
                                                                   const std::filesystem::path& media_folder);

}  // namespace vantor::media_runtime
