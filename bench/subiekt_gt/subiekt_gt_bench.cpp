// The Subiekt GT source against the fake SQL Server: products in two
// warehouses, served over the same encrypted TDS as a real server.
//
//   subiekt_gt_bench [--products N] [--rounds N]
//
// Each round times, on the same server:
//   bare read: a plain ODBC client running the source's product query and
//              reading every column of every row into memory (the floor:
//              what the server and the driver need to deliver the rows);
//   fetch:     the adapter's fetch_products into a fresh catalogue (reading,
//              mapping, staging and reading the ids back);
//   refetch:   the same fetch again, every row now an update.
// Medians over the rounds are printed, with fetch / bare read.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "catalogue/record_ops.h"
#include "catalogue/schema.h"
#include "common/process_log.h"
#include "common/utf8.h"
#include "sources/subiekt_gt_mssql/connection_text.h"
#include "sources/subiekt_gt_mssql/product_query.h"
#include "sources/subiekt_gt_mssql/subiekt_gt_mssql_adapter.h"
#include "sources/subiekt_gt_mssql/testing/erp_database.h"
#include "sources/subiekt_gt_mssql/testing/fake_sql_server.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench;pass";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class NullSink : public common::LogSink {
 public:
  void write_line(std::string_view) override {}
};

// Products 1..n, every third with an additional barcode, stock in
// warehouses 1 and 2, descriptions with Polish letters.
std::string erp_rows(std::size_t products) {
  return fmt::format(R"sql(
INSERT INTO sl_StawkaVAT VALUES (1, '23', 23), (2, '8', 8);
INSERT INTO sl_Magazyn VALUES (1, 'MAG', 'Magazyn główny', 1), (2, 'SKL', 'Sklep', 1);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO tw__Towar SELECT i, 'SYM-' || i, 'Wiertarka udarowa model ' || i,
  'Opis produktu ' || i || ': zażółć gęślą jaźń, moc 750 W, uchwyt 13 mm.', 1 + i % 2,
  1.25 + i % 7, 10 + i % 3, 20, 30.5, printf('590%010d', i), 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO tw_Cena (tc_IdTowar, tc_CenaNetto1, tc_CenaBrutto1)
  SELECT i, 10 + (i % 1000) * 0.37, (10 + (i % 1000) * 0.37) * 1.23 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO tw_Stan SELECT i, 1, i % 17 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO tw_Stan SELECT i, 2, i % 5 + 0.5 FROM n;
WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 3 FROM n WHERE i + 3 <= {0})
INSERT INTO tw_KodKreskowy (kk_IdTowar, kk_Kod) SELECT i, printf('200%010d', i) FROM n;
)sql",
                     products);
}

void check(SQLRETURN done, const char* what) {
  if (!SQL_SUCCEEDED(done) && done != SQL_NO_DATA) throw std::runtime_error(what);
}

// A plain ODBC client: the product query, every value read into memory.
std::size_t bare_read(const std::string& connection_text, const std::string& query) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "environment");
  check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        "version");
  check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "connection");
  std::u16string wide = common::to_utf16(connection_text);
  check(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                          static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT),
        "connect");
  check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), "statement");
  SQLINTEGER warehouses[] = {1, 2};
  SQLLEN indicators[] = {0, 0};
  for (SQLUSMALLINT i = 0; i < 2; ++i) {
    check(SQLBindParameter(stmt, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                           &warehouses[i], 0, &indicators[i]),
          "bind");
  }
  std::string text = query;
  check(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                      static_cast<SQLINTEGER>(text.size())),
        "query");
  // Column kinds in query order: integers, texts, doubles.
  constexpr char kKinds[] = "itttiddddtdddtd";
  struct Row {
    std::vector<std::optional<std::int64_t>> integers;
    std::vector<std::optional<double>> reals;
    std::vector<std::optional<std::string>> texts;
  };
  std::vector<Row> rows;
  char buffer[4096];
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    Row& row = rows.emplace_back();
    for (SQLUSMALLINT c = 0; c < 15; ++c) {
      SQLLEN indicator = 0;
      if (kKinds[c] == 'i') {
        SQLBIGINT v = 0;
        check(SQLGetData(stmt, c + 1, SQL_C_SBIGINT, &v, 0, &indicator), "integer");
        row.integers.push_back(indicator == SQL_NULL_DATA ? std::nullopt
                                                          : std::optional<std::int64_t>(v));
      } else if (kKinds[c] == 'd') {
        double v = 0;
        check(SQLGetData(stmt, c + 1, SQL_C_DOUBLE, &v, 0, &indicator), "double");
        row.reals.push_back(indicator == SQL_NULL_DATA ? std::nullopt : std::optional<double>(v));
      } else {
        check(SQLGetData(stmt, c + 1, SQL_C_CHAR, buffer, sizeof(buffer), &indicator), "text");
        row.texts.push_back(indicator == SQL_NULL_DATA ? std::nullopt
                                                       : std::optional<std::string>(buffer));
      }
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rows.size();
}

