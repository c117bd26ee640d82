#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// Field types the manuscripts channels' request records share (see record_io/request.h).
namespace vantor::manuscripts {

// A value carried on exactly as it was sent, null included: whether the key was given at
// all is what decides (a clip's metadata value set to null is still set).
struct SentJson {
  std::optional<Json> value;
};
bool read_request_value(const Json& value, SentJson& out, std::string_view path, std::string& error);

// The package a call names: the payload may be its path itself instead of an object
// with "filePath" (the front end and the editor tool send both forms). Trimmed; a blank
// path counts as none.
struct PackagePathRequest {
  std::optional<std::string> file_path;
};
bool read_request_value(const Json& value, PackagePathRequest& out, std::string_view path, std::string& error);

}  // namespace vantor::manuscripts
