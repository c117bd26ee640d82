#include "mcp/oauth_metadata.h"

#include <cctype>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "http_utils/url_encoding.h"

namespace vantor::mcp::oauth {

namespace {

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The parameters of one challenge value: `name=value` or `name="quoted"`, separated by
// commas; a bare word (the next challenge's scheme) ends them.
void read_challenges(std::string_view value, std::optional<BearerChallenge>& found) {
  std::size_t at = 0;
  bool in_bearer = false;
  bool in_proof = false;
  while (at < value.size()) {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == ',')) ++at;
    std::size_t start = at;
    while (at < value.size() && is_token_char(value[at])) ++at;
    const std::string_view word = value.substr(start, at - start);
    if (word.empty()) {
      ++at;
      continue;
    }
    std::size_t look = at;
    while (look < value.size() && value[look] == ' ') ++look;
    if (look >= value.size() || value[look] != '=') {
      // A scheme: the parameters that follow are its own.
      in_proof = equals_ignore_ascii_case(word, "DPoP");
      in_bearer = in_proof || equals_ignore_ascii_case(word, "Bearer");
      if (in_bearer && !found) found = BearerChallenge{};
      continue;
    }
    at = look + 1;
    while (at < value.size() && value[at] == ' ') ++at;
    std::string param;
    if (at < value.size() && value[at] == '"') {
      ++at;
      while (at < value.size() && value[at] != '"') {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        param += value[at++];
      }
      ++at;
    } else {
      start = at;
      while (at < value.size() && value[at] != ',' && value[at] != ' ') ++at;
      param = std::string(value.substr(start, at - start));
    }
    if (!in_bearer || !found) continue;
    const std::string name = ascii_lower(word);
    if (name == "resource_metadata") found->resource_metadata = param;
    if (name == "scope") found->scope = param;
    if (name == "error") found->error = param;
    if (name == "error" && in_proof) found->proof_error = param;
  }
}

// Calls `take` with the trimmed value of each header `name` (any case) among raw
// response headers, until it answers false.
template <typename Take>
void for_each_header(std::string_view headers, std::string_view name, Take&& take) {
  while (!headers.empty()) {
    const auto newline = headers.find('\n');
    std::string_view line = headers.substr(0, newline);
    headers = newline == std::string_view::npos ? std::string_view() : headers.substr(newline + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ignore_ascii_case(trim_text(line.substr(0, colon)), name)) continue;
    if (!take(trim_text(line.substr(colon + 1)))) return;
  }
}

}  // namespace

std::optional<BearerChallenge> parse_bearer_challenge(std::string_view headers) {
  std::optional<BearerChallenge> found;
  for_each_header(headers, "WWW-Authenticate", [&](std::string_view value) {
    read_challenges(value, found);
    return true;
  });
  return found;
}

std::optional<std::string> header_value(std::string_view headers, std::string_view name) {
  std::optional<std::string> value;
  for_each_header(headers, name, [&](std::string_view text) {
    value = std::string(text);
    return false;
  });
  return value;
}

std::optional<UrlParts> split_http_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(trim_text(url));
  if (!parsed) return std::nullopt;
  const std::string scheme = ascii_lower(parsed->scheme());
  if ((scheme != "http" && scheme != "https") || parsed->encoded_host().empty()) return std::nullopt;
  UrlParts parts;
  parts.host =
      ascii_lower(parsed->host_name().empty() ? std::string(parsed->encoded_host()) : std::string(parsed->host_name()));
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  parts.origin = scheme + "://" + std::string(parsed->encoded_host_and_port());
  parts.path = std::string(parsed->encoded_path());
  if (parts.path == "/") parts.path.clear();
  return parts;
}

std::vector<std::string> protected_resource_metadata_urls(std::string_view server_url) {
  auto parts = split_http_url(server_url);
  if (!parts) return {};
  std::vector<std::string> urls;
  std::string path = parts->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty()) urls.push_back(parts->origin + "/.well-known/oauth-protected-resource" + path);
  urls.push_back(parts->origin + "/.well-known/oauth-protected-resource");
  return urls;
}

std::vector<std::string> authorization_server_metadata_urls(std::string_view issuer) {
  auto parts = split_http_url(issuer);
  if (!parts) return {};
  std::string path = parts->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) {
    return {parts->origin + "/.well-known/oauth-authorization-server",
            parts->origin + "/.well-known/openid-configuration"};
  }
  return {parts->origin + "/.well-known/oauth-authorization-server" + path,
          parts->origin + "/.well-known/openid-configuration" + path,
          parts->origin + path + "/.well-known/openid-configuration"};
}

bool resource_covers_server(std::string_view resource, std::string_view server_url) {
  auto named = split_http_url(resource);
  auto server = split_http_url(server_url);
  if (!named || !server || ascii_lower(named->origin) != ascii_lower(server->origin)) return false;
  std::string prefix = named->path;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  std::string path = server->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (prefix.empty() || path == prefix) return true;
  return path.starts_with(prefix) && path[prefix.size()] == '/';
}

std::set<std::string> split_scopes(std::string_view scopes) {
  std::set<std::string> out;
  for (std::string_view word : split_unicode_white_space(scopes)) out.emplace(word);
  return out;
}

std::string join_scopes(const std::set<std::string>& scopes) {
  std::string text;
  for (const std::string& scope : scopes) {
    if (!text.empty()) text += ' ';
    text += scope;
  }
  return text;
}

std::set<std::string> scopes_to_request(const std::optional<std::string>& challenge_scope,
                                        const Json* resource_scopes_supported, const Json* server_scopes_supported,
                                        const std::set<std::string>& asked_before) {
  std::set<std::string> scopes;
  if (challenge_scope && !is_blank(*challenge_scope)) {
    scopes = split_scopes(*challenge_scope);
  } else if (resource_scopes_supported != nullptr && resource_scopes_supported->is_array()) {
    for (const Json& scope : *resource_scopes_supported) {
      if (scope.is_string() && !is_blank(scope.get_ref<const std::string&>())) scopes.insert(scope.get<std::string>());
    }
  }
  scopes.insert(asked_before.begin(), asked_before.end());
  if (!scopes.empty() && server_scopes_supported != nullptr && server_scopes_supported->is_array()) {
    for (const Json& scope : *server_scopes_supported) {
      if (scope == "offline_access") scopes.insert("offline_access");
    }
  }
  return scopes;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    text += http_utils::percent_encode_url_component(name);
    text += '=';
    text += http_utils::percent_encode_url_component(value);
  }
  return text;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  const auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto equals = pair.find('=');
    if (decode(pair.substr(0, equals)) != name) continue;
    return equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace vantor::mcp::oauth
