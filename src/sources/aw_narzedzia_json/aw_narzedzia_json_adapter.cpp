#include "sources/aw_narzedzia_json/aw_narzedzia_json_adapter.h"

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "catalogue/wholesaler_stamp.h"
#include "sources/aw_narzedzia_json/api_check.h"
#include "sources/aw_narzedzia_json/api_pages.h"
#include "sources/aw_narzedzia_json/api_request.h"
#include "sources/aw_narzedzia_json/catalogue_staging.h"

namespace kestrova::sources {
namespace {

using Request = engine::ForcedFetchSource::Request;

// How far before the previous fetch's start an incremental fetch looks, so
// that changes the API dates late are not missed.
constexpr std::chrono::hours kIncrementalOverlap{24};

// One collection of the API and how its pages are read and staged.
template <typename Page>
struct Collection {
  std::string_view name;  // as the log lines say it: "products"
  std::string_view path;
  Result<Page> (*decode)(std::string_view body);
};

const Collection<ProductsPage> kProducts{"products", "/v2/products", decode_products_page};
const Collection<PricesPage> kPrices{"prices", "/v2/prices", decode_prices_page};
const Collection<InventoriesPage> kInventories{"inventories", "/v2/inventories",
                                               decode_inventories_page};

// Everything that belongs to one fetch. Created per call and never shared,
// so concurrent fetches on the one adapter keep their values apart.
class Fetch {
 public:
  Fetch(const Request& values, const std::string& base_url, const common::HttpClient& client,
        common::ProcessLog& log)
      : values_(values), base_url_(base_url), client_(client), log_(log) {}

  Result<std::vector<engine::StandardProduct>> run(std::string_view updated_after);

 private:
  template <typename Page, typename OnPage>
  Status walk(const Collection<Page>& collection, std::string_view updated_after, OnPage on_page);

  Result<std::unordered_map<std::string, engine::StandardProduct>> fetch_all_products(
      std::string_view updated_after);
  Result<std::unordered_map<std::string, double>> fetch_all_prices(std::string_view updated_after);
  Result<std::unordered_map<std::string, std::int64_t>> fetch_all_inventories(
      std::string_view updated_after);

