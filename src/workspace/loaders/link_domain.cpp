#include "workspace/loaders/link_domain.h"

#include <boost/url/parse.hpp>

#include "base/text_helpers.h"

namespace vantor::workspace::loaders {

std::optional<std::string> domain_from_link(std::string_view link) {
  auto parsed = boost::urls::parse_uri(link);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string host = ascii_lower(parsed->encoded_host());
  if (host.empty()) return std::nullopt;
  return host;
}

}  // namespace vantor::workspace::loaders
