#include "engine/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::engine {
namespace {

constexpr std::int32_t kId = 7;
constexpr std::int32_t kOtherId = 8;

TEST(StopSignalTest, CallSequences) {
  enum class Op { kStart, kStop, kClear, kStopOther };
  struct Case {
    std::string name;
    std::vector<Op> ops;
    bool want_stopped;
  };
  using enum Op;
  const Case cases[] = {
      {"never started", {}, false},
      {"stop without start", {kStop}, false},
      {"started, open", {kStart}, false},
      {"started then stopped", {kStart, kStop}, true},
      {"second stop changes nothing", {kStart, kStop, kStop}, true},
      {"cleared after stop", {kStart, kStop, kClear}, false},
      {"start again keeps raised latch", {kStart, kStop, kStart}, true},
      {"stop before start is lost", {kStop, kStart}, false},
      {"next run starts open", {kStart, kStop, kClear, kStart}, false},
      {"clear without entry", {kClear}, false},
      {"other id's stop", {kStart, kStopOther}, false},
  };
  for (const auto& c : cases) {
    StopSignal signal;
    signal.Start(kOtherId);
    for (Op op : c.ops) {
      switch (op) {
        case kStart:
          signal.Start(kId);
          break;
        case kStop:
          signal.Stop(kId);
          break;
        case kClear:
          signal.Clear(kId);
          break;
        case kStopOther:
          signal.Stop(kOtherId);
          break;
      }
    }
    EXPECT_EQ(signal.IsStopped(kId), c.want_stopped) << c.name;
  }
}

// Many stoppers racing on one latch while other ids come and go (which
// rehashes the map) must neither crash nor lose the raise.
TEST(StopSignalTest, RacingStopsRaiseOnce) {
  StopSignal signal;
  signal.Start(kId);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        signal.Stop(kId);
        EXPECT_TRUE(signal.IsStopped(kId));
      }
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (std::int32_t id = 100; id < 2100; ++id) {
      signal.Start(id);
      signal.Stop(id);
      signal.Clear(id);
    }
  });
  signal.Stop(kId);
  go.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(signal.IsStopped(kId));
  EXPECT_FALSE(signal.IsStopped(100));
}

}  // namespace
}  // namespace kestrova::engine
