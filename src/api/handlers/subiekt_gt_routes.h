#pragma once
// The warehouse listing of a Subiekt GT database given by connection
// details, for setting up a Subiekt GT wholesaler. The listing itself is
// the source layer's; the program hands it in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/router.h"
#include "common/error.h"
#include "common/process_log.h"

namespace kestrova::api::handlers {

struct WarehouseItem {
  std::int64_t id = 0;
  std::string name{};
};

// The body of POST /subiekt-gt/warehouses, checked; port 0 already 1433.
struct SubiektGtWarehousesRequest {
  std::string server{};
  std::int32_t port = 0;
  std::string database{};
  std::string auth_type{};
  std::string username{};
  std::string password{};
};

// Connects and lists the database's active warehouses, in the order to show
// them; blocks for as long as the database takes. Callable from any thread.
using SubiektGtWarehouseListing =
    std::function<Result<std::vector<WarehouseItem>>(const SubiektGtWarehousesRequest&)>;

// Each listing holds a handler thread while the database answers, so
// listings beyond this many at once are answered as failed at once.
inline constexpr std::size_t kMaxConcurrentListings = 4;

// Registers POST /subiekt-gt/warehouses on the router mounted at /api. The
// log must outlive the router.
void register_subiekt_gt_routes(Router& api, SubiektGtWarehouseListing listing,
                                common::ProcessLog& log,
                                std::size_t max_concurrent = kMaxConcurrentListings);

}  // namespace kestrova::api::handlers
