#pragma once
// For tests and benchmarks: the Subiekt GT tables that the source reads, as
// a script for the fake SQL Server, with the column types a real company
// database sends them in (single-byte texts in the Polish code page).

#include <string>

#include <nlohmann/json.hpp>

namespace kestrova::sources::testing {

// Tables and the indexes the queries need, without rows.
inline constexpr const char* kErpSchema = R"sql(
CREATE TABLE tw__Towar (tw_Id INTEGER, tw_Symbol TEXT, tw_Nazwa TEXT, tw_Opis TEXT,
  tw_IdVatSp INTEGER, tw_Masa REAL, tw_Wysokosc REAL, tw_Szerokosc REAL, tw_Glebokosc REAL,
  tw_PodstKodKresk TEXT, tw_Usuniety INTEGER NOT NULL DEFAULT 0);
CREATE TABLE tw_Cena (tc_IdTowar INTEGER,
  tc_CenaNetto1 REAL, tc_CenaBrutto1 REAL, tc_CenaNetto2 REAL, tc_CenaBrutto2 REAL,
  tc_CenaNetto3 REAL, tc_CenaBrutto3 REAL, tc_CenaNetto4 REAL, tc_CenaBrutto4 REAL,
  tc_CenaNetto5 REAL, tc_CenaBrutto5 REAL, tc_CenaNetto6 REAL, tc_CenaBrutto6 REAL,
  tc_CenaNetto7 REAL, tc_CenaBrutto7 REAL, tc_CenaNetto8 REAL, tc_CenaBrutto8 REAL,
  tc_CenaNetto9 REAL, tc_CenaBrutto9 REAL, tc_CenaNetto10 REAL, tc_CenaBrutto10 REAL);
CREATE TABLE tw_Stan (st_TowId INTEGER, st_MagId INTEGER, st_Stan REAL);
CREATE TABLE tw_KodKreskowy (kk_Id INTEGER PRIMARY KEY, kk_IdTowar INTEGER, kk_Kod TEXT);
CREATE TABLE sl_StawkaVAT (vat_Id INTEGER PRIMARY KEY, vat_Symbol TEXT, vat_Stawka REAL);
CREATE TABLE sl_Magazyn (mag_Id INTEGER PRIMARY KEY, mag_Symbol TEXT, mag_Nazwa TEXT,
  mag_Status INTEGER);
CREATE INDEX tw_Cena_towar ON tw_Cena (tc_IdTowar);
CREATE INDEX tw_Stan_towar ON tw_Stan (st_TowId, st_MagId);
CREATE INDEX tw_KodKreskowy_towar ON tw_KodKreskowy (kk_IdTowar, kk_Id);
)sql";

// Result column name -> the type the fake sends it as.
inline nlohmann::json erp_column_types() {
  return {
      {"tw_Id", "int"},
      {"tw_Symbol", "varchar(20)"},
      {"tw_Nazwa", "varchar(50)"},
      {"tw_Opis", "varchar(max)"},
      {"tw_IdVatSp", "int"},
      {"tw_Masa", "float"},
      {"tw_Wysokosc", "decimal(19,4)"},
      {"tw_Szerokosc", "decimal(19,4)"},
      {"tw_Glebokosc", "decimal(19,4)"},
      {"tw_PodstKodKresk", "varchar(20)"},
      {"price_net", "decimal(19,4)"},
      {"price_gross", "decimal(19,4)"},
      {"stock", "decimal(38,4)"},
      {"ean", "varchar(20)"},
      {"vat_rate", "decimal(19,4)"},
      {"id", "int"},
      {"name", "nvarchar(50)"},
  };
}

// A script whose database holds the tables and then runs `rows` (SQL).
inline nlohmann::json erp_script(const std::string& rows = "") {
  return {{"database", std::string(kErpSchema) + rows}, {"column_types", erp_column_types()}};
}

}  // namespace kestrova::sources::testing
