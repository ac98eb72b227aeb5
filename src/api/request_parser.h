#pragma once
// Reading one HTTP/1 request off the wire under the server's limits, and
// turning it into the Request that handlers see.
//
// The parsing is Beast's; only the message is kept here. Beast's own parser
// stores each field in a slot of at most 65,533 bytes and throws when a
// name or value is longer, from inside the read, on an I/O thread. This one
// refuses such a field as an oversized header instead, and lets no exception
// of its own storage travel back through Beast.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/http_types.h"
#include "common/error.h"

namespace kestrova::api {

struct RequestLimits {
  // The whole header block: request line and every field.
  std::size_t header_bytes = 1024 * 1024;
  // The most Beast's field storage holds for one name or one value.
  std::size_t field_bytes = 65533;
  // nullopt: no limit.
  std::optional<std::uint64_t> body_bytes = 16 * 1024 * 1024;
};

// A fresh parser is needed for each request. Errors come back from put() and
// the Beast read operations as error codes: http::error::header_limit for a
// header block or a field over its limit, http::error::body_limit for a body
// over its limit.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using Message = boost::beast::http::request<boost::beast::http::string_body>;

  explicit RequestParser(const RequestLimits& limits);

  const Message& get() const { return message_; }
  Message release() { return std::move(message_); }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view method_text, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int status, string_view reason, int version, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  std::size_t append_body(string_view body, error_code& ec);

  std::size_t field_bytes_;
  Message message_;
};

// The request as handlers see it: decoded path and query, headers in
// received order, the body, and the peer ("ip:port"). Fails when the path
// holds a malformed percent escape (answered 400).
Result<Request> make_request(RequestParser::Message message, std::string peer);

}  // namespace kestrova::api
