#include "common/http_client.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_http_server.h"
#include "support/gzip_stream.h"
#include "support/temp_dir.h"

namespace kestrova::common {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Received = testing::RecordedRequest;

// A server on 127.0.0.1 that records every request it receives.
class FakeServer {
 public:
  explicit FakeServer(
      testing::FakeHttpServer::Scheme scheme = testing::FakeHttpServer::Scheme::kHttp)
      : server_(scheme) {
    server_.route(testing::FakeHttpServer::kAnyMethod, "/record",
                  [](const httplib::Request& req, httplib::Response& res) {
                    res.status = 201;
                    res.set_header("X-Reply", "yes");
                    res.set_content("recorded " + req.method, "text/plain");
                  });
    server_.route("GET", "/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    server_.route("GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/record");
    });
    server_.route("GET", "/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    // Held unanswered until the server goes away.
    server_.route("GET", "/slow",
                  [this](const httplib::Request&, httplib::Response&) { server_.hold(); });
    // Bodies of the size in the path: with a Content-Length, streamed in
    // chunks without one, and gzip-compressed. An octet-stream type keeps
    // the server from compressing on its own.
    server_.route("GET", R"(/sized/(\d+))",
                  [](const httplib::Request& req, httplib::Response& res) {
                    res.set_content(std::string(std::stoull(req.matches[1]), 'x'),
                                    "application/octet-stream");
                  });
    server_.route(
        "GET", R"(/streamed/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
          const std::size_t size = std::stoull(req.matches[1]);
          res.set_chunked_content_provider(
              "application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
                const std::string piece(std::min<std::size_t>(size - offset, 4096), 'x');
                if (!sink.write(piece.data(), piece.size())) return false;
                if (offset + piece.size() == size) sink.done();
                return true;
              });
        });
    server_.route("GET", R"(/deflated/(\d+))",
                  [](const httplib::Request& req, httplib::Response& res) {
                    res.set_header("Content-Encoding", "deflate");
                    res.set_content(testing::deflate(std::string(std::stoull(req.matches[1]), 'x')),
                                    "application/octet-stream");
                  });
    server_.route("GET", R"(/gzipped/(\d+))",
                  [](const httplib::Request& req, httplib::Response& res) {
                    res.set_header("Content-Encoding", "gzip");
                    res.set_content(testing::gzip(std::string(std::stoull(req.matches[1]), 'x')),
                                    "application/octet-stream");
                  });
    // A decompression bomb: gzip of that many zero bytes, made as it is sent.
    server_.route("GET", R"(/zeros/(\d+))",
                  [](const httplib::Request& req, httplib::Response& res) {
                    auto zeros = std::make_shared<testing::GzipRun>(std::stoull(req.matches[1]));
                    res.set_header("Content-Encoding", "gzip");
                    res.set_chunked_content_provider(
                        "application/octet-stream", [zeros](std::size_t, httplib::DataSink& sink) {
                          const auto piece = zeros->next();
                          if (!piece) {
                            sink.done();
                            return true;
                          }
                          return sink.write(piece->data(), piece->size());
                        });
                  });
  }

  std::string url(std::string_view path) const { return server_.url(path); }
  std::filesystem::path ca_file() const { return server_.ca_file(); }
  std::vector<Received> received() const { return server_.requests(); }

 private:
  testing::FakeHttpServer server_;
};

