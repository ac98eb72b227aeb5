#include "api/handlers/stats_routes.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/json_response.h"
#include "catalogue/dashboard_figures.h"
#include "catalogue/record_ops.h"
#include "common/json_writer.h"
#include "common/process_log.h"

namespace kestrova::api::handlers {

namespace {

struct PriceRange {
  std::int64_t min;  // included
  std::int64_t max;  // excluded
};
constexpr std::array<PriceRange, 5> kPriceRanges = {
    {{0, 100}, {100, 500}, {500, 1000}, {1000, 5000}, {5000, 999999}}};

struct Stats {
  std::int64_t integrations = 0;
  std::int64_t platforms = 0;
  std::int64_t wholesalers = 0;
  std::int64_t recent_errors = 0;
  std::int64_t mappings = 0;
  std::int64_t available = 0;
  std::array<std::int64_t, kPriceRanges.size()> in_range{};
};

// A stored price text as a number; text that does not read whole as a
// decimal number counts as 0.
double price_value(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return 0;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// A failed read counts as no rows and is written to the process log.
std::int64_t logged_count(Result<std::int64_t> counted, std::string_view what,
                          common::ProcessLog& log) {
  if (counted) return *counted;
  log.writef("Stats: Failed to count {}: {}", what, counted.error().message());
  return 0;
}

void count_mappings(catalogue::Conn& conn, Stats& stats, common::ProcessLog& log) {
  auto read = catalogue::for_each_live_mapping(
      conn, [&](const std::optional<std::string>& price, std::optional<std::int64_t> quantity) {
        ++stats.mappings;
        if (quantity && *quantity > 0) ++stats.available;
        if (!price) return;
        const double value = price_value(*price);
        for (std::size_t i = 0; i < kPriceRanges.size(); ++i) {
          if (value >= kPriceRanges[i].min && value < kPriceRanges[i].max) {
            ++stats.in_range[i];
            break;
          }
        }
      });
  if (!read) log.writef("Stats: Failed to count integration products: {}", read.error().message());
}

// Failed reads count as no rows, so the dashboard always gets its figures;
// each failure is written to the process log.
Stats read_stats(catalogue::Db& db, common::ProcessLog& log) {
  Stats stats;
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24);
  auto read = db.run([&](catalogue::Conn& conn) -> Status {
    stats.recent_errors =
        logged_count(catalogue::count_errors_since(conn, cutoff), "recent errors", log);
    stats.integrations =
        logged_count(catalogue::count_rows<catalogue::Integration>(conn), "integrations", log);
    stats.platforms =
        logged_count(catalogue::count_rows<catalogue::Platform>(conn), "platforms", log);
    stats.wholesalers =
        logged_count(catalogue::count_rows<catalogue::Wholesaler>(conn), "wholesalers", log);
    count_mappings(conn, stats, log);
    return {};
  });
  if (!read) log.writef("Stats: Failed to read the catalogue: {}", read.error().message());
  return stats;
}

void get_stats(catalogue::Db& db, common::ProcessLog& log, Response& response) {
  const Stats stats = read_stats(db, log);
  common::JsonWriter out;
  out.begin_object();
  out.key("availability").begin_object();
  out.key("available").number(stats.available);
  out.key("unavailable").number(stats.mappings - stats.available);
  out.end_object();
  out.key("integrations").number(stats.integrations);
  out.key("platforms").number(stats.platforms);
  out.key("priceRanges").begin_array();
  for (std::size_t i = 0; i < kPriceRanges.size(); ++i) {
    out.begin_object();
    out.key("count").number(stats.in_range[i]);
    out.key("max").number(kPriceRanges[i].max);
    out.key("min").number(kPriceRanges[i].min);
    out.end_object();
  }
  out.end_array();
  out.key("recentErrors").number(stats.recent_errors);
  out.key("totalProducts").number(stats.mappings);
  out.key("wholesalers").number(stats.wholesalers);
  out.end_object();
  write_json(response, 200, std::move(out).finish());
}

}  // namespace

void register_stats_routes(Router& api, const RunRouteDeps& deps) {
  api.handle("GET", "/stats", [db = &deps.db, log = &deps.log](Request&, Response& response) {
    get_stats(*db, *log, response);
  });
}

}  // namespace kestrova::api::handlers
