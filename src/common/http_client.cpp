#include "common/http_client.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/body_buffer.h"
#include "common/curl_trust.h"
#include "common/url_redaction.h"

namespace kestrova::common {
namespace {

constexpr long kMaxRedirects = 10;
constexpr char kProtocols[] = "http,https";
constexpr char kUserAgent[] = "kestrova";
// Idle handles (each with its open connections) a client keeps between
// calls; more calls than this at once still run, on handles closed after.
constexpr std::size_t kMaxIdleHandles = 8;
// A Content-Length is trusted this far when making room for the body, so a
// server cannot make us set aside memory it never sends.
constexpr curl_off_t kMaxReservedBody = curl_off_t{256} * 1024 * 1024;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Header names compare without regard to letter case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (same_name(header.name, name)) return true;
  }
  return false;
}

// "Get", "Post": how the failed operation is named in error messages.
std::string operation_name(std::string_view method) {
  std::string name(method);
  for (std::size_t i = 1; i < name.size(); ++i) name[i] = ascii_lower(name[i]);
  return name;
}

struct CurlDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Past this many decoded bytes, a body that decodes to more than
// kMaxDecodeRatio times what was sent for it is taken for a decompression
// bomb; below it, small and very repetitive answers stay acceptable.
constexpr std::size_t kRatioFloor = std::size_t{100} << 20;
constexpr curl_off_t kMaxDecodeRatio = 100;

enum class Refusal { kNone, kTooLarge, kExpands, kReceiver };

struct BodySink {
  CURL* curl;
  const std::vector<HttpHeader>* headers;  // of the response being received
  std::size_t limit;
  BodyBuffer body;                         // what send() hands back
  const BodyReceiver* receiver = nullptr;  // set for stream(): nothing is held
  std::size_t decoded = 0;                 // body bytes taken so far
  std::size_t prefix = 0;                  // above 0: end the transfer after this many bytes
  bool started = false;
  bool cut = false;  // ended after `prefix` bytes, as asked
  Refusal refusal = Refusal::kNone;
  std::optional<Error> receiver_error{};  // with Refusal::kReceiver
};

// True when libcurl hands the body over decoded, so its Content-Length
// counts transferred bytes rather than body bytes.
bool content_encoded(const std::vector<HttpHeader>& headers) {
  for (const auto& header : headers) {
    if (same_name(header.name, "Content-Encoding") && !header.value.empty() &&
        !same_name(header.value, "identity")) {
      return true;
    }
  }
  return false;
}

int response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

