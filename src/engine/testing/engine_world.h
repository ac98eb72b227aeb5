#pragma once
// For the engine's tests: a catalogue, the engine's parts wired as the host
// wires them, fake adapters registered under real type keys, and helpers to
// add rows and read back what a run left.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/record_ops.h"
#include "catalogue/testing/temp_catalogue.h"
#include "engine/executor.h"
#include "engine/integration_log.h"
#include "engine/registry.h"
#include "engine/run_claim.h"
#include "engine/stop_signal.h"
#include "engine/testing/fake_adapters.h"

namespace kestrova::engine::testing {

struct EngineWorld {
  EngineWorld() {
    wholesalers.add("aw_narzedzia_json", source);
    platforms.add("ido-sell", shop);
    platforms.add("prestashop", shop);
  }

  catalogue::Db& db() { return *cat.db; }

  template <typename R>
  std::int32_t add(R record) {
    auto id = catalogue::insert(db(), record);
    if (!id) throw std::runtime_error(id.error().message());
    return *id;
  }
  std::int32_t add_wholesaler(std::string name, std::string type = "aw_narzedzia_json",
                              std::optional<std::string> config = R"({"token":"secret"})") {
    return add(catalogue::Wholesaler{
        .name = std::move(name), .type = std::move(type), .config = std::move(config)});
  }
  std::int32_t add_platform(std::string name = "Shop", std::string type = "ido-sell") {
    return add(catalogue::Platform{.name = std::move(name),
                                   .type = std::move(type),
                                   .config = R"({"domain":"shop.example"})"});
  }
  // Already claimed, as callers of Execute leave it.
  std::int32_t add_integration(std::string name, std::int32_t wholesaler_id,
                               std::int32_t platform_id,
                               std::optional<std::int32_t> price_tier_id = std::nullopt) {
    return add(catalogue::Integration{.name = std::move(name),
                                      .wholesaler_id = wholesaler_id,
                                      .platform_id = platform_id,
                                      .price_tier_id = price_tier_id,
                                      .is_enabled = true,
                                      .status = "running"});
  }

  // Runs the integration as a due job whose claim found no idle row would:
  // the rows added here are claimed already.
  Status execute(std::int32_t id) {
    return executor.execute(RunClaim::take_over(db(), stop_signal, cat.log, id));
  }

  void sql(const std::string& statement) {
    if (auto done = db().run([&](catalogue::Conn& c) { return c.exec(statement); }); !done) {
      throw std::runtime_error(done.error().message());
    }
  }
  template <typename T>
  T value(const std::string& query) {
    auto got = db().run([&](catalogue::Conn& c) { return c.query_value<T>(query); });
    if (!got) throw std::runtime_error(got.error().message());
    return *got;
  }

  std::vector<catalogue::IntegrationLog> logs() {
    auto rows = catalogue::list<catalogue::IntegrationLog>(db());
    if (!rows) throw std::runtime_error(rows.error().message());
    return *rows;
  }
  catalogue::Integration integration(std::int32_t id) {
    auto row = catalogue::get<catalogue::Integration>(db(), id);
    if (!row) throw std::runtime_error(row.error().message());
    return *row;
  }
  std::vector<std::string> process_lines() { return cat.sink->messages(); }

  // The runs the run-ended hook was told of, in order.
  std::vector<catalogue::Run> ended_runs() {
    std::lock_guard lock(ended_mu);
    return ended;
  }

  // True when a run left the id's stop signal registered.
  bool stop_signal_left(std::int32_t id) {
    stop_signal.stop(id);
    return stop_signal.is_stopped(id);
  }

  catalogue::testing::TempCatalogue cat;
  StopSignal stop_signal;
  IntegrationLog integration_log{*cat.db};
  WholesalerRegistry wholesalers;
  PlatformRegistry platforms;
  std::mutex ended_mu;
  std::vector<catalogue::Run> ended;  // guarded by ended_mu
  Executor executor{
      *cat.db, integration_log, wholesalers, platforms, cat.log, [this](const catalogue::Run& run) {
        std::lock_guard lock(ended_mu);
        ended.push_back(run);
      }};
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>("aw_narzedzia_json");
  std::shared_ptr<FakeShop> shop = std::make_shared<FakeShop>();
};

}  // namespace kestrova::engine::testing