TEST(HttpClientTest, SendsMethodHeadersAndBody) {
  struct Case {
    std::string method;
    std::string body;
    std::vector<HttpHeader> headers;
    std::string want_content_type;
  };
  const Case cases[] = {
      {"GET", "", {{"X-API-KEY", "k1"}, {"Accept", "application/json"}}, "<absent>"},
      {"POST", R"({"a":1})", {{"Content-Type", "application/json"}}, "application/json"},
      {"POST", "", {}, "<absent>"},
      {"PUT", "<product/>", {{"Content-Type", "text/xml"}}, "text/xml"},
      {"PATCH", "x=1", {}, "<absent>"},
      {"DELETE", "", {{"X-Request-Id", "42"}}, "<absent>"},
  };
  FakeServer server;
  const HttpClient client;
  for (const auto& c : cases) {
    const auto response = client.send(
        {.method = c.method, .url = server.url("/record"), .headers = c.headers, .body = c.body});
    ASSERT_TRUE(response.has_value()) << c.method << ": " << response.error().message();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "recorded " + c.method);
    EXPECT_EQ(response->header("x-reply"), "yes");
    EXPECT_EQ(response->header("X-Absent"), std::nullopt);

    const Received got = server.received().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body) << c.method;
    EXPECT_EQ(got.header("Content-Type"), c.want_content_type) << c.method;
    EXPECT_EQ(got.header("Expect"), "<absent>");
    EXPECT_EQ(got.header("Authorization"), "<absent>");
    for (const auto& header : c.headers) {
      EXPECT_EQ(got.header(header.name), header.value) << c.method << " " << header.name;
    }
  }
}

TEST(HttpClientTest, SendsBasicAuthentication) {
  struct Case {
    BasicAuth auth;
    std::string want;
  };
  const Case cases[] = {
      {{"user", "pass"}, "Basic dXNlcjpwYXNz"},
      {{"KEY123", ""}, "Basic S0VZMTIzOg=="},
  };
  FakeServer server;
  const HttpClient client;
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send({.url = server.url("/record"), .basic_auth = c.auth}).has_value());
    EXPECT_EQ(server.received().back().header("Authorization"), c.want);
  }
}

TEST(HttpClientTest, ConsecutiveCallsShareAConnectionButNoRequestState) {
  struct Case {
    HttpRequest request;
    std::string want_method;
    std::string want_authorization;
    std::string want_custom_header;
  };
  FakeServer server;
  const std::string url = server.url("/record");
  const Case cases[] = {
      {{.method = "POST",
        .url = url,
        .headers = {{"X-Custom", "1"}, {"Content-Type", "text/plain"}},
        .body = "first",
        .basic_auth = BasicAuth{"user", "pass"}},
       "POST",
       "Basic dXNlcjpwYXNz",
       "1"},
      {{.url = url}, "GET", "<absent>", "<absent>"},
      {{.method = "DELETE", .url = url}, "DELETE", "<absent>", "<absent>"},
      {{.method = "HEAD", .url = url}, "HEAD", "<absent>", "<absent>"},
      {{.url = url}, "GET", "<absent>", "<absent>"},
  };
  const HttpClient client;
  for (const auto& c : cases) {
    const auto response = client.send(c.request);
    ASSERT_TRUE(response.has_value()) << c.want_method << ": " << response.error().message();
    const Received got = server.received().back();
    EXPECT_EQ(got.method, c.want_method);
    EXPECT_EQ(got.body, c.request.body) << c.want_method;
    EXPECT_EQ(got.header("Authorization"), c.want_authorization) << c.want_method;
    EXPECT_EQ(got.header("X-Custom"), c.want_custom_header) << c.want_method;
    EXPECT_EQ(got.header("Content-Type"), c.request.body.empty() ? "<absent>" : "text/plain");
    // A HEAD answer has no body; the GET after it must still get one.
    EXPECT_EQ(response->body, c.want_method == "HEAD" ? "" : "recorded " + c.want_method);
  }
  const auto received = server.received();
  ASSERT_EQ(received.size(), std::size(cases));
  for (const auto& got : received) EXPECT_EQ(got.remote_port, received.front().remote_port);
}

