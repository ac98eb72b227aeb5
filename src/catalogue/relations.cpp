/*
 * Looks up the rows an integration refers to and attaches them to it. Each lookup tells a missing
 * row, which becomes an empty optional, from any other failure, which ends the load with that
 * error.
 */
#include "catalogue/relations.h"

#include "catalogue/record_ops.h"

namespace kestrova::catalogue {

namespace {

// The related row, or nullopt when it does not exist.
template <typename R>
Result<std::optional<R>> find(Conn& conn, std::int32_t id) {
  auto found = get<R>(conn, id);
  if (found) return std::optional<R>(std::move(*found));
  if (found.error().is(ErrorKind::kNotFound)) return std::optional<R>();
  return fail(found.error());
}

}  // namespace

Status load_relations(Conn& conn, Integration& integration) {
  auto platform = find<Platform>(conn, integration.platform_id);
  if (!platform) return fail(platform.error());
  auto wholesaler = find<Wholesaler>(conn, integration.wholesaler_id);
  if (!wholesaler) return fail(wholesaler.error());
  std::optional<PriceTier> price_tier;
  if (integration.price_tier_id) {
    auto tier = find<PriceTier>(conn, *integration.price_tier_id);
    if (!tier) return fail(tier.error());
    price_tier = std::move(*tier);
  }
  // The members are assigned only after every lookup has succeeded, so an error return leaves all
  // three as they were.
  integration.platform = std::move(*platform);
  integration.wholesaler = std::move(*wholesaler);
  integration.price_tier = std::move(price_tier);
  return {};
}

}  // namespace kestrova::catalogue
