#include "common/process_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "common/time_text.h"

namespace kestrova::common {
namespace {

// Appends a line one character at a time with no lock of its own, so two
// writers let in together would interleave their characters.
class CharByCharSink : public LogSink {
 public:
  void write_line(std::string_view line) override {
    for (char c : line) {
      text_.push_back(c);
      if (c == ' ') std::this_thread::yield();
    }
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

TEST(ProcessLogTest, LineIsLocalTimePrefixSpaceMessageNewline) {
  auto sink = std::make_shared<CharByCharSink>();
  ProcessLog log({sink});
  const auto before = std::chrono::system_clock::now();
  log.write("Starting server on 0.0.0.0:8765");
  const auto after = std::chrono::system_clock::now();

  const std::string& line = sink->text();
  ASSERT_TRUE(std::regex_match(
      line,
      std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Starting server on 0\.0\.0\.0:8765\n)")))
      << line;
  const std::string prefix = line.substr(0, 19);
  EXPECT_THAT(prefix, testing::AnyOf(format_log_time(before), format_log_time(after)));
}

TEST(ProcessLogTest, EverySinkGetsMessagesWithOneNewline) {
  auto first = std::make_shared<MemorySink>();
  auto added = std::make_shared<MemorySink>();
  ProcessLog log({first});
  log.write("before");
  log.add_sink(added);
  log.writef("Failed to connect to database: {}", "disk I/O error");
  log.write("already ended\n");
  log.write("");

  EXPECT_THAT(first->messages(),
              testing::ElementsAre("before", "Failed to connect to database: disk I/O error",
                                   "already ended", ""));
  EXPECT_THAT(
      added->messages(),
      testing::ElementsAre("Failed to connect to database: disk I/O error", "already ended", ""));
}

TEST(ProcessLogTest, OutsideTextCannotForgeALine) {
  auto sink = std::make_shared<CharByCharSink>();
  ProcessLog log({sink});
  // A feed excerpt that tries to append a line of its own, then a terminal
  // escape and the other control characters.
  log.writef("failed to parse XML: {}",
             "x\n2026/01/01 00:00:00 ✓ Migrations completed successfully");
  log.writef("name: {}", std::string("a\r\tb\x1b[2Jc\x7f\0d", 12));
  log.write("kept: C:\\logs\\k.log żółć ✓\n");

  std::vector<std::string> lines;
  std::istringstream text(sink->text());
  for (std::string line; std::getline(text, line);) lines.push_back(line.substr(20));
  EXPECT_THAT(
      lines, testing::ElementsAre(
                 "failed to parse XML: x\\n2026/01/01 00:00:00 ✓ Migrations completed successfully",
                 "name: a\\r\\tb\\x1b[2Jc\\x7f\\x00d", "kept: C:\\logs\\k.log żółć ✓"));
}

TEST(ProcessLogTest, LinesFromManyThreadsAreNeverTorn) {
  constexpr int kThreads = 6;
  constexpr int kLinesEach = 200;
  auto sink = std::make_shared<CharByCharSink>();
  ProcessLog log({sink});
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < kLinesEach; ++i) log.writef("writer {} line {} end", t, i);
      });
    }
  }

  const std::regex whole_line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} writer (\d) line (\d+) end)");
  std::vector<int> next_line(kThreads, 0);
  std::istringstream lines(sink->text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole_line)) << line;
    const int writer = std::stoi(m[1]);
    // Each writer's lines arrive whole and in its own order.
    EXPECT_EQ(std::stoi(m[2]), next_line[writer]++);
  }
  EXPECT_EQ(count, kThreads * kLinesEach);
}

}  // namespace
}  // namespace kestrova::common
