#pragma once
// For tests and benchmarks: the fake SQL Server (fake_sql_server.py, beside
// this file) started on a free loopback port with a script, and what it
// received. The script is the JSON that fake_sql_server.py describes; the
// server's TLS certificate comes from a test CA made for it.

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kestrova::sources::testing {

class FakeSqlServer {
 public:
  // Throws std::runtime_error when the server does not come up.
  explicit FakeSqlServer(const nlohmann::json& script);

  int port() const { return port_; }

  // Everything received so far, one object per event, in order: "connect",
  // "prelogin" (encryption), "tls", "login" (user, password, database,
  // ...), "batch" (sql), "rpc" (proc, sql, declaration, params),
  // "attention", "closed".
  std::vector<nlohmann::json> events() const;
  // The events of one kind.
  std::vector<nlohmann::json> events(const std::string& kind) const;
  // The SQL of every batch and RPC call, in order.
  std::vector<std::string> statements() const;

  // Waits until `count` events of `kind` arrived; false on time-out.
  bool wait_for(const std::string& kind, std::size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  kestrova::testing::TempDir dir_;
  kestrova::testing::TestCa ca_;
  kestrova::testing::ChildProcess process_;
  int port_ = 0;
};

}  // namespace kestrova::sources::testing
