#include "runtime/interactive_loop.h"

namespace vantor::runtime::interactive_loop {

Json to_value_json(const InteractiveToolOutcomeDigest& digest) {
  return Json{{"name", digest.name},
              {"arguments", digest.arguments},
              {"success", digest.success},
              {"summary", digest.summary}};
}

}  // namespace vantor::runtime::interactive_loop
