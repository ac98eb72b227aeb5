/*
 * Tells whether a configured feed address works without reading the whole feed. check_feed takes
 * feedUrl from the settings, requests the first kFeedCheckBytes and turns each kind of failure
 * into its own code and message, returning at the first that applies. The last test,
 * looks_like_xml, judges only the start of the body, so success does not promise that the rest is
 * well formed.
 */
#include "sources/aw_narzedzia_xml/feed_check.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

namespace kestrova::sources {
namespace {

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  // The size test must come first, because std::equal reads prefix.size() characters of text
  // unchecked.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // std::tolower is undefined for a negative char, which a byte from 0x80 up can be.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Whether the text begins like an XML document and not like a web page.
bool looks_like_xml(std::string_view text) {
  // The byte order mark can only stand at the very start, so it is removed before the whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  // An empty or blank body has nothing left by now and fails here too.
  if (!text.starts_with('<')) return false;
  return !starts_with_no_case(text, "<!doctype html") && !starts_with_no_case(text, "<html");
}

}  // namespace

engine::CheckOutcome check_feed(const common::HttpClient& client, const nlohmann::json& config) {
  const auto url = config.is_object() ? config.find("feedUrl") : config.end();
  // The type test guards get_ref, which throws when the value is not a string.
  if (url == config.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
    return {.ok = false,
            .code = "missing_settings",
            .message = "Enter the feed address (feedUrl) first"};
  }
  auto response = client.send(
      {.method = "GET", .url = url->get<std::string>(), .body_prefix = kFeedCheckBytes});
  if (!response) {
    return {.ok = false,
            .code = "unreachable",
            .message = fmt::format(
                "The feed server could not be reached ({}): check the address and the internet "
                "connection",
                engine::unreachable_reason(response.error()))};
  }
  const int status = response->status;
  if (status == 401 || status == 403) {
    return {.ok = false,
            .code = "refused",
            .message = fmt::format(
                "The feed server refused access ({}): check the address, including any password "
                "or key in it",
                status)};
  }
  if (status == 404) {
    return {.ok = false,
            .code = "not_found",
            .message = "The feed server has no file at this address (404): check the address"};
  }
  // 401, 403 and 404 are answered above; a redirect status that arrives here, such as 302, counts
  // as an error too.
  if (status < 200 || status > 299) {
    return {.ok = false,
            .code = "server_error",
            .message = fmt::format(
                "The feed server answered with an error ({}): try again later or ask the supplier",
                status)};
  }
  if (!looks_like_xml(response->body)) {
    return {.ok = false,
            .code = "unexpected_answer",
            .message =
                "The address answers, but not with an XML feed: check that it points at "
                "the feed itself"};
  }
  return {.ok = true, .code = "ok", .message = "The feed answers and begins like an XML feed"};
}

}  // namespace kestrova::sources
