#include "api/origins.h"

#include <algorithm>

namespace kestrova::api {

namespace {

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The authority without the scheme's default port, which browsers leave out
// of Origin and Host alike but a hand-written entry may carry.
std::string without_default_port(std::string authority, std::string_view scheme) {
  const std::string_view default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!default_port.empty() && authority.ends_with(default_port)) {
    authority.resize(authority.size() - default_port.size());
  }
  return authority;
}

// "scheme://authority" in lower case without a trailing "/" or default port;
// anything else ("null") only lower-cased.
std::string normalise(std::string_view origin) {
  std::string text = to_lower(trim_spaces(origin));
  if (text.ends_with('/')) text.pop_back();
  const std::size_t separator = text.find("://");
  if (separator == std::string::npos) return text;
  const std::string scheme = text.substr(0, separator);
  return scheme + "://" + without_default_port(text.substr(separator + 3), scheme);
}

}  // namespace

OriginPolicy::OriginPolicy(std::string_view allowed) {
  while (!allowed.empty()) {
    const std::size_t comma = allowed.find(',');
    const std::string_view entry = trim_spaces(allowed.substr(0, comma));
    if (!entry.empty()) allowed_.push_back(normalise(entry));
    if (comma == std::string_view::npos) break;
    allowed.remove_prefix(comma + 1);
  }
}

bool OriginPolicy::allows(std::string_view origin, std::string_view host) const {
  const std::string given = normalise(origin);
  if (std::ranges::find(allowed_, given) != allowed_.end()) return true;
  const std::size_t separator = given.find("://");
  const std::string own_host = to_lower(trim_spaces(host));
  if (separator == std::string::npos || own_host.empty()) return false;
  const std::string scheme = given.substr(0, separator);
  // The scheme is not compared: a proxy may serve the console over HTTPS
  // while this server speaks plain HTTP behind it, and no one else can serve
  // pages from the server's own host and port.
  return given.substr(separator + 3) == without_default_port(own_host, scheme);
}

}  // namespace kestrova::api