TEST(HttpClientTest, AnyAnsweredStatusIsAResponse) {
  FakeServer server;
  const HttpClient client;

  const auto missing = client.send({.url = server.url("/missing")});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such thing");
  EXPECT_EQ(missing->reason, "Not Found");
  EXPECT_EQ(missing->status_text(), "404 Not Found");

  const auto moved = client.send({.url = server.url("/moved")});
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->status, 201);
  // The reason of the final response, not of the redirect before it.
  EXPECT_EQ(moved->reason, "Created");
  EXPECT_EQ(moved->header("X-Reply"), "yes");
  EXPECT_EQ(server.received().back().path, "/record");

  const auto large = client.send({.url = server.url("/large")});
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->body, std::string(100000, 'x'));

  // Uncompressed, the body is sized from Content-Length up front rather than
  // grown by doubling.
  const auto plain =
      client.send({.url = server.url("/large"), .headers = {{"Accept-Encoding", "identity"}}});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->body.size(), 100000u);
  EXPECT_EQ(plain->body.capacity(), plain->body.size());
}

TEST(HttpClientTest, FailuresAreErrorsNamingTheRequest) {
  FakeServer server;

  const HttpClient impatient({.timeout = 100ms});
  const auto slow = impatient.send({.url = server.url("/slow")});
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().is(ErrorKind::kTimeout));
  EXPECT_THAT(slow.error().message(), StartsWith("Get \"" + server.url("/slow") + "\": "));
  EXPECT_THAT(slow.error().message(), HasSubstr("timed out"));

  const HttpClient client;
  const auto refused = client.send({.method = "POST", .url = "http://127.0.0.1:1/x", .body = "b"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().is(ErrorKind::kTimeout));
  EXPECT_THAT(refused.error().message(), StartsWith("Post \"http://127.0.0.1:1/x\": "));
  EXPECT_THAT(refused.error().message(), HasSubstr("connect"));

  const auto secret = client.send({.url = "http://admin:hunter2@127.0.0.1:1/x"});
  ASSERT_FALSE(secret.has_value());
  EXPECT_THAT(secret.error().message(), StartsWith("Get \"http://admin:xxxxx@127.0.0.1:1/x\": "));
  EXPECT_THAT(secret.error().message(), ::testing::Not(HasSubstr("hunter2")));

  const auto local_file = client.send({.url = "file:///etc/hostname"});
  ASSERT_FALSE(local_file.has_value());
  EXPECT_THAT(local_file.error().message(), StartsWith("Get \"file:///etc/hostname\": "));
}

TEST(HttpClientTest, BodiesPastTheLimitFailTheCall) {
  struct Case {
    std::string path;
    bool accepted;
  };
  // Refusals come between accepted calls: an abandoned transfer must leave
  // the client fit for the next call.
  const Case cases[] = {
      {"/sized/10000", true},      {"/sized/10001", false},  {"/streamed/10000", true},
      {"/streamed/10001", false},  {"/gzipped/10000", true}, {"/gzipped/10001", false},
      {"/streamed/500000", false}, {"/sized/1", true},
  };
  FakeServer server;
  const HttpClient client({.max_body_size = 10000});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = client.send({.url = server.url(c.path)});
    if (c.accepted) {
      ASSERT_TRUE(response.has_value()) << response.error().message();
      EXPECT_EQ(response->body,
                std::string(std::stoull(c.path.substr(c.path.rfind('/') + 1)), 'x'));
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message(),
                "Get \"" + server.url(c.path) + "\": response body larger than 10000 bytes");
    }
  }

  // Without a limit of its own a client takes 16 MB.
  const HttpClient default_client;
  const std::size_t sixteen_mb = std::size_t{16} << 20;
  const auto largest =
      default_client.send({.url = server.url(fmt::format("/sized/{}", sixteen_mb))});
  ASSERT_TRUE(largest.has_value()) << largest.error().message();
  EXPECT_EQ(largest->body.size(), sixteen_mb);
  const std::string over = server.url(fmt::format("/streamed/{}", sixteen_mb + 1));
  const auto refused = default_client.send({.url = over});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Get \"" + over + "\": response body larger than 16 MB");
}

// What a receiver was handed: the response's status and headers (once),
// then the pieces, in the order they came.
struct Streamed {
  std::vector<std::string> events;  // "response 200", then "piece"
  std::string body;