struct Options {
  std::size_t products = 50000;
  int rounds = 5;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (flag == "--products" && value > 0) {
      options.products = static_cast<std::size_t>(value);
    } else if (flag == "--rounds" && value > 0) {
      options.rounds = static_cast<int>(value);
    } else {
      std::fprintf(stderr, "usage: subiekt_gt_bench [--products N] [--rounds N]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  Json script = sources::testing::erp_script(erp_rows(options.products));
  script["logins"] = {{kUser, kPassword}};
  sources::testing::FakeSqlServer erp(script);

  const Json config = {{"server", "127.0.0.1"}, {"port", erp.port()},    {"database", "Firma"},
                       {"username", kUser},     {"password", kPassword}, {"warehouseIds", {1, 2}}};
  const auto connection_text = sources::subiekt_gt::connection_text({.server = "127.0.0.1",
                                                                     .port = erp.port(),
                                                                     .database = "Firma",
                                                                     .username = kUser,
                                                                     .password = kPassword});
  if (!connection_text) throw std::runtime_error(connection_text.error().message());
  const std::string query = sources::subiekt_gt::product_query(1, 2);

  common::ProcessLog quiet({std::make_shared<NullSink>()});
  sources::SubiektGtMssqlAdapter adapter(quiet);
  std::vector<double> bare, fetch, refetch;
  std::size_t read = 0, fetched = 0;
  for (int round = 0; round < options.rounds; ++round) {
    auto start = Clock::now();
    read = bare_read(*connection_text, query);
    bare.push_back(seconds_since(start));

    kestrova::testing::TempDir dir;
    auto db = catalogue::Db::open((dir / "bench.db").string(), quiet);
    if (!db) throw std::runtime_error(db.error().message());
    if (auto schema = catalogue::ensure_schema(**db); !schema) {
      throw std::runtime_error(schema.error().message());
    }
    catalogue::Wholesaler row{.name = "bench", .type = "subiekt_gt_mssql", .config = "{}"};
    auto wholesaler = catalogue::insert(**db, row);
    if (!wholesaler) throw std::runtime_error(wholesaler.error().message());
    const engine::FetchSettings settings{.config = config,
                                         .catalogue_db = db->get(),
                                         .wholesaler_id = *wholesaler,
                                         .is_stopped = {}};
    for (std::vector<double>* times : {&fetch, &refetch}) {
      start = Clock::now();
      auto products = adapter.fetch_products(settings);
      times->push_back(seconds_since(start));
      if (!products) throw std::runtime_error(products.error().message());
      if (products->empty() || products->back().db_product_id == 0) {
        throw std::runtime_error("products were not staged");
      }
      fetched = products->size();
    }
  }

  const double bare_s = median(bare), fetch_s = median(fetch), refetch_s = median(refetch);
  std::printf("products: %zu read bare, %zu fetched; %d rounds, medians\n", read, fetched,
              options.rounds);
  std::printf("bare ODBC read:         %7.3f s  %9.0f products/s\n", bare_s, read / bare_s);
  std::printf("fetch + staging (new):  %7.3f s  %9.0f products/s  %.2fx bare read\n", fetch_s,
              fetched / fetch_s, fetch_s / bare_s);
  std::printf("fetch + staging (again):%7.3f s  %9.0f products/s  %.2fx bare read\n", refetch_s,
              fetched / refetch_s, refetch_s / bare_s);
  return 0;
}
