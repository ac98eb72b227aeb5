#include "api/handlers/price_tiers_handlers.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api/handlers/row_handlers.h"
#include "api/json_decode.h"
#include "api/params.h"
#include "engine/price_rules.h"

namespace kestrova::api::handlers {

namespace {

using catalogue::PriceTier;

// The body of create and update.
struct PriceTierRequest {
  std::string name;
  std::string description;
  RawJson tiers;

  std::vector<JsonField> fields() {
    return {{"name", &name}, {"description", &description}, {"tiers", &tiers}};
  }
};

void write_price_tier(common::JsonWriter& out, const PriceTier& row) {
  out.begin_object();
  out.key("id").number(row.id);
  out.key("name").string(row.name);
  out.key("description").string(row.description.value_or(""));
  out.key("tiers");
  if (row.tiers) {
    out.raw(*row.tiers);
  } else {
    out.null();
  }
  out.key("created_at").string(api_time_or_empty(row.created_at));
  out.key("updated_at").string(api_time_or_empty(row.updated_at));
  out.end_object();
}

constexpr RowKind<PriceTier> kPriceTiers{.noun = "Price tier", .write = write_price_tier};

// Every rule needs these members (any value), under exactly these names.
constexpr std::array<std::string_view, 5> kRuleMembers = {
    "minPrice", "modifierType", "modifierValue", "roundingType", "roundingPrecision"};

// Ten decimal places either way cover every currency; beyond that the
// rounding's power of ten soon overflows.
constexpr int kLargestPrecision = 10;
// A price ending is a fraction of the currency unit: .00 to .99.
constexpr double kLargestEnding = 0.99;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// A rule whose roundingPrecision makes the rounding's power of ten overflow
// (400 gives NaN prices). Every member named so regardless of letter case
// is checked, in the byte order of the names (the last of repeated names).
// Numbers beyond double range never get this far: reading refuses them.
std::optional<std::string> rule_numbers_problem(std::size_t index,
                                                const engine::RuleElement& rule) {
  std::map<std::string_view, const nlohmann::json*> precisions;
  for (const auto& [name, value] : rule.members) {
    if (equal_ignoring_ascii_case(name, "roundingPrecision")) precisions[name] = &value;
  }
  for (const auto& [name, value] : precisions) {
    if (!value->is_number()) continue;
    const double precision = value->get<double>();
    if (precision < -kLargestPrecision || precision > kLargestPrecision) {
      return fmt::format("Tier at index {} - {} must be between {} and {}", index, name,
                         -kLargestPrecision, kLargestPrecision);
    }
  }
  return std::nullopt;
}

// A modifier or rounding the calculator does not know would be passed over
// at run time, leaving supplier prices without their markup.
std::optional<std::string> rule_kinds_problem(std::size_t index, const engine::RuleElement& rule) {
  const nlohmann::json& modifier = *rule.member("modifierType");
  if (modifier != "percent" && modifier != "fixed") {
    return fmt::format("Tier at index {} - modifierType must be one of: percent, fixed", index);
  }
  const nlohmann::json& rounding = *rule.member("roundingType");
  // "none", "" and null round to the nearest value, as they always have.
  const bool known_rounding = rounding.is_null() || rounding == "" || rounding == "up" ||
                              rounding == "down" || rounding == "nearest" || rounding == "none" ||
                              rounding == "ending";
  if (!known_rounding) {
    return fmt::format(
        "Tier at index {} - roundingType must be one of: up, down, nearest, none, ending", index);
  }
  if (rounding == "ending") {
    const nlohmann::json* ending = rule.member("roundingEnding");
    const bool valid = ending != nullptr && ending->is_number() && ending->get<double>() >= 0 &&
                       ending->get<double>() <= kLargestEnding;
    if (!valid) {
      return fmt::format("Tier at index {} - roundingEnding must be a number from 0 to 0.99",
                         index);
    }
  }
  return std::nullopt;
}

// What update refuses before anything else: numbers that are not finite,
// and rules whose numbers no price can be computed from.
std::optional<std::string> tier_numbers_problem(const RawJson& tiers) {
  if (!tiers.text) return std::nullopt;
  auto rules = engine::PriceRules::read(*tiers.text);
  if (!rules) {
    const bool out_of_range = rules.error().kind == JsonDecodeError::Kind::kWrongType &&
                              rules.error().expected == "float64";
    if (out_of_range) return "Invalid tiers format: numbers must be finite";
    return std::nullopt;
  }
  for (std::size_t index = 0; index < rules->elements().size(); ++index) {
    if (auto problem = rule_numbers_problem(index, rules->elements()[index])) return problem;
  }
  return std::nullopt;
}

// Why a new tier list cannot be used, or nullopt. The checks read the list
// as a run reads it (engine::PriceRules), so a run applies what they passed.
std::optional<std::string> tiers_problem(const RawJson& tiers) {
  using Shape = engine::RuleElement::Shape;
  if (!tiers.text) return "Tiers are required";
  auto rules = engine::PriceRules::read(*tiers.text);
  if (!rules || rules->shape() == engine::PriceRules::Shape::kOther ||
      std::ranges::any_of(rules->elements(), [](const engine::RuleElement& rule) {
        return rule.shape == Shape::kOther;
      })) {
    return "Invalid tiers format: must be a JSON array";
  }
  if (rules->elements().empty()) return "Tiers array cannot be empty";
  for (std::size_t index = 0; index < rules->elements().size(); ++index) {
    const engine::RuleElement& rule = rules->elements()[index];
    for (std::string_view member : kRuleMembers) {
      if (rule.member(member) == nullptr) {
        return fmt::format("Tier at index {} missing required field: {}", index, member);
      }
    }
    if (!rule.member("modifierValue")->is_number()) {
      return fmt::format("Tier at index {} - modifierValue must be a number", index);
    }
    if (auto problem = rule_kinds_problem(index, rule)) return problem;
    if (auto problem = rule_numbers_problem(index, rule)) return problem;
  }
  return std::nullopt;
}

void create_price_tier(catalogue::Db& db, const Request& request, Response& response) {
  PriceTierRequest body;
  if (!decode_json_request(request, response, body.fields())) return;
  if (body.name.empty()) return answer_validation_error(response, "Name is required");
  if (auto problem = tiers_problem(body.tiers)) return answer_validation_error(response, *problem);

  PriceTier row{
      .name = body.name,
      .description = null_if_empty(body.description),
      .tiers = body.tiers.text,  // kept exactly as received
  };
  if (auto inserted = catalogue::insert(db, row); !inserted) {
    return answer_catalogue_error(response, inserted.error());
  }
  write_json(response, 201, kPriceTiers.encode(row));
}

// The same checks as create: a tier list that is missing or that a run
// would ignore must never replace a working one.
void update_price_tier(catalogue::Db& db, const Request& request, Response& response) {
  auto id = id_param_or_answer(request, response);
  if (!id) return;
  PriceTierRequest body;
  if (!decode_json_request(request, response, body.fields())) return;
  if (body.name.empty()) return answer_validation_error(response, "Name is required");
  if (auto problem = tier_numbers_problem(body.tiers)) {
    return answer_validation_error(response, *problem);
  }
  if (auto problem = tiers_problem(body.tiers)) return answer_validation_error(response, *problem);

  PriceTier row{
      .id = *id,
      .name = body.name,
      .description = null_if_empty(body.description),
      .tiers = body.tiers.text,
  };
  if (auto updated = catalogue::update_columns(db, row, {"name", "description", "tiers"});
      !updated) {
    return answer_catalogue_error(response, updated.error());
  }
  // An id without a row updated nothing; its read fails like any other
  // catalogue failure here.
  auto stored = catalogue::get<PriceTier>(db, *id);
  if (!stored) return answer_catalogue_error(response, stored.error());
  write_json(response, 200, kPriceTiers.encode(*stored));
}

}  // namespace

void register_price_tier_routes(Router& api, catalogue::Db& db) {
  api.handle("GET", "/price-tiers",
             [&db](Request&, Response& response) { answer_row_list(kPriceTiers, db, response); });
  api.handle("POST", "/price-tiers/create", [&db](Request& request, Response& response) {
    create_price_tier(db, request, response);
  });
  api.handle("GET", "/price-tiers/{id}", [&db](Request& request, Response& response) {
    if (auto id = id_param_or_answer(request, response)) answer_row(kPriceTiers, db, *id, response);
  });
  api.handle("POST", "/price-tiers/{id}/update", [&db](Request& request, Response& response) {
    update_price_tier(db, request, response);
  });
  api.handle("DELETE", "/price-tiers/{id}/delete", [&db](Request& request, Response& response) {
    if (auto id = id_param_or_answer(request, response)) {
      answer_row_delete(kPriceTiers, db, *id, response);
    }
  });
}

}  // namespace kestrova::api::handlers
