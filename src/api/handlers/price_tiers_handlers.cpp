#include "api/handlers/price_tiers_handlers.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "api/handlers/row_handlers.h"
#include "api/json_decode.h"
#include "api/params.h"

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

// Every rule needs these members (any value); the price calculator reads them.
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
// (400 gives NaN prices). Keys match regardless of letter case, as the price
// calculator reads them. Numbers beyond double range never get this far:
// decoding refuses them.
std::optional<std::string> rule_numbers_problem(std::size_t index, const nlohmann::json& rule) {
  if (!rule.is_object()) return std::nullopt;
  for (const auto& [key, value] : rule.items()) {
    if (!value.is_number() || !equal_ignoring_ascii_case(key, "roundingPrecision")) continue;
    const double precision = value.get<double>();
    if (precision < -kLargestPrecision || precision > kLargestPrecision) {
      return fmt::format("Tier at index {} - {} must be between {} and {}", index, key,
                         -kLargestPrecision, kLargestPrecision);
    }
  }
  return std::nullopt;
}

// A modifier or rounding the calculator does not know would be passed over
// at run time, leaving supplier prices without their markup.
std::optional<std::string> rule_kinds_problem(std::size_t index, const nlohmann::json& rule) {
  const nlohmann::json& modifier = rule["modifierType"];
  if (modifier != "percent" && modifier != "fixed") {
    return fmt::format("Tier at index {} - modifierType must be one of: percent, fixed", index);
  }
  const nlohmann::json& rounding = rule["roundingType"];
  // "none", "" and null round to the nearest value, as they always have.
  const bool known_rounding = rounding.is_null() || rounding == "" || rounding == "up" ||
                              rounding == "down" || rounding == "nearest" || rounding == "none" ||
                              rounding == "ending";
  if (!known_rounding) {
    return fmt::format(
        "Tier at index {} - roundingType must be one of: up, down, nearest, none, ending", index);
  }
  if (rounding == "ending") {
    const auto ending = rule.find("roundingEnding");
    const bool valid = ending != rule.end() && ending->is_number() && ending->get<double>() >= 0 &&
                       ending->get<double>() <= kLargestEnding;
    if (!valid) {
      return fmt::format("Tier at index {} - roundingEnding must be a number from 0 to 0.99",
                         index);
    }
  }
  return std::nullopt;
}

// What update refuses of the tiers it otherwise keeps as sent: numbers that
// are not finite, and rules whose numbers no price can be computed from.
std::optional<std::string> tier_numbers_problem(const RawJson& tiers) {
  if (!tiers.text) return std::nullopt;
  auto rules = decode_json_document(*tiers.text);
  if (!rules) {
    const bool out_of_range = rules.error().kind == JsonDecodeError::Kind::kWrongType &&
                              rules.error().expected == "float64";
    if (out_of_range) return "Invalid tiers format: numbers must be finite";
    return std::nullopt;
  }
  if (!rules->is_array()) return std::nullopt;
  for (std::size_t index = 0; index < rules->size(); ++index) {
    if (auto problem = rule_numbers_problem(index, (*rules)[index])) return problem;
  }
  return std::nullopt;
}

// Why a new tier list cannot be used, or nullopt.
std::optional<std::string> tiers_problem(const RawJson& tiers) {
  if (!tiers.text) return "Tiers are required";
  auto rules = decode_json_document(*tiers.text);
  const bool is_list_of_objects =
      rules && (rules->is_null() ||
                (rules->is_array() && std::ranges::all_of(*rules, [](const nlohmann::json& rule) {
                   return rule.is_object() || rule.is_null();
                 })));
  if (!is_list_of_objects) return "Invalid tiers format: must be a JSON array";
  if (rules->empty()) return "Tiers array cannot be empty";
  for (std::size_t index = 0; index < rules->size(); ++index) {
    const nlohmann::json& rule = (*rules)[index];
    for (std::string_view member : kRuleMembers) {
      if (!rule.is_object() || !rule.contains(member)) {
        return fmt::format("Tier at index {} missing required field: {}", index, member);
      }
    }
    if (!rule["modifierValue"].is_number()) {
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
