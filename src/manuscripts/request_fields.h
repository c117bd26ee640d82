#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "record_io/record_io.h"

// Field types the manuscripts channels' request records share (see record_io/request.h).
namespace vantor::manuscripts {

// A value whose key counts once given, even as null: a clip's metadata value sent as
// null is set to null. Any other value must be a T. Read and stored by the helpers of
// manuscripts/request_reading.h.
template <class T>
struct Sent {
  bool given = false;
  std::optional<T> value;  // none when sent as null
};
template <class T>
bool read_request_value(const Json& value, Sent<T>& out, std::string_view path, std::string& error);

// The package a call names: the payload may be its path itself instead of an object
// with "filePath", as these channels have always taken it. Trimmed; a blank path counts
// as none.
struct PackagePathRequest {
  std::optional<std::string> file_path;
};
bool read_request_value(const Json& value, PackagePathRequest& out, std::string_view path, std::string& error);

}  // namespace vantor::manuscripts
