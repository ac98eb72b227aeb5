/*
 * Checks the latch life cycle twice, first as short call sequences on one thread and then under
 * contention. The sequences compare only the final state of kId, with kOtherId as a neighbour. The
 * race releases its threads together and relies on a raised latch staying raised while other
 * entries are added and removed.
 */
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
    // The neighbour is registered from the outset, so kStopOther raises a real latch and its row
    // shows that latches are separate, not merely that an unknown id is ignored.
    signal.start(kOtherId);
    for (Op op : c.ops) {
      switch (op) {
        case kStart:
          signal.start(kId);
          break;
        case kStop:
          signal.stop(kId);
          break;
        case kClear:
          signal.clear(kId);
          break;
        case kStopOther:
          signal.stop(kOtherId);
          break;
      }
    }
    EXPECT_EQ(signal.is_stopped(kId), c.want_stopped) << c.name;
  }
}

// Many stoppers racing on one latch while other ids come and go (which
// rehashes the map) must neither crash nor lose the raise.
TEST(StopSignalTest, RacingStopsRaiseOnce) {
  StopSignal signal;
  signal.start(kId);
  // Holds the threads back until all of them exist, so their loops overlap instead of running one
  // after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        signal.stop(kId);
        EXPECT_TRUE(signal.is_stopped(kId));
      }
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (std::int32_t id = 100; id < 2100; ++id) {
      signal.start(id);
      signal.stop(id);
      signal.clear(id);
    }
  });
  // Raised before the gate opens, so each stop in the racing loops repeats an earlier one and no
  // is_stopped check there may see false.
  signal.stop(kId);
  go.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(signal.is_stopped(kId));
  // Id 100 was stopped before it was cleared, so false here shows that clear removed the raised
  // latch.
  EXPECT_FALSE(signal.is_stopped(100));
}

}  // namespace
}  // namespace kestrova::engine
