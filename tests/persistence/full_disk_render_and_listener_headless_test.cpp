#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"

namespace vantor::persistence::durable_saves {

const std::set<std::string>& render_and_listener_rows() {
  static const std::set<std::string> rows = {};
  return rows;
}

}  // namespace vantor::persistence::durable_saves
