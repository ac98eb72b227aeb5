#pragma once
// What a shop sync would do, worked out by a shop adapter from the shop's
// read requests alone (a preview): how many products fall in each kind of
// change, which write requests a real run would send, and the first planned
// changes with their old and new values. A recorded preview also hands
// every planned change, not only the first ones, to its run's report.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

class RunChangeSink;

struct PlannedChange {
  enum class Kind { kCreate, kUpdate, kZero };
  Kind kind = Kind::kUpdate;
  std::int32_t product_id = 0;  // the catalogue's id
  std::string sku{};
  std::string name{};
  std::string ean{};
  std::string shop_product_id{};      // empty for a product to create
  std::optional<double> old_price{};  // absent when the shop's value is unknown
  std::optional<double> new_price{};
  std::optional<std::int64_t> old_stock{};
  std::optional<std::int64_t> new_stock{};
};

// "create", "update" or "zero".
const char* kind_text(PlannedChange::Kind kind);

struct SyncPlan {
  static constexpr std::size_t kShownChanges = 100;

  int to_create = 0;
  int price_changes = 0;  // price only
  int stock_changes = 0;  // stock only
  int price_and_stock_changes = 0;
  int to_zero = 0;
  // Shop products whose catalogue product left the offer; more than to_zero
  // when the zeroing limit holds them back.
  int missing = 0;
  bool zeroing_held_back = false;
  int excluded = 0;   // new products the run leaves alone on purpose
  int unchanged = 0;  // products the run sends nothing for
  // Write requests by "METHOD path", ids in paths written as {id}.
  std::map<std::string, std::int64_t> write_requests;
  std::vector<PlannedChange> changes;  // the first kShownChanges, in run order
  std::int64_t requests = 0;           // sent to the shop while planning (reads)
  // Where every planned change is reported as well (a recorded preview);
  // borrowed for the planning only.
  RunChangeSink* recorder = nullptr;

  void add_writes(const std::string& request, std::int64_t count = 1);
  std::int64_t write_request_total() const;
  // Keeps the change when fewer than kShownChanges are kept; a create or
  // zero change is also reported to the recorder.
  void add_change(PlannedChange change);
  // Counts an update by what changed; unchanged when nothing did.
  void count_update(bool price_changed, bool stock_changed);
  // count_update and add_change of an update; the recorder is told of it
  // when something changed.
  void add_update(PlannedChange change, bool price_changed, bool stock_changed);
};

}  // namespace kestrova::engine