// The receiver's functions run inside libcurl's callbacks, which no
// exception may cross; an unset function takes everything.
Status tell_response(const BodyReceiver& receiver, int status,
                     const std::vector<HttpHeader>& headers) {
  if (!receiver.on_response) return {};
  try {
    return receiver.on_response(status, headers);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for the response body");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Status give_piece(const BodyReceiver& receiver, std::string_view piece) {
  if (!receiver.on_piece) return {};
  try {
    return receiver.on_piece(piece);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for the response body");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Notes a receiver's refusal; true when there was one.
bool refused_by_receiver(BodySink& sink, Status status) {
  if (status) return false;
  sink.refusal = Refusal::kReceiver;
  sink.receiver_error = std::move(status.error());
  return true;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (sink.prefix > 0) {
    // Only the first bytes are wanted: keep up to the prefix, then end the
    // transfer (libcurl reports the early end as a write error).
    const std::size_t wanted = std::min(bytes, sink.prefix - sink.body.size());
    try {
      if (!sink.body.append(std::string_view(data, wanted))) {
        sink.refusal = Refusal::kTooLarge;
        return 0;
      }
    } catch (const std::bad_alloc&) {
      return 0;
    }
    // A body that ends at the prefix is whole; bytes past it end the call.
    if (wanted == bytes) return bytes;
    sink.cut = true;
    return 0;
  }
  if (!sink.started) {
    sink.started = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      // A body announced too large is refused before any of it is held.
      if (!content_encoded(*sink.headers) && static_cast<std::uint64_t>(length) > sink.limit) {
        sink.refusal = Refusal::kTooLarge;
        return 0;
      }
      if (sink.receiver == nullptr) {
        sink.body.expect(static_cast<std::size_t>(std::min(length, kMaxReservedBody)));
      }
    }
    if (sink.receiver != nullptr &&
        refused_by_receiver(
            sink, tell_response(*sink.receiver, response_status(sink.curl), *sink.headers))) {
      return 0;
    }
  }
  if (bytes > sink.limit - sink.decoded) {
    sink.refusal = Refusal::kTooLarge;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink.decoded += bytes;
  if (sink.decoded > kRatioFloor) {
    curl_off_t received = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
    if (static_cast<curl_off_t>(sink.decoded) >
        kMaxDecodeRatio * std::max<curl_off_t>(received, 1)) {
      sink.refusal = Refusal::kExpands;
      return 0;
    }
  }
  if (sink.receiver != nullptr) {
    return refused_by_receiver(sink, give_piece(*sink.receiver, std::string_view(data, bytes)))
               ? 0
               : bytes;
  }
  try {
    if (!sink.body.append(std::string_view(data, bytes))) {
      sink.refusal = Refusal::kTooLarge;
      return 0;
    }
  } catch (const std::bad_alloc&) {
    return 0;  // no exception may cross libcurl
  }
  return bytes;
}

// CURLOPT_XFERINFOFUNCTION: libcurl calls it while the transfer runs, about
// once a second when nothing arrives; non-zero aborts the transfer.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& is_stopped = *static_cast<const std::function<bool()>*>(user);
  try {
    return is_stopped() ? 1 : 0;
  } catch (...) {
    return 1;  // a stop test that cannot answer ends the call rather than cross libcurl
  }
}

// "16 MB", or the exact bytes for a limit that is not whole megabytes.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMegabyte = std::size_t{1} << 20;
  if (bytes % kMegabyte == 0) return fmt::format("{} MB", bytes / kMegabyte);
  return fmt::format("{} bytes", bytes);
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// "HTTP/1.1 404 Not Found" -> "Not Found".
std::string reason_phrase(std::string_view status_line) {
  const auto code = status_line.find(' ');
  if (code == std::string_view::npos) return {};
  const auto reason = status_line.find(' ', code + 1);
  if (reason == std::string_view::npos) return {};
  return std::string(trim(status_line.substr(reason + 1)));
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& response = *static_cast<HttpResponse*>(user);
  auto& headers = response.headers;
  const std::string_view line(data, size * count);
  // A status line starts the headers of another response (after a redirect
  // or an interim 100 Continue); only the final response's are kept.
  if (line.starts_with("HTTP/")) {
    headers.clear();
    response.reason = reason_phrase(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

}  // namespace

// Easy handles kept between calls: libcurl keeps a handle's connections open
// after a transfer and reuses them for the next one to the same server.
class HttpClient::HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }

  // One handle for the length of one call. Handed back, it has all its
  // options cleared (credentials, headers, method, body and the pointers
  // into the finished call's buffers) while its connections stay open.
  class Lease {
   public:
    explicit Lease(HandlePool* pool) : pool_(pool), handle_(pool ? pool->take() : nullptr) {
      if (handle_ == nullptr) handle_ = curl_easy_init();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (handle_ == nullptr) return;
      curl_easy_reset(handle_);
      if (pool_ == nullptr || !pool_->keep(handle_)) curl_easy_cleanup(handle_);
    }
    CURL* get() const { return handle_; }

   private:
    HandlePool* pool_;
    CURL* handle_;
  };

 private:
  CURL* take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    CURL* handle = idle_.back();
    idle_.pop_back();
    return handle;
  }

  bool keep(CURL* handle) {
    std::lock_guard lock(mu_);
    if (idle_.size() >= kMaxIdleHandles) return false;
    idle_.push_back(handle);
    return true;
  }

  std::mutex mu_;
  std::vector<CURL*> idle_;  // guarded by mu_
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string HttpResponse::status_text() const {
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), handles_(std::make_unique<HandlePool>()) {
  if (!options_.ca_file.empty()) extra_trust_ = CurlExtraTrust::load(options_.ca_file);
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  return exchange(request, nullptr);
}

Result<HttpResponse> HttpClient::stream(const HttpRequest& request,
                                        const BodyReceiver& receiver) const {
  return exchange(request, &receiver);
}

Result<HttpResponse> HttpClient::exchange(const HttpRequest& request,
                                          const BodyReceiver* receiver) const {
  const std::string operation =
      // Error messages end up in logs and API answers: no secret of the URL.
      fmt::format("{} \"{}\"", operation_name(request.method), redact_url(request.url, "xxxxx"));
  if (extra_trust_ != nullptr && !extra_trust_->error().empty()) {
    return fail(operation + ": " + extra_trust_->error());
  }
  ensure_curl_initialised();
  // Declared before the handle, which points into it until handed back.
  char error_text[CURL_ERROR_SIZE] = {};
  const HandlePool::Lease curl(handles_.get());
  if (curl.get() == nullptr) return fail(operation + ": cannot create a curl handle");

  CURLcode setup = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(curl.get(), option, value);
  };
  HttpResponse response;

  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Signals cannot be used for timeouts in a threaded program.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, kUserAgent);
  if (options_.timeout.count() > 0)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (options_.connect_timeout.count() > 0)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (options_.stall_timeout.count() > 0) {
    // Less than one byte a second for that long is a stall.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
  }
  if (extra_trust_ != nullptr && setup == CURLE_OK) setup = extra_trust_->apply(curl.get());
  // The caller asking for an encoding reads the body as sent; otherwise ask
  // for the client's codings and hand back the decoded body.
  if (!has_header(request, "Accept-Encoding") && !options_.accept_encoding.empty()) {
    set(CURLOPT_ACCEPT_ENCODING, options_.accept_encoding.c_str());
  }

  const bool sends_body = !request.body.empty() || request.method == "POST" ||
                          request.method == "PUT" || request.method == "PATCH";
  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::unique_ptr<curl_slist, CurlDeleter> header_list;
  const auto add_header = [&](const std::string& line) {
    curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
    if (extended == nullptr) {
      setup = CURLE_OUT_OF_MEMORY;
      return;
    }
    (void)header_list.release();
    header_list.reset(extended);
  };
  for (const auto& header : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // libcurl would otherwise add a form Content-Type to every body and make
  // large bodies wait for "100 Continue".
  if (sends_body && !has_header(request, "Content-Type")) add_header("Content-Type:");
  if (!has_header(request, "Expect")) add_header("Expect:");
  set(CURLOPT_HTTPHEADER, header_list.get());

  if (request.basic_auth) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, request.basic_auth->user.c_str());
    set(CURLOPT_PASSWORD, request.basic_auth->password.c_str());
  }

  BodySink body_sink{.curl = curl.get(),
                     .headers = &response.headers,
                     .limit = options_.max_body_size,
                     .body = BodyBuffer(options_.max_body_size),
                     .receiver = receiver,
                     .prefix = std::min(request.body_prefix, options_.max_body_size)};
  set(CURLOPT_WRITEFUNCTION, &collect_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&body_sink));
  set(CURLOPT_HEADERFUNCTION, &collect_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&response));
  if (request.is_stopped) {
    set(CURLOPT_XFERINFOFUNCTION, &check_stop);
    set(CURLOPT_XFERINFODATA, static_cast<const void*>(&request.is_stopped));
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (setup != CURLE_OK) {
    return fail(fmt::format("{}: {}", operation, curl_easy_strerror(setup)));
  }

  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && body_sink.cut)) {
    switch (body_sink.refusal) {
      case Refusal::kReceiver:
        return fail(std::move(*body_sink.receiver_error));
      case Refusal::kTooLarge:
        return fail(fmt::format("{}: response body larger than {}", operation,
                                size_text(options_.max_body_size)));
      case Refusal::kExpands:
        return fail(fmt::format("{}: response body decodes to over {} times its transferred size",
                                operation, kMaxDecodeRatio));
      case Refusal::kNone:
        break;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) {
      return fail(fmt::format("{}: stopped on request", operation), ErrorKind::kCancelled);
    }
    std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    if (result == CURLE_BAD_CONTENT_ENCODING) {
      reason = fmt::format("the compressed body is corrupt ({})", reason);
    }
    const ErrorKind kind =
        result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::kTimeout : ErrorKind::kOther;
    return fail(fmt::format("{}: {}", operation, reason), kind);
  }
  response.status = response_status(curl.get());
  response.body_cut = body_sink.cut;
  if (receiver != nullptr) {
    // An empty body never started the receiver.
    if (!body_sink.started) {
      if (auto taken = tell_response(*receiver, response.status, response.headers); !taken) {
        return fail(std::move(taken.error()));
      }
    }
    return response;
  }
  try {
    response.body = body_sink.body.take();
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("{}: not enough memory for the response body", operation));
  }
  return response;
}

}  // namespace kestrova::common
