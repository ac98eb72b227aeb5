#pragma once
// Fake sources and shops for the engine's tests. Each records what it was
// given and does what the test set up; hooks run inside the call, so a test
// can act (raise a stop, wait for others) in the middle of a run.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/contracts.h"

namespace kestrova::engine::testing {

class FakeSource : public WholesalerAdapter {
 public:
  explicit FakeSource(std::string type) : type_(std::move(type)) {}

  Result<std::vector<StandardProduct>> fetch_products(const FetchSettings& settings) override {
    if (during_fetch) during_fetch(settings);
    std::lock_guard lock(mu_);
    calls_.push_back(settings);
    if (!products) return fail(products.error());
    return *products;
  }
  std::string type() const override { return type_; }

  std::vector<FetchSettings> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Set before the run starts.
  Result<std::vector<StandardProduct>> products = std::vector<StandardProduct>{};
  std::function<void(const FetchSettings&)> during_fetch;

 private:
  const std::string type_;
  mutable std::mutex mu_;
  std::vector<FetchSettings> calls_;  // guarded by mu_
};

class FakeForcedSource : public FakeSource, public ForcedFetchSource {
 public:
  using FakeSource::FakeSource;

  Result<std::vector<StandardProduct>> forced_fetch(const Request& request) override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    if (!products) return fail(products.error());
    return *products;
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Request> requests_;  // guarded by mu_
};

class FakeShop : public PlatformAdapter {
 public:
  Result<std::optional<SyncResult>> sync_products(IntegrationSyncData data,
                                                  catalogue::Db& /*catalogue_db*/,
                                                  const StopTest& should_stop) override {
    Result<std::optional<SyncResult>> outcome = result;
    if (during_sync) outcome = during_sync(data, should_stop);
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(data));
    return outcome;
  }
  Result<std::map<std::string, std::vector<SearchResult>>> search_products_by_ean(
      const nlohmann::json&, const std::vector<std::string>&) override {
    return std::map<std::string, std::vector<SearchResult>>{};
  }
  Status update_products_attributes(const nlohmann::json&,
                                    const std::vector<UpdateAttributesProduct>&) override {
    return {};
  }
  Result<SyncPlan> plan_sync(const IntegrationSyncData& data, catalogue::Db& /*catalogue_db*/,
                             const StopTest& should_stop) override {
    if (during_plan) during_plan(data, should_stop);
    std::lock_guard lock(mu_);
    plans_.push_back(data);
    return plan;
  }
  std::string type() const override { return "ido-sell"; }

  std::vector<IntegrationSyncData> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<IntegrationSyncData> plan_calls() const {
    std::lock_guard lock(mu_);
    return plans_;
  }

  // Set before the run starts; during_sync, when set, decides the outcome.
  Result<std::optional<SyncResult>> result = std::optional<SyncResult>{};
  std::function<Result<std::optional<SyncResult>>(const IntegrationSyncData&, const StopTest&)>
      during_sync;
  // What a preview's plan_sync answers.
  Result<SyncPlan> plan = SyncPlan{};
  std::function<void(const IntegrationSyncData&, const StopTest&)> during_plan;

 private:
  mutable std::mutex mu_;
  std::vector<IntegrationSyncData> calls_;  // guarded by mu_
  std::vector<IntegrationSyncData> plans_;  // guarded by mu_
};

}  // namespace kestrova::engine::testing
