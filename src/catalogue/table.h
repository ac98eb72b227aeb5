#pragma once
// How each record maps onto its table: the column list, in order, with the
// declared type and the binding and reading of each field. The record
// operations and the schema both work from this one description.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/records.h"

namespace kestrova::catalogue {

enum class ColumnType { kId, kInteger, kReal, kText, kNumeric, kDatetime, kBlob };

// The declared type as written in CREATE TABLE ("integer PRIMARY KEY
// AUTOINCREMENT", "integer", "real", "text", "numeric", "datetime", "blob").
std::string_view declared_type(ColumnType type);

struct ColumnDef {
  std::string_view name;
  ColumnType type;
};

template <typename R>
struct Field {
  ColumnDef column;
  void (*bind)(Statement& stmt, int index, const R& record);
  void (*read)(const Row& row, int col, R& record);
  // A JSON settings object whose credential members are sealed at rest.
  std::optional<std::string> R::*sealed_config = nullptr;
};

namespace detail {

template <typename>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
  using Record = R;
  using Value = T;
};

}  // namespace detail

// The field for `Member` stored in a column of the given type.
template <auto Member, ColumnType Type>
constexpr Field<typename detail::MemberOf<decltype(Member)>::Record> field(std::string_view name) {
  using R = typename detail::MemberOf<decltype(Member)>::Record;
  using T = typename detail::MemberOf<decltype(Member)>::Value;
  Field<R> f{{name, Type}, nullptr, nullptr};
  f.bind = [](Statement& stmt, int index, const R& record) {
    if constexpr (Type == ColumnType::kBlob) {
      static_assert(std::is_same_v<T, std::optional<std::string>>);
      stmt.bind(index, as_blob(record.*Member));
    } else {
      stmt.bind(index, record.*Member);
    }
  };
  f.read = [](const Row& row, int col, R& record) { record.*Member = row.get<T>(col); };
  return f;
}

// A blob column holding a settings object with sealed credentials.
template <auto Member>
constexpr auto sealed_config_field(std::string_view name) {
  auto f = field<Member, ColumnType::kBlob>(name);
  f.sealed_config = Member;
  return f;
}

// Specialised for each record in table.cpp.
template <typename R>
struct RecordTable {
  static std::string_view name();
  static std::span<const Field<R>> fields();
};

#define KESTROVA_DECLARE_TABLE(Record)          \
  template <>                                   \
  std::string_view RecordTable<Record>::name(); \
  template <>                                   \
  std::span<const Field<Record>> RecordTable<Record>::fields();
KESTROVA_DECLARE_TABLE(Wholesaler)
KESTROVA_DECLARE_TABLE(Platform)
KESTROVA_DECLARE_TABLE(PriceTier)
KESTROVA_DECLARE_TABLE(Integration)
KESTROVA_DECLARE_TABLE(Product)
KESTROVA_DECLARE_TABLE(IntegrationProduct)
KESTROVA_DECLARE_TABLE(Setting)
KESTROVA_DECLARE_TABLE(IntegrationLog)
#undef KESTROVA_DECLARE_TABLE

// The column specs of a record's table, in order.
template <typename R>
std::vector<ColumnDef> column_defs() {
  std::vector<ColumnDef> out;
  for (const auto& f : RecordTable<R>::fields()) out.push_back(f.column);
  return out;
}

}  // namespace kestrova::catalogue
