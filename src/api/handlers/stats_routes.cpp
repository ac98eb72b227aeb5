#include "api/handlers/stats_routes.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "api/json_response.h"
#include "common/json_writer.h"
#include "common/process_log.h"
#include "common/time_text.h"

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

std::int64_t count_rows(catalogue::Conn& conn, std::string_view table, common::ProcessLog& log) {
  auto counted = conn.query_value<std::int64_t>(fmt::format("SELECT count(*) FROM {}", table));
  if (counted) return *counted;
  log.writef("Stats: Failed to count {}: {}", table, counted.error().message());
  return 0;
}

// Error lines newer than `cutoff`. Stored times carry the offset they were
// written with, so the text comparison only narrows the index range (with
// room for any offset) and each time is compared as an instant.
std::int64_t recent_errors(catalogue::Conn& conn, common::SysNanos cutoff,
                           common::ProcessLog& log) {
  using namespace std::chrono_literals;
  const std::string lower_bound =
      common::format_catalogue_time(common::Timestamp{.instant = cutoff - 15h});
  std::int64_t count = 0;
  auto read = conn.query(
      "SELECT created_at FROM integration_logs WHERE level = 'error' AND created_at > ?",
      [&](const catalogue::Row& row) {
        if (auto created = row.timestamp(0); created && created->instant > cutoff) ++count;
      },
      lower_bound);
  if (!read) log.writef("Stats: Failed to count recent errors: {}", read.error().message());
  return count;
}

void count_mappings(catalogue::Conn& conn, Stats& stats, common::ProcessLog& log) {
  // A plain scan of the mappings: the integration index would visit them in
  // index order and read each row from a different place.
  auto read = conn.query(
      "SELECT price, quantity FROM integration_products "
      "WHERE +integration_id IN (SELECT id FROM integrations)",
      [&](const catalogue::Row& row) {
        ++stats.mappings;
        if (auto quantity = row.opt_int64(1); quantity && *quantity > 0) ++stats.available;
        if (row.is_null(0)) return;
        const double price = price_value(row.text(0));
        for (std::size_t i = 0; i < kPriceRanges.size(); ++i) {
          if (price >= kPriceRanges[i].min && price < kPriceRanges[i].max) {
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
    stats.recent_errors = recent_errors(conn, cutoff, log);
    stats.integrations = count_rows(conn, "integrations", log);
    stats.platforms = count_rows(conn, "platforms", log);
    stats.wholesalers = count_rows(conn, "wholesalers", log);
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
