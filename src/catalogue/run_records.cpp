/*
 * Maps the three run enums to their stored texts and back. Each enum has one table of pairs, and
 * both directions scan that same table, so a listed value parses back to itself from its own text.
 * A new enumerator needs its pair here as well: without one it is written as "" and its text
 * parses to nullopt.
 */
#include "catalogue/run_records.h"

#include <array>
#include <string_view>
#include <utility>

namespace kestrova::catalogue {

namespace {

constexpr std::array kTriggers{std::pair{RunTrigger::kSchedule, "schedule"},
                               std::pair{RunTrigger::kApi, "api"},
                               std::pair{RunTrigger::kPreview, "preview"}};
constexpr std::array kOutcomes{
    std::pair{RunOutcome::kRunning, "running"}, std::pair{RunOutcome::kSucceeded, "succeeded"},
    std::pair{RunOutcome::kFailed, "failed"}, std::pair{RunOutcome::kStopped, "stopped"},
    std::pair{RunOutcome::kBlocked, "blocked"}};
constexpr std::array kKinds{
    std::pair{ChangeKind::kCreated, "created"}, std::pair{ChangeKind::kPrice, "price"},
    std::pair{ChangeKind::kStock, "stock"},     std::pair{ChangeKind::kPriceStock, "price_stock"},
    std::pair{ChangeKind::kZeroed, "zeroed"},   std::pair{ChangeKind::kFailed, "failed"}};

// E is deduced from the table and from the value alike, so looking up a value in another enum's
// table does not compile.
template <typename E, std::size_t N>
const char* text_of(const std::array<std::pair<E, const char*>, N>& table, E value) {
  for (const auto& [v, text] : table) {
    if (v == value) return text;
  }
  return "";
}

template <typename E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<E, const char*>, N>& table,
                          std::string_view text) {
  for (const auto& [v, t] : table) {
    // Compares contents exactly, case included: "running" gives kRunning, "Running" gives nullopt.
    if (text == t) return v;
  }
  return std::nullopt;
}

}  // namespace

const char* trigger_text(RunTrigger trigger) { return text_of(kTriggers, trigger); }
const char* outcome_text(RunOutcome outcome) { return text_of(kOutcomes, outcome); }
const char* change_kind_text(ChangeKind kind) { return text_of(kKinds, kind); }
std::optional<RunTrigger> parse_trigger(std::string_view text) { return value_of(kTriggers, text); }
std::optional<RunOutcome> parse_outcome(std::string_view text) { return value_of(kOutcomes, text); }
std::optional<ChangeKind> parse_change_kind(std::string_view text) {
  return value_of(kKinds, text);
}

}  // namespace kestrova::catalogue
