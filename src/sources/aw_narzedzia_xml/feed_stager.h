#pragma once
// Stages a feed's products while the feed is still being read: a thread of
// its own writes them in batches as they come, all in one transaction, and
// reads back their catalogue ids. Writing and reading the feed then overlap
// instead of following each other.
//
// The one catalogue connection is held from the first batch to the commit,
// and every other task that needs the catalogue waits that long. That is
// worth it only while the feed arrives at least as fast as it is written:
// when the stager waits for products for more than half a second at once,
// or for more than half its time after the first two seconds, it rolls back
// what it wrote, gives the connection back and stops; the caller then stages
// the whole feed once it has been read. A stop request or a stalled feed
// therefore never keeps the catalogue from the rest of the program.
//
// Thread safety: add(), finish() and abandon() are for the one thread that
// reads the feed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/time_text.h"
#include "engine/standard_product.h"
#include "sources/aw_narzedzia_xml/feed_staging.h"

namespace kestrova::sources {

class FeedStager {
 public:
  static constexpr std::chrono::milliseconds kLongestWait{500};
  static constexpr std::chrono::seconds kTrial{2};

  FeedStager(catalogue::Db& db, std::int32_t wholesaler_id, const common::Timestamp& started);
  // Abandons the staging unless it was finished.
  ~FeedStager();
  FeedStager(const FeedStager&) = delete;
  FeedStager& operator=(const FeedStager&) = delete;

  // The next product the feed keeps. Waits while the stager is several
  // batches behind; does nothing once it has stopped.
  void add(const engine::StandardProduct& product);

  // The feed is complete: waits for the commit. Returns the catalogue id of
  // every product added, in order; nullopt when the stager stopped early
  // and staged nothing, an error when the catalogue refused the rows (then
  // nothing is staged either).
  Result<std::optional<std::vector<std::int32_t>>> finish();

  // The feed failed: rolls back whatever was written and waits.
  void abandon();

 private:
  // Products to write, products[0..size). A written batch comes back to be
  // filled again, its products keeping the memory of their texts, so that a
  // feed of millions of products does not allocate for each.
  struct Batch {
    std::vector<engine::StandardProduct> products;
    std::size_t size = 0;
  };

  void run();
  // The next batch for the writing thread; nullopt at the feed's end.
  // Fails when the stager should give the connection back.
  Result<std::optional<Batch>> next_batch(std::chrono::steady_clock::time_point began,
                                          std::chrono::steady_clock::duration& waited);
  void hand_over(Batch batch);
  Batch spare_batch();

  catalogue::Db& db_;
  const std::int32_t wholesaler_id_;
  const FeedRowTimes times_;
  Batch filling_;          // the reading thread's only
  bool accepting_ = true;  // the reading thread's only

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;        // guarded by mu_
  std::vector<Batch> spares_;      // guarded by mu_: written, to be filled again
  bool complete_ = false;          // guarded by mu_: no more batches come
  bool abandoned_ = false;         // guarded by mu_
  bool stopped_ = false;           // guarded by mu_: the writing thread is done
  bool gave_up_ = false;           // guarded by mu_
  std::optional<Error> error_;     // guarded by mu_; read after the join
  std::vector<std::int32_t> ids_;  // the writing thread's until the join
  std::thread thread_;
};

}  // namespace kestrova::sources
