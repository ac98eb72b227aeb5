// The binary's command line: the service control actions against a fake
// systemctl and a unit folder of the test's own, --help and --version, and
// SIGHUP stopping a running server like SIGTERM.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "running_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs the binary with different arguments and checks its exit status, its output, the systemctl
// calls it made and the unit file it left. The fixture points the binary at a script in place of
// systemctl and at a temporary folder for its files, so the machine's own services stay untouched.
// The control test is one sequence in which each step starts from the unit file the step before
// left behind. The last test uses a running server instead and ends it with SIGHUP.
constexpr char kValidActions[] =
    "Valid actions: [\"start\" \"stop\" \"restart\" \"install\" \"uninstall\"]\n";

// What one finished launch left behind. An empty status means there was no exit code, as after
// death by a signal, and it compares unequal to every expected number.
struct Launched {
  std::optional<int> status;
  std::string out;
  std::string err;
};

class LaunchTest : public ::testing::Test {
 protected:
  // The paths used here are members with initialisers, so they are ready before this body runs.
  LaunchTest() {
    std::filesystem::create_directory(units_);
    // Records each call as one line and exits with the status the test set.
    testing::write_file(systemctl_, "#!/bin/sh\necho \"$@\" >> '" + calls_.string() +
                                        "'\nexit $(cat '" + (dir_ / "exit-status").string() +
                                        "' 2>/dev/null || echo 0)\n");
    // Includes the execute permission, without which the binary could not run the script.
    std::filesystem::permissions(systemctl_, std::filesystem::perms::owner_all);
  }

  // Sends every file the binary might write into the test's folder, which is also its working
  // directory and so ends up in the installed unit. Port 0 lets the system pick a free port, so a
  // server started by mistake would not clash with another.
  Launched launch(const std::vector<std::string>& args) {
    testing::ChildProcess child(KESTROVA_BINARY, args,
                                {{"KESTROVA_SYSTEMD_UNIT_DIR", units_.string()},
                                 {"KESTROVA_SYSTEMCTL", systemctl_.string()},
                                 {"KESTROVA_DATABASE_PATH", (dir_ / "k.db").string()},
                                 {"KESTROVA_FILE_LOGGER_FILENAME", (dir_ / "k.log").string()},
                                 {"KESTROVA_SECRET_KEY_FILE", (dir_ / "secret.key").string()},
                                 {"KESTROVA_SERVER_PORT", "0"}},
                                dir_.path());
    // A braced list is evaluated from left to right, so the output is read only after the wait.
    Launched launched{child.wait(30s), child.stdout_text(), child.stderr_text()};
    return launched;
  }

  // The calls since the last look.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(calls_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Makes the next look start from nothing. If no call was made there is no file, which remove()
    // accepts, and the list is empty.
    std::filesystem::remove(calls_);
    return lines;
  }

  // The unit install writes: this binary, run in the folder it was installed from.
  std::string expected_unit() const {
    std::string user;
    // Run by root without sudo, the service runs as root.
    if (::geteuid() != 0) user = std::string("User=") + ::getpwuid(::geteuid())->pw_name + "\n";
    // The comparison is exact, so a change to the unit's text must be made here as well. The path
    // in ExecStart is canonical, with symbolic links resolved, and quoted so that spaces in it do
    // not split the command.
    return "# Kestrova Service (KestrovaService)\n"
           "[Unit]\n"
           "Description=Backend service for kestrova product synchronization\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n" +
           user + "WorkingDirectory=" + dir_.path().string() +
           "\n"
           "ExecStart=\"" +
           std::filesystem::canonical(KESTROVA_BINARY).string() +
           "\"\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
  }

  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order of their declaration.
  testing::TempDir dir_;
  const std::filesystem::path units_ = dir_ / "units";
  const std::filesystem::path unit_ = units_ / "KestrovaService.service";
  const std::filesystem::path systemctl_ = dir_ / "systemctl";
  const std::filesystem::path calls_ = dir_ / "calls";
};

