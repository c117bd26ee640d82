#include "web_search/url_encode.h"

#include "http_utils/url_encoding.h"

namespace vantor::web_search {

std::string url_encode_component(std::string_view text) { return http_utils::percent_encode_url_component(text); }

}  // namespace vantor::web_search
