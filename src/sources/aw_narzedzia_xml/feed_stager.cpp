/*
 * Stages products on a second thread while the caller is still reading the feed. add() fills a
 * batch on the caller's thread, hand_over() queues it, and run() writes the queued batches in one
 * transaction, returning used ones as spares. The mutex guards the queue, the spares and the flags
 * that cross threads, and one condition variable serves both sides. finish() or abandon() ends the
 * work and joins the thread, after which the results are read without the lock.
 */
#include "sources/aw_narzedzia_xml/feed_stager.h"

#include <new>
#include <span>
#include <utility>

namespace kestrova::sources {
namespace {

using Clock = std::chrono::steady_clock;

// Rows written between two looks at the queue, and batches that may wait.
constexpr std::size_t kBatchSize = 500;
// When 4 batches, or 2000 rows, are waiting, the caller blocks in hand_over().
constexpr std::size_t kMaxWaiting = 4;

// Ends the transaction, but run() does not keep it as an error: finish() reports giving up as an
// empty optional.
constexpr std::string_view kGaveUp = "the feed arrives slower than it is staged";

// The fields staging writes; the rest (attributes, whose copy always
// allocates) are left as they are.
void copy_staged_fields(const engine::StandardProduct& from, engine::StandardProduct& to) {
  // Assigning over an old product lets its strings reuse their buffers, which is the point of the
  // spare batches.
  to.wholesaler_product_id = from.wholesaler_product_id;
  to.sku = from.sku;
  to.name = from.name;
  to.description = from.description;
  to.manufacturer = from.manufacturer;
  to.ean = from.ean;
  to.image_urls = from.image_urls;
  to.price = from.price;
  to.stock = from.stock;
  to.weight = from.weight;
  to.width = from.width;
  to.height = from.height;
  to.depth = from.depth;
}
constexpr std::string_view kAbandoned = "the feed failed";

}  // namespace

// The thread starts before the constructor's body, so the members run() uses must be declared
// ahead of thread_. run() does not touch filling_.
FeedStager::FeedStager(catalogue::Db& db, std::int32_t wholesaler_id,
                       const common::Timestamp& started)
    : db_(db),
      wholesaler_id_(wholesaler_id),
      times_(FeedRowTimes::of(started)),
      thread_([this] { run(); }) {
  filling_.products.reserve(kBatchSize);
}

FeedStager::~FeedStager() {
  // Destroying a std::thread that is still joinable ends the program.
  if (thread_.joinable()) abandon();
}

void FeedStager::add(const engine::StandardProduct& product) {
  if (!accepting_) return;
  // size counts the rows in use; a spare batch comes back with size 0 but keeps its old products,
  // which are overwritten first.
  if (filling_.size == filling_.products.size()) filling_.products.emplace_back();
  copy_staged_fields(product, filling_.products[filling_.size++]);
  if (filling_.size < kBatchSize) return;
  hand_over(std::exchange(filling_, Batch()));
  filling_ = spare_batch();
}

FeedStager::Batch FeedStager::spare_batch() {
  std::lock_guard lock(mu_);
  if (spares_.empty()) {
    Batch batch;
    batch.products.reserve(kBatchSize);
    return batch;
  }
  Batch batch = std::move(spares_.back());
  spares_.pop_back();
  return batch;
}

void FeedStager::hand_over(Batch batch) {
  std::unique_lock lock(mu_);
  // Also wakes when the writer has ended, or the caller would wait for room for ever.
  changed_.wait(lock, [this] { return queue_.size() < kMaxWaiting || stopped_ || gave_up_; });
  if (stopped_ || gave_up_) {
    accepting_ = false;
    return;
  }
  queue_.push_back(std::move(batch));
  changed_.notify_all();
}

Result<std::optional<std::vector<std::int32_t>>> FeedStager::finish() {
  // The last partial batch must be queued before complete_ is set, because the writer stops at an
  // empty queue once it sees the flag.
  if (accepting_ && filling_.size > 0) hand_over(std::exchange(filling_, Batch()));
  {
    std::lock_guard lock(mu_);
    complete_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // The batches' memory goes back before the products are unpacked.
  filling_ = Batch();
  spares_ = std::vector<Batch>();
  queue_.clear();
  if (error_) return fail(*error_);
  if (gave_up_) return std::optional<std::vector<std::int32_t>>();
  return std::optional(std::move(ids_));
}

void FeedStager::abandon() {
  {
    std::lock_guard lock(mu_);
    abandoned_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Result<std::optional<FeedStager::Batch>> FeedStager::next_batch(Clock::time_point began,
                                                                Clock::duration& waited) {
  std::unique_lock lock(mu_);
  for (;;) {
    // Checked before the queue, so that batches still waiting are not written after abandon().
    if (abandoned_) return fail(std::string(kAbandoned));
    if (!queue_.empty()) {
      Batch batch = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
      return std::optional(std::move(batch));
    }
    // Checked after the queue, so that everything handed over is written first.
    if (complete_) return std::optional<Batch>();
    const auto from = Clock::now();
    const bool arrived = changed_.wait_for(
        lock, kLongestWait, [this] { return abandoned_ || complete_ || !queue_.empty(); });
    const auto now = Clock::now();
    waited += now - from;
    const auto held = now - began;
    // Gives up after one wait of kLongestWait, or once kTrial has passed and more than half the
    // time went on waiting: 6 of 10 seconds is too much, 5 of 10 is not.
    if (!arrived || (held > kTrial && waited * 2 > held)) {
      gave_up_ = true;
      changed_.notify_all();
      return fail(std::string(kGaveUp));
    }
  }
}

void FeedStager::run() {
  try {
    // The connection is taken only once there is something to write.
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [this] { return abandoned_ || complete_ || !queue_.empty(); });
      // An empty queue here means the feed ended without a row, so no transaction is opened.
      if (abandoned_ || queue_.empty()) {
        stopped_ = true;
        changed_.notify_all();
        return;
      }
    }
    const auto began = Clock::now();
    Clock::duration waited{};
    auto written = db_.transaction(
        [&](catalogue::Conn& conn) -> Status {
          for (;;) {
            auto batch = next_batch(began, waited);
            if (!batch) return fail(batch.error());
            if (!*batch) return {};
            // Only the first size products belong to this batch; a reused one may hold older ones
            // behind them.
            const std::span<const engine::StandardProduct> products((*batch)->products.data(),
                                                                    (*batch)->size);
            if (auto staged = stage_feed_rows(conn, wholesaler_id_, times_, products, &ids_);
                !staged) {
              return staged;
            }
            (*batch)->size = 0;
            std::lock_guard lock(mu_);
            spares_.push_back(std::move(**batch));
          }
        },
        catalogue::Durability::kProcessCrash);
    std::lock_guard lock(mu_);
    // Giving up and abandoning also fail the transaction, but are not errors of their own.
    if (!written && !gave_up_ && !abandoned_) error_ = written.error();
    stopped_ = true;
  } catch (const std::bad_alloc&) {
    // An exception that left the thread's function would end the program, so finish() gets it as
    // an error.
    std::lock_guard lock(mu_);
    error_ = Error("not enough memory to stage the feed");
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace kestrova::sources
