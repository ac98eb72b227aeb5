#pragma once
// Type key -> the one adapter instance that serves it.
//
// Thread safety: Register takes the write lock, Get the read lock; adapters
// are registered at start-up and read from any task afterwards.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "common/error.h"
#include "engine/contracts.h"

namespace kestrova::engine {

template <typename Adapter>
class Registry {
 public:
  // kind: "wholesaler" or "platform", as the lookup error names it.
  explicit Registry(std::string kind) : kind_(std::move(kind)) {}

  // Stores the adapter under the key, replacing one already there.
  void add(const std::string& type, std::shared_ptr<Adapter> adapter) {
    std::unique_lock lock(mu_);
    adapters_[type] = std::move(adapter);
  }

  // Exact, case-sensitive lookup.
  Result<std::shared_ptr<Adapter>> find(const std::string& type) const {
    std::shared_lock lock(mu_);
    auto found = adapters_.find(type);
    if (found == adapters_.end()) return fail(kind_ + " adapter not found: " + type);
    return found->second;
  }

 private:
  const std::string kind_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Adapter>> adapters_;  // guarded by mu_
};

struct WholesalerRegistry : Registry<WholesalerAdapter> {
  WholesalerRegistry() : Registry("wholesaler") {}
};
struct PlatformRegistry : Registry<PlatformAdapter> {
  PlatformRegistry() : Registry("platform") {}
};

}  // namespace kestrova::engine
