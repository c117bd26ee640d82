/*
 * Reads a package path sent either as plain text or as an object with "filePath", and gives both
 * the same request form.
 */
#include "manuscripts/request_fields.h"

#include <tuple>

#include "base/payload.h"
#include "record_io/payload_request.h"

namespace vantor::manuscripts {

namespace request_fields {
namespace {

struct PackagePathWire {
  std::optional<std::string> file_path;
};

}  // namespace
}  // namespace request_fields

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::request_fields::PackagePathWire, "PackagePathRequest",
    optional("filePath", &R::file_path));

}  // namespace vantor

namespace vantor::manuscripts {

bool read_request_value(const Json& value, PackagePathRequest& out, std::string_view, std::string& error) {
  if (value.is_string()) {
    out.file_path = payload_value_as_string(value);
    return true;
  }
  // The object form is read through a record of its own, because PackagePathRequest must also take
  // a plain string. A refused object leaves `out` as it was and puts the reason in `error`.
  auto wire = record_io::read_payload_request<request_fields::PackagePathWire>(value);
  if (!wire) {
    error = wire.error().message();
    return false;
  }
  out.file_path = normalize_optional_string(std::move(wire->file_path));
  return true;
}

}  // namespace vantor::manuscripts