  const Request& values_;
  const std::string& base_url_;
  const common::HttpClient& client_;
  common::ProcessLog& log_;
  StagingScope staging_;
};

template <typename Page, typename OnPage>
Status Fetch::walk(const Collection<Page>& collection, std::string_view updated_after,
                   OnPage on_page) {
  log_.writef("AwNarzedziaJsonAdapter: ▶ Fetching {} from API...", collection.name);
  std::int64_t total = 0;
  const auto interrupted = [&](int page) {
    log_.writef("AwNarzedziaJsonAdapter: ⚠ Stop signal received, interrupting {} fetch at page {}",
                collection.name, page);
  };
  for (int page = 1;; ++page) {
    if (values_.is_stopped && values_.is_stopped()) {
      interrupted(page);
      return {};
    }
    std::string url = fmt::format("{}{}?page={}&limit={}", base_url_, collection.path, page,
                                  AwNarzedziaJsonAdapter::kPageSize);
    if (!updated_after.empty()) url += fmt::format("&updatedAfter={}", updated_after);
    auto body = get_api_page(client_, log_, url, values_.token, values_.is_stopped);
    // A stop that cuts a page short ends the walk as one before the page would.
    if (!body && body.error().is(ErrorKind::kCancelled)) {
      interrupted(page);
      return {};
    }
    if (!body) {
      log_.writef("AwNarzedziaJsonAdapter: ✗ Failed to fetch {} page {}: {}", collection.name, page,
                  body.error().message());
      return fail(body.error());
    }
    auto decoded = collection.decode(*body);
    if (!decoded) {
      log_.writef("AwNarzedziaJsonAdapter: ✗ Failed to decode {} response: {}", collection.name,
                  decoded.error().message());
      return fail_wrap(fmt::format("failed to decode {} response", collection.name),
                       decoded.error());
    }
    total += static_cast<std::int64_t>(decoded->items.size());
    const PageMeta meta = decoded->meta;
    on_page(std::move(*decoded), page, total);
    if (!meta.has_next_page) return {};
  }
}

Result<std::unordered_map<std::string, engine::StandardProduct>> Fetch::fetch_all_products(
    std::string_view updated_after) {
  std::unordered_map<std::string, engine::StandardProduct> products;
  auto walked =
      walk(kProducts, updated_after, [&](ProductsPage page, int number, std::int64_t total) {
        if (staging_.active() && !page.items.empty()) {
          if (auto saved = save_products_to_db(staging_, page.items); !saved) {
            log_.writef("AwNarzedziaJsonAdapter: ⚠ Failed to save page {} to DB: {} (continuing)",
                        number, saved.error().message());
          }
        }
        log_.writef("AwNarzedziaJsonAdapter:   Page {}/{} - {} items (total: {}, DB saved: {})",
                    number, page.meta.total_pages, page.items.size(), total,
                    values_.catalogue_db != nullptr);
        for (engine::StandardProduct& product : page.items) {
          std::string id = product.wholesaler_product_id;
          products.insert_or_assign(std::move(id), std::move(product));
        }
      });
  if (!walked) return fail(walked.error());
  return products;
}

Result<std::unordered_map<std::string, double>> Fetch::fetch_all_prices(
    std::string_view updated_after) {
  std::unordered_map<std::string, double> prices;
  auto walked = walk(kPrices, updated_after, [&](PricesPage page, int number, std::int64_t total) {
    // A failed price write loses only these prices until the next fetch.
    if (auto saved = save_prices_to_db(staging_, page.items); !saved) {
      log_.writef("AwNarzedziaJsonAdapter: ⚠ Failed to save prices page {} to DB: {} (continuing)",
                  number, saved.error().message());
    }
    log_.writef("AwNarzedziaJsonAdapter:   Page {}/{} - {} items (total: {})", number,
                page.meta.total_pages, page.items.size(), total);
    for (const PriceItem& item : page.items)
      prices.insert_or_assign(item.product_id, item.net_price);
  });
  if (!walked) return fail(walked.error());
  return prices;
}

Result<std::unordered_map<std::string, std::int64_t>> Fetch::fetch_all_inventories(
    std::string_view updated_after) {
  std::unordered_map<std::string, std::int64_t> quantities;
  auto walked =
      walk(kInventories, updated_after, [&](InventoriesPage page, int number, std::int64_t total) {
        // A failed stock write loses only these quantities until the next fetch.
        if (auto saved = save_stock_to_db(staging_, page.items); !saved) {
          log_.writef(
              "AwNarzedziaJsonAdapter: ⚠ Failed to save inventories page {} to DB: {} (continuing)",
              number, saved.error().message());
        }
        log_.writef("AwNarzedziaJsonAdapter:   Page {}/{} - {} items (total: {})", number,
                    page.meta.total_pages, page.items.size(), total);
        for (const InventoryItem& item : page.items) {
          quantities.insert_or_assign(item.product_id, item.quantity);
        }
      });
  if (!walked) return fail(walked.error());
  return quantities;
}

Result<std::vector<engine::StandardProduct>> Fetch::run(std::string_view updated_after) {
  const std::string name = updated_after.empty()
                               ? std::string("Full Sync")
                               : fmt::format("Incremental Sync (updatedAfter: {})", updated_after);
  log_.writef("AwNarzedziaJsonAdapter: ▶ Starting fetch - All Products + Prices + Inventories [{}]",
              name);

  staging_ = {.db = values_.catalogue_db,
              .wholesaler_id = values_.wholesaler_id,
              .started = common::now_local()};
  // Written before anything is downloaded, and kept if the fetch fails.
  if (staging_.active()) {
    if (auto stamped =
            catalogue::write_last_processed(*staging_.db, staging_.wholesaler_id, staging_.started);
        !stamped) {
      log_.writef("AwNarzedziaJsonAdapter: ⚠ Failed to update last_processed_at: {}",
                  stamped.error().message());
    }
  }

  auto products = fetch_all_products(updated_after);
  if (!products) {
    log_.writef("AwNarzedziaJsonAdapter: ✗ Failed to fetch products: {}",
                products.error().message());
    return fail_wrap("failed to fetch products", products.error());
  }
  log_.writef("AwNarzedziaJsonAdapter: ✓ Fetched {} products", products->size());

  auto prices = fetch_all_prices(updated_after);
  if (!prices) {
    log_.writef("AwNarzedziaJsonAdapter: ⚠ Failed to fetch prices: {} (continuing without prices)",
                prices.error().message());
    prices.emplace();
  } else {
    log_.writef("AwNarzedziaJsonAdapter: ✓ Fetched prices for {} items", prices->size());
  }

  auto quantities = fetch_all_inventories(updated_after);
  if (!quantities) {
    log_.writef(
        "AwNarzedziaJsonAdapter: ⚠ Failed to fetch inventories: {} (continuing without inventory)",
        quantities.error().message());
    quantities.emplace();
  } else {
    log_.writef("AwNarzedziaJsonAdapter: ✓ Fetched inventory for {} items", quantities->size());
  }

  std::vector<engine::StandardProduct> result;
  if (auto staged = get_all_products_from_db(staging_, log_)) {
    result = std::move(*staged);
  } else {
    log_.writef("AwNarzedziaJsonAdapter: ⚠ Failed to fetch all products from DB: {}",
                staged.error().message());
    result.reserve(products->size());
    for (auto& [id, product] : *products) {
      if (const auto price = prices->find(id); price != prices->end())
        product.price = price->second;
      if (const auto quantity = quantities->find(id); quantity != quantities->end()) {
        product.stock = quantity->second;
      }
      result.push_back(std::move(product));
    }
  }
  log_.writef("AwNarzedziaJsonAdapter: ✓ Successfully fetched {} total products from database",
              result.size());
  return result;
}

// The stamp of the previous fetch, when the catalogue has one.
std::optional<common::Timestamp> previous_stamp(catalogue::Db& db, std::int32_t wholesaler_id) {
  auto stamp = catalogue::read_last_processed(db, wholesaler_id);
  if (!stamp) return std::nullopt;
  return *stamp;
}

}  // namespace

AwNarzedziaJsonAdapter::AwNarzedziaJsonAdapter(std::string base_url, std::filesystem::path ca_file,
                                               common::ProcessLog& log)
    : base_url_(std::move(base_url)),
      log_(log),
      client_(
          common::HttpClientOptions{.timeout = kRequestTimeLimit, .ca_file = std::move(ca_file)}) {}

engine::CheckOutcome AwNarzedziaJsonAdapter::check_connection(const nlohmann::json& config) const {
  return check_api(client_, base_url_, config);
}

Result<std::vector<engine::StandardProduct>> AwNarzedziaJsonAdapter::fetch_products(
    const engine::FetchSettings& settings) {
  const auto token =
      settings.config.is_object() ? settings.config.find("token") : settings.config.end();
  if (token == settings.config.end() || !token->is_string() ||
      token->get_ref<const std::string&>().empty()) {
    return fail("missing or invalid 'token' in config");
  }
  const Request fetch{.token = token->get<std::string>(),
                      .catalogue_db = settings.catalogue_db,
                      .wholesaler_id = settings.wholesaler_id.value_or(0),
                      .is_stopped = settings.is_stopped};

  std::string updated_after;
  if (fetch.catalogue_db != nullptr && fetch.wholesaler_id > 0) {
    if (const auto stamp = previous_stamp(*fetch.catalogue_db, fetch.wholesaler_id)) {
      updated_after = common::format_api_time({.instant = stamp->instant - kIncrementalOverlap});
    }
  }
  return sync_products(fetch, updated_after);
}

Result<std::vector<engine::StandardProduct>> AwNarzedziaJsonAdapter::forced_fetch(
    const Request& request) {
  return sync_products(request, "");
}

Result<std::vector<engine::StandardProduct>> AwNarzedziaJsonAdapter::sync_products(
    const Request& fetch, std::string_view updated_after) {
  return Fetch(fetch, base_url_, client_, log_).run(updated_after);
}

}  // namespace kestrova::sources
