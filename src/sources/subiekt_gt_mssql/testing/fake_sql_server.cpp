/*
 * Runs the fake server as a Python child process and reads back what it received. The constructor
 * passes the script in through a temporary directory and takes the port from the line the server
 * prints once it listens. The server's record is a file of JSON lines in that directory. It is
 * read and parsed afresh on each call to events(), on which the filtered views and the waiting are
 * built, so no received data is cached here.
 */
#include "sources/subiekt_gt_mssql/testing/fake_sql_server.h"

#include <sstream>
#include <stdexcept>
#include <thread>

namespace kestrova::sources::testing {
namespace {

using kestrova::testing::read_file;

constexpr const char* kPython = "/usr/bin/python3";

// Writes the script where the server reads it; the arguments that start it.
std::vector<std::string> arguments(const kestrova::testing::TempDir& dir,
                                   const kestrova::testing::TestCa& ca,
                                   const nlohmann::json& script) {
  kestrova::testing::write_file(dir / "script.json", script.dump());
  return {KESTROVA_FAKE_SQL_SERVER,
          "--script",
          (dir / "script.json").string(),
          "--record",
          (dir / "received.jsonl").string(),
          "--certificate",
          ca.certificate_file().string(),
          "--key",
          ca.key_file().string()};
}

}  // namespace

// dir_ and ca_ are declared before process_ and so are already built when arguments() writes the
// script and names the certificate files; process_ must stay below them in the class.
FakeSqlServer::FakeSqlServer(const nlohmann::json& script)
    : process_(kPython, arguments(dir_, ca_, script), {}, dir_.path()) {
  constexpr std::string_view kListening = "listening on ";
  if (!process_.wait_for_output(std::string(kListening), std::chrono::seconds(20))) {
    throw std::runtime_error("the fake SQL Server did not start: " + process_.stderr_text());
  }
  const std::string out = process_.stdout_text();
  port_ = std::stoi(out.substr(out.find(kListening) + kListening.size()));
}

std::vector<nlohmann::json> FakeSqlServer::events() const {
  std::vector<nlohmann::json> events;
  std::istringstream lines(read_file(dir_ / "received.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    // The last line may be half written while the server runs.
    auto event = nlohmann::json::parse(line, nullptr, false);
    // With exceptions off, a line that does not parse gives a discarded value, and a later call
    // can still pick it up whole.
    if (!event.is_discarded()) events.push_back(std::move(event));
  }
  return events;
}

std::vector<nlohmann::json> FakeSqlServer::events(const std::string& kind) const {
  std::vector<nlohmann::json> found;
  for (auto& event : events()) {
    if (event["event"] == kind) found.push_back(std::move(event));
  }
  return found;
}

std::vector<std::string> FakeSqlServer::statements() const {
  std::vector<std::string> sql;
  for (const auto& event : events()) {
    if (event["event"] == "batch" || event["event"] == "rpc") sql.push_back(event["sql"]);
  }
  return sql;
}

bool FakeSqlServer::wait_for(const std::string& kind, std::size_t count,
                             std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Counts from the server's start, not from this call: waiting for a second "login" takes a count
  // of 2. The events are checked before the deadline, so even a zero limit gets one look.
  while (events(kind).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kestrova::sources::testing
