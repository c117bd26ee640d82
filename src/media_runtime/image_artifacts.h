// src/media_runtime/image_artifacts.h
//
// Records one generated image of an image job everywhere the application looks for it:
// the job's artifact row, event, status and result, the store's media assets and the
// media catalogue, so the images of a batch appear one by one and survive a later
// failure of the job.
#pragma once

#include <cstdint>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor::media_runtime {

// The JSON form of a generated image's record; a placeholder picture (an SVG of
// "image/svg+xml", drawn when no provider answered) carries "placeholder": true. The
// error reads "serialize media asset: " and the serializer's message.
Result<Json> generated_image_asset_json(const MediaAssetRecord& asset);

// Stores image `completed` of `expected` for the job given as context: the asset at the
// end of the store's media assets and on disk in the catalogue first, then an artifact
// row of kind "media", the job "persisting" and an "artifact_persisted" event, and the
// job's result ({"assets", "lastCompletedAsset", "progress"}) brought up to date; so
// whatever the job's records name after a crash, the library lists. A job that is gone
// is a success with nothing written. A record whose file is a placeholder picture (an
// ".svg" of "image/svg+xml") is stored as it is and marked "placeholder": true in the
// artifact's metadata. Writes only while the job's worker still holds its lease.
Result<void> persist_generated_image_artifact(const state::AppHandle& app, const LoadedJob& job_context,
                                              const MediaAssetRecord& asset, std::uint64_t completed,
                                              std::uint64_t expected);

}  // namespace vantor::media_runtime
