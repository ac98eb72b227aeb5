/*
 * Runs the HTTP server in-process and checks it from the client's side of real connections.
 * Well-formed exchanges go through an httplib client, while RawConnection is used where exact
 * bytes, timing or the closing of a connection matter. The raw tests read three outcomes from
 * receive(): text that arrived, "" when the connection stayed open but silent, and nullopt when it
 * was closed. Handlers either echo the parsed request, stream pieces, or block on a Gate, which
 * lets a test act at the moment a request is known to be inside its handler.
 */
#include "api/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "api/testing/test_http_server.h"
#include "support/raw_connection.h"

namespace kestrova::api {
namespace {

using namespace std::chrono_literals;
using kestrova::testing::RawConnection;
using ::testing::HasSubstr;
using testing::TestHttpServer;

// Describes the request it got, so tests can see what the server parsed.
void echo(Request& request, Response& response) {
  response.status = 200;
  response.headers.set("Content-Type", "text/plain");
  // Tests split this body at "|" and index the parts, so the order is fixed: method, target, path,
  // query, X-Custom, body, peer. "GET /g" without query or X-Custom gives "GET|/g|/g||||" followed
  // by the peer.
  response.body = request.method + "|" + request.target + "|" + request.path + "|";
  // The closing ";" shows a parameter without a value too: "z" appears as "z=;".
  for (const auto& [key, value] : request.query) response.body += key + "=" + value + ";";
  response.body +=
      "|" + std::string(request.headers.get("x-custom")) + "|" + request.body + "|" + request.peer;
}

// Holds requests to "/block" until released.
class Gate {
 public:
  // Counts the caller before it blocks, so wait_for_waiters() can tell that the handler has really
  // been entered. Once the gate is open, later callers pass straight through.
  void wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    // Blocked handlers and the test thread sleep on the same condition variable, so waking just
    // one could pick the wrong one.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Returns once `count` callers have arrived in total. There is no time limit, so a request that
  // never reaches its handler hangs the test.
  void wait_for_waiters(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // Counts arrivals and is never lowered, not even when the gate opens. Guarded by mu_, as is
  // open_.
  int waiting_ = 0;
  bool open_ = false;
};

TEST(HttpServerTest, ParsesRequestsAndKeepsTheConnectionAlive) {
  TestHttpServer test(echo);
  auto client = test.client();
  // httplib closes after each request by default; without this the second request would come from
  // a new port.
  client->set_keep_alive(true);
  httplib::Headers headers{{"X-Custom", "yes"}};

  // One target covers the decoding rules: "%20" in the path, "+" as a space and "%41" as "A" in
  // the query, an invalid escape, and a key without "=".
  auto first = client->Post("/a%20b/c?x=1+2&y=%41&bad=%zz&z", headers, "payload", "text/plain");
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  EXPECT_EQ(first->status, 200);
  // Empty parts between two bars are kept. getline would drop an empty part at the very end, but
  // the last field is the peer, which is not empty.
  auto parts = [](const std::string& body) {
    std::vector<std::string> out;
    std::stringstream stream(body);
    for (std::string part; std::getline(stream, part, '|');) out.push_back(part);
    return out;
  };
  auto fields = parts(first->body);
  ASSERT_EQ(fields.size(), 7u) << first->body;
  EXPECT_EQ(fields[0], "POST");
  EXPECT_EQ(fields[1], "/a%20b/c?x=1+2&y=%41&bad=%zz&z");
  EXPECT_EQ(fields[2], "/a b/c");
  // The parameter with the invalid escape "%zz" is left out, while the request itself still
  // succeeds. In a path the same escape is answered 400, as a later test checks.
  EXPECT_EQ(fields[3], "x=1 2;y=A;z=;");
  EXPECT_EQ(fields[4], "yes");
  EXPECT_EQ(fields[5], "payload");
  EXPECT_THAT(fields[6], ::testing::StartsWith("127.0.0.1:"));

  // The same client port on the second request means the connection was reused.
  auto second = client->Get("/again");
  ASSERT_TRUE(second);
  EXPECT_EQ(parts(second->body)[6], fields[6]);
}

TEST(HttpServerTest, AnswersHeadWithoutABodyAndHonoursExpectContinue) {
  TestHttpServer test(echo);
  RawConnection raw(test.port());
  // Pipelined: a body sent after HEAD's headers would be read as the next answer.
  ASSERT_TRUE(raw.send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\nGET /g HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string answers;
  // "|/g|" can only come from the echoed body of the GET, so finding it means that both answers
  // have started to arrive, however the bytes were split between reads.
  while (answers.find("|/g|") == std::string::npos) {
    auto more = raw.receive(2s);
    ASSERT_TRUE(more && !more->empty()) << answers;
    answers += *more;
  }
  const std::size_t head_end = answers.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = answers.substr(0, head_end);
  EXPECT_THAT(head, ::testing::StartsWith("HTTP/1.1 200 OK"));
  // HEAD still announces the length its body would have had; a value starting with 1 to 9 rules
  // out a zero.
  EXPECT_THAT(head, ::testing::ContainsRegex("Content-Length: [1-9][0-9]*"));
  // The second status line must follow the blank line directly. Any body byte sent for HEAD would
  // stand in between.
  EXPECT_THAT(answers.substr(head_end + 4), ::testing::StartsWith("HTTP/1.1 200 OK"));

  RawConnection expecting(test.port());
  ASSERT_TRUE(expecting.send(
      "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  // The exact match shows that the interim answer comes alone, while the four body bytes are still
  // unsent.
  EXPECT_EQ(expecting.receive(2s), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(expecting.send("body"));
  auto answer = expecting.receive(2s);
  ASSERT_TRUE(answer);
  // The three bars before "body" enclose an empty query and an empty X-Custom.
  EXPECT_THAT(*answer, HasSubstr("POST|/e|/e|||body|"));
}

// A body handed out in the given pieces.
BodyStream pieces(std::vector<std::string> parts) {
  // The position lives behind a shared pointer, so copies of the returned function continue from
  // the same piece. `parts` must not be empty, and the function must not be called again after it
  // returned false.
  auto next = std::make_shared<std::size_t>(0);
  return [parts = std::move(parts), next](std::string& out) -> Result<bool> {
    out += parts[*next];
    // False comes together with the last piece, not on an extra call: four parts give true, true,
    // true, false.
    return ++*next < parts.size();
  };
}

TEST(HttpServerTest, StreamsABodyAsChunksAndKeepsTheConnection) {
  TestHttpServer test([](Request& request, Response& response) {
    response.status = request.path == "/none" ? 204 : 200;
    response.headers.set("Content-Type", "text/csv");
    // A handler's own framing never reaches the wire.
    response.headers.set("Content-Length", "3");
    // An empty piece in the middle must not pass for the last chunk.
    response.stream = pieces({"Hello", "", std::string(20, 'x'), "!"});
  });
  RawConnection raw(test.port());
  // Sends one request and reads until the answer ends with `ending`. A closed connection or two
  // silent seconds stop it early, and the partial text is returned for the caller's checks to
  // reject.
  auto answer_to = [&](std::string_view request, std::string_view ending) {
    EXPECT_TRUE(raw.send(request));
    std::string answer;
    while (!answer.ends_with(ending)) {
      auto more = raw.receive(2s);
      if (!more || more->empty()) break;
      answer += *more;
    }
    return answer;
  };

  const std::string streamed = answer_to("GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "0\r\n\r\n");
  EXPECT_THAT(streamed, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(streamed, HasSubstr("\r\nTransfer-Encoding: chunked\r\n"));
  EXPECT_THAT(streamed, ::testing::Not(HasSubstr("Content-Length")));
  // Chunk sizes are hexadecimal, so the 20 x's are announced as 14. The empty piece leaves no
  // trace, since a chunk of size 0 would end the body.
  EXPECT_THAT(streamed, ::testing::EndsWith("\r\n\r\n5\r\nHello\r\n14\r\n" + std::string(20, 'x') +
                                            "\r\n1\r\n!\r\n0\r\n\r\n"));

  // The same connection goes on: HEAD gets the header alone, a status
  // without a body gets none.
  const std::string head = answer_to("HEAD /a HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n");
  EXPECT_THAT(head, HasSubstr("Transfer-Encoding: chunked"));
  const std::string none = answer_to("GET /none HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n");
  EXPECT_THAT(none, ::testing::StartsWith("HTTP/1.1 204"));
  // Comparing with "" checks two things: no stray chunk was sent, and the connection is still
  // open, as a closed one would give nullopt.
  EXPECT_EQ(raw.receive(200ms), "") << "nothing follows the header of HEAD or 204";

  auto client = test.client();
  // The same stream read by a real HTTP client, which removes the chunk framing and joins the
  // pieces.
  auto parsed = client->Get("/b");
  ASSERT_TRUE(parsed) << httplib::to_string(parsed.error());
  EXPECT_EQ(parsed->body, "Hello" + std::string(20, 'x') + "!");
}

TEST(HttpServerTest, EachPieceOfAStreamedBodyReachesTheClientBeforeTheNextIsProduced) {
  // Each piece is produced only once the client has the one before, so a
  // server that gathered the body before sending it would stall here.
  constexpr int kPieces = 64;
  // 64 pieces of 64 KiB make a body of 4 MiB.
  constexpr std::size_t kPieceSize = 64 * 1024;
  struct Shared {
    std::mutex mu;
    std::condition_variable received_more;
    std::size_t received = 0;  // guarded by mu
  };
  auto shared = std::make_shared<Shared>();
  TestHttpServer test([shared](Request&, Response& response) {
    auto produced = std::make_shared<int>(0);
    response.stream = [shared, produced](std::string& out) -> Result<bool> {
      std::unique_lock lock(shared->mu);
      // Before piece n the client must hold n * 65536 bytes. Piece 0 needs none and starts at
      // once; piece 2 waits for 131072.
      const std::size_t before = static_cast<std::size_t>(*produced) * kPieceSize;
      // The limit turns a stall into a stream error, so a server that gathers the body fails the
      // test instead of hanging it.
      if (!shared->received_more.wait_for(lock, 5s, [&] { return shared->received >= before; })) {
        return fail("the client never got piece " + std::to_string(*produced));
      }
      // Each piece is filled with one letter, going round after 26: piece 0 is all 'a', piece 25
      // 'z' and piece 26 'a' again.
      out.assign(kPieceSize, static_cast<char>('a' + *produced % 26));
      return ++*produced < kPieces;
    };
  });

  std::string body;
  auto answer = test.client()->Get("/large", [&](const char* data, std::size_t size) {
    body.append(data, size);
    // The count changes under the mutex the producer's wait uses, so a wake-up cannot slip in
    // between its check and its sleep.
    std::lock_guard lock(shared->mu);
    shared->received = body.size();
    shared->received_more.notify_all();
    // Returning false here would make httplib cancel the download.
    return true;
  });
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  ASSERT_EQ(body.size(), kPieces * kPieceSize);
  for (int i = 0; i < kPieces; ++i) {
    // Checking the first and last byte of each piece finds lost, shifted or reordered data without
    // comparing all 4 MiB.
    ASSERT_EQ(body[i * kPieceSize], 'a' + i % 26) << i;
    ASSERT_EQ(body[(i + 1) * kPieceSize - 1], 'a' + i % 26) << i;
  }
}

// A stream can fail by returning an error or by throwing. Both must be reported on stderr and end
// the connection without the closing zero chunk, which is the client's only sign that a chunked
// body is incomplete.
TEST(HttpServerTest, AStreamThatFailsCutsTheConnectionBeforeTheLastChunk) {
  const struct {
    std::string name;
    std::function<Result<bool>()> third_piece;
    std::string reported;
  } cases[] = {
      {"error", [] { return Result<bool>(fail("catalogue gone")); }, "catalogue gone"},
      {"exception", []() -> Result<bool> { throw std::runtime_error("reader threw"); },
       "reader threw"},
  };
  for (const auto& c : cases) {
    TestHttpServer test([third_piece = c.third_piece](Request&, Response& response) {
      // The counter is created per request, so the raw request and the httplib one below each get
      // two good pieces before the failure.
      auto calls = std::make_shared<int>(0);
      response.stream = [third_piece, calls](std::string& out) -> Result<bool> {
        if (++*calls == 3) return third_piece();
        out += "row\n";
        return true;
      };
    });
    ::testing::internal::CaptureStderr();
    RawConnection raw(test.port());
    ASSERT_TRUE(raw.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) << c.name;
    const std::string answer = raw.receive_all(2s);
    EXPECT_FALSE(test.client()->Get("/")) << c.name << ": a cut body passed for a whole one";
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.reported)) << c.name;
    // The two good rows, 4 bytes each, still arrive whole. Ending there proves that no "0" chunk
    // followed.
    EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\n4\r\nrow\n\r\n4\r\nrow\n\r\n")) << c.name;
  }
}

TEST(HttpServerTest, AnswersMalformedAndOversizedRequestsAndCloses) {
  auto options = TestHttpServer::short_limits();
  options.max_body_bytes = 1024;
  TestHttpServer test(echo, options);
  auto client = test.client();

  // The limit is inclusive: exactly 1024 bytes pass, and 1025 are refused below.
  auto at_limit = client->Post("/", std::string(1024, 'x'), "text/plain");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 200);
  // Large enough that the client is still sending when the answer comes.
  for (std::size_t size : {std::size_t{1025}, std::size_t{200 * 1024}}) {
    auto over_limit = client->Post("/", std::string(size, 'x'), "text/plain");
    ASSERT_TRUE(over_limit) << size << ": " << httplib::to_string(over_limit.error());
    EXPECT_EQ(over_limit->status, 413);
  }

  struct Case {
    std::string request;
    std::string status_line;
  };
  // The chunk size 500 is hexadecimal, so that body holds 1280 bytes, more than the 1024 allowed.
  const Case cases[] = {
      // Chunked bodies have no length up front; the limit cuts them mid-way.
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n500\r\n" +
           std::string(0x500, 'y') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    RawConnection raw(test.port());
    ASSERT_TRUE(raw.send(c.request));
    auto answer = raw.receive(2s);
    ASSERT_TRUE(answer) << c.request;
    EXPECT_THAT(*answer, ::testing::StartsWith(c.status_line)) << c.request;
    // Closing matters because the rest of a refused request could otherwise be read as the start
    // of a new one.
    EXPECT_EQ(raw.receive(2s), std::nullopt) << "connection left open after: " << c.request;
  }
}

TEST(HttpServerTest, AFieldTooLargeToStoreIsAnswered431AndTheServerGoesOn) {
  TestHttpServer test(echo);
  // Beast keeps a field's name or value in at most 65,533 bytes and used to
  // throw past that, from inside the read.
  constexpr std::size_t kLongest = 65533;
  struct Case {
    std::string field;
    std::string status_line;
  };
  // The cases sit on both sides of the boundary: 65,533 bytes are accepted and 65,534 refused, for
  // names and values separately. The "X-Long: " prefix does not count towards the value.
  const Case cases[] = {
      {std::string(kLongest + 1, 'n') + ": v", "HTTP/1.1 431"},
      {"X-Long: " + std::string(kLongest + 1, 'v'), "HTTP/1.1 431"},
      {"X-Long: " + std::string(200 * 1024, 'v'), "HTTP/1.1 431"},
      {std::string(kLongest, 'n') + ": v", "HTTP/1.1 200"},
      {"X-Long: " + std::string(kLongest, 'v'), "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    // Keeps failure messages short; the field itself may be 200 KiB long.
    const std::string label = c.field.substr(0, 10) + "... of " + std::to_string(c.field.size());
    RawConnection raw(test.port());
    ASSERT_TRUE(
        raw.send("GET / HTTP/1.1\r\nHost: x\r\n" + c.field + "\r\nConnection: close\r\n\r\n"))
        << label;
    EXPECT_THAT(raw.receive_all(2s), ::testing::StartsWith(c.status_line)) << label;
  }
  auto after = test.client()->Get("/after");
  ASSERT_TRUE(after) << httplib::to_string(after.error());
  EXPECT_EQ(after->status, 200);
}

TEST(HttpServerTest, AnAnswerThatCannotBeWrittenBecomesABare500) {
  HttpServerOptions options = TestHttpServer::short_limits();
  // Sends "/inline" through the I/O thread and leaves "/pooled" to a worker, so both ways of
  // writing an answer meet the failure.
  options.never_blocks = [](const Request& request) { return request.path == "/inline"; };
  TestHttpServer test(
      [](Request& request, Response& response) {
        response.status = 200;
        // 70000 bytes exceed the 65,533 a field can hold, so the handler succeeds and the fault
        // only shows when its answer is turned into a message.
        if (request.path != "/fine") response.headers.set("X-Huge", std::string(70000, 'h'));
        response.body = "body";
      },
      options);
  ::testing::internal::CaptureStderr();
  // On a worker and on the I/O thread.
  for (const char* path : {"/pooled", "/inline"}) {
    auto answer = test.client()->Get(path);
    ASSERT_TRUE(answer) << path << ": " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 500) << path;
    // Nothing of the handler's answer may survive: neither its body nor the header that could not
    // be stored.
    EXPECT_EQ(answer->body, "") << path;
    EXPECT_FALSE(answer->has_header("X-Huge")) << path;
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("field value too large"));
  auto fine = test.client()->Get("/fine");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

TEST(HttpServerTest, AnExceptionOnAnIoThreadDropsOnlyItsConnection) {
  HttpServerOptions options = TestHttpServer::short_limits();
  options.io_threads = 1;  // the one thread must survive
  // The predicate is called on the I/O thread, before a worker is involved, so throwing here
  // raises the exception on that thread.
  options.never_blocks = [](const Request& request) -> bool {
    if (request.path == "/explode") throw std::runtime_error("predicate failed");
    return false;
  };
  TestHttpServer test(echo, options);
  // Connected and served before the fault, so its second request shows that existing connections
  // outlive it.
  RawConnection bystander(test.port());
  ASSERT_TRUE(bystander.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(bystander.receive(2s));

  ::testing::internal::CaptureStderr();
  RawConnection victim(test.port());
  ASSERT_TRUE(victim.send("GET /explode HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The connection is closed without any answer, unlike a throwing handler, which gets a 500.
  EXPECT_EQ(victim.receive(2s), std::nullopt);

  // The kept-alive connection of another client is still served, by the
  // same thread, which reported the fault before going on.
  ASSERT_TRUE(bystander.send("GET /second HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto second = bystander.receive(2s);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("predicate failed"));
  ASSERT_TRUE(second);
  EXPECT_THAT(*second, HasSubstr("GET|/second|"));
}

TEST(HttpServerTest, CutsOffAClientThatTricklesItsRequestWhileOthersAreServed) {
  auto options = TestHttpServer::short_limits();
  options.read_timeout = 300ms;
  TestHttpServer test(echo, options);

  // The request is 114 bytes long. At one byte per 20 ms it would take over two seconds, far
  // beyond the 300 ms limit, although no single gap between bytes comes near it. A limit that
  // restarted with each byte would never fire.
  const std::string request =
      "GET /slowly HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(60, 'p') + "\r\n\r\n";
  RawConnection trickle(test.port());
  ASSERT_TRUE(trickle.connected());
  std::size_t sent = 0;
  std::optional<std::string> answer = "";
  for (; sent < request.size(); ++sent) {
    if (!trickle.send(request.substr(sent, 1))) break;
    answer = trickle.receive(20ms);
    // Stops when the connection was closed (nullopt) or when the server sent something, which the
    // last check then reports.
    if (!answer || !answer->empty()) break;
    // After the fourth byte, with the slow request still open, another client must get a full
    // answer.
    if (sent == 3) {
      auto other = test.client()->Get("/other");
      ASSERT_TRUE(other);
      EXPECT_EQ(other->status, 200);
    }
  }
  EXPECT_LT(sent, request.size()) << "the whole request went through";
  EXPECT_EQ(answer, std::nullopt) << "answered instead of cut off: " << answer.value_or("");
}

TEST(HttpServerTest, ClosesAKeptAliveConnectionAfterTheIdleLimit) {
  auto options = TestHttpServer::short_limits();
  options.idle_timeout = 200ms;
  TestHttpServer test(echo, options);
  RawConnection raw(test.port());
  ASSERT_TRUE(raw.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto answer = raw.receive(2s);
  ASSERT_TRUE(answer);
  EXPECT_THAT(*answer, ::testing::StartsWith("HTTP/1.1 200"));
  // Waiting 3 s for a 200 ms limit leaves room for a slow machine. Only nullopt counts; "" would
  // mean that the connection is still open.
  EXPECT_EQ(raw.receive(3s), std::nullopt);
}

TEST(HttpServerTest, ABlockedHandlerDoesNotHoldUpOtherRequests) {
  Gate gate;
  TestHttpServer test([&](Request& request, Response& response) {
    if (request.path == "/block") gate.wait();
    response.status = 200;
  });
  // More blocked requests than I/O threads.
  std::vector<std::future<httplib::Result>> blocked;
  for (int i = 0; i < 3; ++i) {
    blocked.push_back(std::async(std::launch::async, [&] { return test.client()->Get("/block"); }));
  }
  // Makes sure all three requests are inside their handlers before the fast one is sent; otherwise
  // it might simply overtake them.
  gate.wait_for_waiters(3);
  auto fast = test.client()->Get("/fast");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->status, 200);
  // Must come before the futures are read, since the blocked handlers cannot answer until the gate
  // opens.
  gate.open();
  for (auto& request : blocked) EXPECT_TRUE(request.get());
}

TEST(HttpServerTest, RequestsThatNeverBlockAreAnsweredWhileEveryWorkerIsBusy) {
  Gate gate;
  HttpServerOptions options = TestHttpServer::short_limits();
  // With a single worker, one blocked request is enough to occupy the whole pool.
  options.handler_threads = 1;
  options.never_blocks = [](const Request& request) { return request.path == "/health"; };
  TestHttpServer test(
      [&](Request& request, Response& response) {
        if (request.path == "/block") gate.wait();
        response.status = 200;
      },
      options);
  auto blocked = std::async(std::launch::async, [&] { return test.client()->Get("/block"); });
  gate.wait_for_waiters(1);
  // No worker is free at this point, so an answer can only come from the I/O thread.
  auto health = test.client()->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  gate.open();
  EXPECT_TRUE(blocked.get());
}

TEST(HttpServerTest, ShutdownLetsARequestInFlightFinishWithinTheGrace) {
  Gate gate;
  TestHttpServer test([&](Request& request, Response& response) {
    if (request.path == "/slow") gate.wait();
    response.status = 200;
    response.body = "finished";
  });
  // An idle kept-alive connection must not hold the shutdown up.
  RawConnection idle(test.port());
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.receive(2s));

  auto in_flight = std::async(std::launch::async, [&] { return test.client()->Get("/slow"); });
  // The request has to be in its handler before the shutdown begins, or it could be refused as a
  // new one.
  gate.wait_for_waiters(1);
  // shutdown() blocks this thread until the request is done, so the gate has to be opened from
  // another one.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);  // into the shutdown's wait
    gate.open();
  });

  EXPECT_TRUE(test.server().shutdown(5s));
  opener.join();
  auto answer = in_flight.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "finished");
  // The idle connection was closed by the server, while the request in flight got its full answer.
  EXPECT_EQ(idle.receive(1s), std::nullopt);
  EXPECT_TRUE(test.join());
  EXPECT_FALSE(test.client()->Get("/")) << "still accepting after shutdown";
}

TEST(HttpServerTest, ShutdownCutsOffARequestThatOutlastsTheGrace) {
  Gate gate;
  TestHttpServer test([&](Request&, Response& response) {
    gate.wait();
    response.status = 200;
  });
  auto in_flight = std::async(std::launch::async, [&] { return test.client()->Get("/"); });
  gate.wait_for_waiters(1);

  // The gate stays shut, so the handler is certain to outlast the 100 ms and the shutdown has to
  // report a timeout.
  auto shut = test.server().shutdown(100ms);
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error().kind(), ErrorKind::kTimeout);
  EXPECT_FALSE(in_flight.get()) << "the client got an answer from a cut-off request";
  EXPECT_TRUE(test.join()) << "serve() reports a shutdown as its normal end";
  // Opened only after the checks, so the handler was blocked during all of them; now it can
  // return.
  gate.open();
}

TEST(HttpServerTest, ListenReportsAnOccupiedPortAndPortZeroChoosesOne) {
  TestHttpServer first(echo);
  EXPECT_NE(first.port(), 0);

  HttpServerOptions options;
  options.host = "127.0.0.1";
  // The port `first` is still listening on, so binding it again must fail.
  options.port = first.port();
  HttpServer second(options, echo);
  auto listened = second.listen();
  ASSERT_FALSE(listened);
  EXPECT_THAT(listened.error().message(), HasSubstr("127.0.0.1:" + std::to_string(first.port())));
  // The first letter is left out so that both "Address" and "address" match.
  EXPECT_THAT(listened.error().message(), HasSubstr("ddress already in use"));
  // serve() listens itself and ends with the same failure.
  EXPECT_FALSE(second.serve());
}

TEST(HttpServerTest, AHandlerThatThrowsGetsA500AndTheServerGoesOn) {
  TestHttpServer test([](Request& request, Response& response) {
    if (request.path == "/throw") throw std::runtime_error("boom");
    response.status = 204;
  });
  ::testing::internal::CaptureStderr();
  auto failed = test.client()->Get("/throw");
  // Read before the assertions, because this call also ends the capture and a failed ASSERT leaves
  // the test at once.
  std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_THAT(reported, HasSubstr("boom"));
  // A normal answer afterwards shows that the exception did not take the worker pool down.
  auto next = test.client()->Get("/");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 204);
}

}  // namespace
}  // namespace kestrova::api
