#include "api/request_parser.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/beast/http/error.hpp>

#include "api/request_target.h"

namespace kestrova::api {

namespace http = boost::beast::http;

namespace {

// A declared length is trusted this far when making room for the body, so a
// client cannot make us set memory aside that it never sends.
constexpr std::uint64_t kMaxReservedBody = 1024 * 1024;

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

// Every callback below is called from inside Beast's parser. An exception
// leaving one would unwind through the read operation onto the I/O thread,
// so each turns its failures (allocation, mostly) into an error code.

RequestParser::RequestParser(const RequestLimits& limits) : field_bytes_(limits.field_bytes) {
  header_limit(static_cast<std::uint32_t>(limits.header_bytes));
  if (limits.body_bytes) {
    body_limit(*limits.body_bytes);
  } else {
    body_limit(boost::none);
  }
}

void RequestParser::on_request_impl(http::verb method, string_view method_text, string_view target,
                                    int version, error_code& ec) {
  try {
    message_.target(target);
    if (method != http::verb::unknown) {
      message_.method(method);
    } else {
      message_.method_string(method_text);
    }
    message_.version(version);
  } catch (const std::exception&) {
    ec = http::error::header_limit;
  }
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  // Never called for a request parser; refuse rather than pretend.
  ec = http::error::bad_version;
}

void RequestParser::on_field_impl(http::field name, string_view name_text, string_view value,
                                  error_code& ec) {
  if (name_text.size() > field_bytes_ || value.size() > field_bytes_) {
    ec = http::error::header_limit;
    return;
  }
  try {
    message_.insert(name, name_text, value);
  } catch (const std::exception&) {
    ec = http::error::header_limit;
  }
}

void RequestParser::on_header_impl(error_code& ec) { ec = {}; }

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      error_code& ec) {
  if (!content_length) return;
  try {
    message_.body().reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(*content_length, kMaxReservedBody)));
  } catch (const std::exception&) {
    // Not fatal: the body still grows as it arrives.
  }
  ec = {};
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  return append_body(body, ec);
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) { ec = {}; }

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return append_body(body, ec);
}

void RequestParser::on_finish_impl(error_code& ec) { ec = {}; }

std::size_t RequestParser::append_body(string_view body, error_code& ec) {
  try {
    message_.body().append(body.data(), body.size());
  } catch (const std::exception&) {
    ec = http::error::body_limit;
    return 0;
  }
  return body.size();
}

Result<Request> make_request(RequestParser::Message message, std::string peer) {
  auto target = parse_request_target(view(message.target()));
  if (!target) return fail(target.error());

  Request request;
  request.method = std::string(view(message.method_string()));
  request.target = std::string(view(message.target()));
  request.path = std::move(target->path);
  request.query = std::move(target->query);
  for (const auto& field : message) {
    request.headers.add(view(field.name_string()), view(field.value()));
  }
  request.body = std::move(message.body());
  request.peer = std::move(peer);
  return request;
}

}  // namespace kestrova::api