  BodyReceiver receiver() {
    return {.on_response = [this](int status, const std::vector<HttpHeader>& headers) -> Status {
              events.push_back(fmt::format("response {}", status));
              EXPECT_FALSE(headers.empty());
              return {};
            },
            .on_piece = [this](std::string_view piece) -> Status {
              if (events.empty() || events.back() != "piece") events.push_back("piece");
              body.append(piece);
              return {};
            }};
  }
};

TEST(HttpClientTest, StreamHandsTheBodyOverAsItArrivesAfterTheStatus) {
  FakeServer server;
  const HttpClient client({.max_body_size = 300000});
  for (const std::string path : {"/streamed/250000", "/sized/250000", "/gzipped/250000"}) {
    SCOPED_TRACE(path);
    Streamed streamed;
    const auto response = client.stream({.url = server.url(path)}, streamed.receiver());
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    EXPECT_THAT(streamed.events, ::testing::ElementsAre("response 200", "piece"));
    EXPECT_EQ(streamed.body, std::string(250000, 'x'));
  }
  // An empty body still shows its status, once the exchange is over.
  Streamed empty;
  ASSERT_TRUE(client.stream({.url = server.url("/sized/0")}, empty.receiver()));
  EXPECT_THAT(empty.events, ::testing::ElementsAre("response 200"));
  Streamed missing;
  ASSERT_TRUE(client.stream({.url = server.url("/missing")}, missing.receiver()));
  EXPECT_THAT(missing.events, ::testing::ElementsAre("response 404", "piece"));
}

TEST(HttpClientTest, StreamKeepsTheLimitsAndEndsWhenTheReceiverRefuses) {
  FakeServer server;
  const HttpClient client({.max_body_size = 10000});
  for (const std::string path : {"/streamed/10001", "/sized/10001", "/gzipped/10001"}) {
    SCOPED_TRACE(path);
    Streamed streamed;
    const auto refused = client.stream({.url = server.url(path)}, streamed.receiver());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "Get \"" + server.url(path) + "\": response body larger than 10000 bytes");
    EXPECT_LE(streamed.body.size(), 10000u);
  }

  // The receiver's own refusal comes back as it is, and the next call works.
  int pieces = 0;
  const BodyReceiver refusing{.on_piece = [&](std::string_view) -> Status {
    ++pieces;
    return fail("not a feed", ErrorKind::kCancelled);
  }};
  const auto stopped = client.stream({.url = server.url("/streamed/9000")}, refusing);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "not a feed");
  EXPECT_TRUE(stopped.error().is(ErrorKind::kCancelled));
  EXPECT_EQ(pieces, 1);
  Streamed after;
  ASSERT_TRUE(client.stream({.url = server.url("/streamed/9000")}, after.receiver()));
  EXPECT_EQ(after.body.size(), 9000u);
}

TEST(HttpClientTest, AsksForTheClientsCodingsAndDecodesThem) {
  FakeServer server;
  const HttpClient client({.accept_encoding = "gzip, deflate"});
  const auto deflated = client.send({.url = server.url("/deflated/5000")});
  ASSERT_TRUE(deflated.has_value()) << deflated.error().message();
  EXPECT_EQ(deflated->body, std::string(5000, 'x'));
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].header("Accept-Encoding"), "gzip, deflate");

  const HttpClient default_client;
  ASSERT_TRUE(default_client.send({.url = server.url("/record")}));
  EXPECT_EQ(server.received().back().header("Accept-Encoding"), "gzip");
}

TEST(HttpClientTest, AStallLongerThanTheLimitFailsTheCall) {
  FakeServer server;
  const HttpClient client({.stall_timeout = 1s});
  const std::string url = server.url("/slow");
  const auto stalled = client.send({.url = url});
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().is(ErrorKind::kTimeout));
  EXPECT_THAT(stalled.error().message(), StartsWith("Get \"" + url + "\": "));
  // A call that keeps receiving is not a stall, however long it takes.
  const auto answered = client.send({.url = server.url("/large")});
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
}