TEST_F(LaunchTest, ControlActionsActThroughSystemctlAndExitWithoutAServer) {
  const std::string unit = unit_.string();
  const std::string systemctl = systemctl_.string();
  // The order of the steps matters. The second install fails because the first one left its unit,
  // and the last install can get as far as systemctl only because an uninstall has removed it.
  const struct {
    std::vector<std::string> args;
    // What the script exits with. Whatever it is, the binary itself reports failure as 1: a start
    // with status 5 here ends with 1 and names the 5 in its message.
    int systemctl_status;
    int want_status;
    // Also shows where an action stops on failure. A failed daemon-reload keeps install from
    // calling enable and leaves no unit behind, while a failed disable makes uninstall keep the
    // unit and skip the reload.
    std::vector<std::string> want_calls;
    std::string want_error;  // after the valid actions line; empty: no error
    bool unit_after;
  } steps[] = {
      {{"install"}, 0, 0, {"daemon-reload", "enable KestrovaService.service"}, "", true},
      {{"install"},
       0,
       1,
       {},
       "service KestrovaService is already installed: " + unit + " exists\n",
       true},
      {{"start"}, 0, 0, {"start KestrovaService.service"}, "", true},
      {{"stop"}, 0, 0, {"stop KestrovaService.service"}, "", true},
      {{"restart"}, 0, 0, {"restart KestrovaService.service"}, "", true},
      {{"restart", "ignored"}, 0, 0, {"restart KestrovaService.service"}, "", true},
      {{"start"},
       5,
       1,
       {"start KestrovaService.service"},
       systemctl + " start KestrovaService.service: exit status 5\n",
       true},
      {{"uninstall"},
       5,
       1,
       {"disable KestrovaService.service"},
       systemctl + " disable KestrovaService.service: exit status 5\n",
       true},
      {{"uninstall"}, 0, 0, {"disable KestrovaService.service", "daemon-reload"}, "", false},
      {{"uninstall"},
       0,
       1,
       {},
       "service KestrovaService is not installed: " + unit + " does not exist\n",
       false},
      {{"install"}, 5, 1, {"daemon-reload"}, systemctl + " daemon-reload: exit status 5\n", false},
      {{"serve"}, 0, 1, {}, "unknown action \"serve\"\n", false},
      {{"--port=9000"}, 0, 1, {}, "unknown action \"--port=9000\"\n", false},
      {{""}, 0, 1, {}, "unknown action \"\"\n", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.args) + " with systemctl status " +
                 std::to_string(step.systemctl_status));
    // Written anew for each step, because the script reads the status at the time it is called.
    testing::write_file(dir_ / "exit-status", std::to_string(step.systemctl_status));
    const Launched launched = launch(step.args);
    EXPECT_EQ(launched.status, step.want_status);
    // Also clears the record, so it has to be called exactly once in every step, including those
    // that expect no calls.
    EXPECT_EQ(calls(), step.want_calls);
    EXPECT_EQ(launched.err, step.want_error.empty() ? "" : kValidActions + step.want_error);
    EXPECT_EQ(launched.out, "");
    EXPECT_EQ(std::filesystem::exists(unit_), step.unit_after);
    if (step.unit_after) {
      // The steps after the first install must leave the text of the unit as it was, also when
      // they fail.
      EXPECT_EQ(testing::read_file(unit_), expected_unit());
    }
  }
  // No action started a server.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "k.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "k.log"));
}

TEST_F(LaunchTest, HelpAndVersionPrintAndExitWithoutAction) {
  for (const char* help : {"--help", "-h"}) {
    const Launched launched = launch({help});
    EXPECT_EQ(launched.status, 0) << help;
    EXPECT_EQ(launched.err, "") << help;
    // The unit path is the one in the test's folder, so the help text has to follow
    // KESTROVA_SYSTEMD_UNIT_DIR.
    for (const std::string& named :
         {std::string("install"), std::string("uninstall"), std::string("start"),
          std::string("stop"), std::string("restart"), std::string(".env"),
          std::string("README.md"), unit_.string()}) {
      EXPECT_THAT(launched.out, HasSubstr(named)) << help;
    }
  }
  const Launched version = launch({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string(KESTROVA_VERSION) + "\n");
  // Covers all three launches of this test, as the record has not been looked at before.
  EXPECT_EQ(calls(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "k.db"));
}

TEST(HangupTest, AClosedTerminalStopsTheServerLikeSigterm) {
  testing::TempDir dir;
  testing::RunningServer server(dir);
  server.process.signal(SIGHUP);
  // Unhandled, SIGHUP would kill the process and leave no exit code, so a status of 0 shows that
  // the server caught it and ended on its own.
  ASSERT_EQ(server.process.wait(30s), 0) << server.process.stderr_text();
  const std::string out = server.process.stdout_text();
  EXPECT_THAT(out, HasSubstr("Stopping service...\n"));
  EXPECT_THAT(out, HasSubstr("Closing database connection...\n"));
}

}  // namespace
}  // namespace kestrova