TEST(HttpClientTest, ABodyPrefixEndsTheTransferAfterItsBytesWhateverTheWholeSize) {
  struct Case {
    std::string path;
    std::size_t body_size;
    bool cut;
  };
  // Between the cut calls come whole ones: an ended transfer must leave the
  // client fit for the next call.
  const Case cases[] = {
      {"/sized/500000", 1024, true},    {"/sized/10", 10, false},
      {"/streamed/500000", 1024, true}, {"/gzipped/500000", 1024, true},
      {"/sized/1024", 1024, false},     {"/sized/7", 7, false},
  };
  FakeServer server;
  const HttpClient client({.max_body_size = 10000});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = client.send({.url = server.url(c.path), .body_prefix = 1024});
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, std::string(c.body_size, 'x'));
    EXPECT_EQ(response->body_cut, c.cut);
  }
  const auto whole = client.send({.url = server.url("/sized/10000")});
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_FALSE(whole->body_cut);
}

TEST(HttpClientTest, DecompressionBombsFailOncePastOneHundredMegabytes) {
  FakeServer server;
  const HttpClient client({.max_body_size = std::size_t{8} << 30});

  // Far above the ratio, but small enough to be an ordinary answer.
  const auto small = client.send({.url = server.url(fmt::format("/zeros/{}", 50 << 20))});
  ASSERT_TRUE(small.has_value()) << small.error().message();
  EXPECT_EQ(small->body.size(), std::size_t{50} << 20);

  const std::string bomb = server.url(fmt::format("/zeros/{}", std::size_t{4} << 30));
  const auto refused = client.send({.url = bomb});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Get \"" + bomb + "\": response body decodes to over 100 times its transferred size");
}

TEST(HttpClientTest, AStopEndsAStalledCallWithinTwoSeconds) {
  FakeServer server;
  const HttpClient client;  // no time limit: only the stop ends the wait
  const std::string url = server.url("/slow");
  // The stop is raised once the server holds the request unanswered.
  const auto stop_once_held = [&server] { return !server.received().empty(); };

  const auto started = std::chrono::steady_clock::now();
  const auto stalled = client.send({.url = url, .is_stopped = stop_once_held});
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().is(ErrorKind::kCancelled));
  EXPECT_EQ(stalled.error().message(), "Get \"" + url + "\": stopped on request");
  EXPECT_LT(took, 2s);

  // A stop test that stays false leaves the call alone.
  const auto answered =
      client.send({.url = server.url("/large"), .is_stopped = [] { return false; }});
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_EQ(answered->body.size(), 100000u);
}

TEST(HttpClientTest, ManyThreadsShareOneClient) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  FakeServer server;
  const HttpClient client({.timeout = 10s});
  std::atomic<int> succeeded = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto response = client.send(
            {.method = "POST", .url = server.url("/record"), .body = fmt::format("{}-{}", t, i)});
        if (response && response->status == 201) ++succeeded;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded, kThreads * kEach);
  EXPECT_EQ(server.received().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(HttpClientTest, ExtraCaBundleIsTrustedAlongsideTheSystemStore) {
  FakeServer server(testing::FakeHttpServer::Scheme::kHttps);
  const std::string url = server.url("/record");

  const auto trusted = HttpClient({.ca_file = server.ca_file()}).send({.url = url});
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message();
  EXPECT_EQ(trusted->status, 201);

  const auto system_only = HttpClient().send({.url = url});
  ASSERT_FALSE(system_only.has_value());
  EXPECT_THAT(system_only.error().message(), HasSubstr("certificate"));

  testing::TempDir dir;
  testing::write_file(dir / "empty.pem", "not a certificate\n");
  for (const auto& bad : {dir / "absent.pem", dir / "empty.pem"}) {
    const auto refused = HttpClient({.ca_file = bad}).send({.url = url});
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message(), HasSubstr(bad.string()));
  }
}

}  // namespace
}  // namespace kestrova::common
