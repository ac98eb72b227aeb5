/*
 * Runs small shell scripts written to a temporary folder to check both ways of starting a program.
 * The scripts write their arguments to a record file, which the tests read back. run_program is
 * expected to have finished by the time it returns, while start_detached is expected to return
 * with its program still running.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using namespace std::chrono_literals;

std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  write_file(path, "#!/bin/sh\n" + body);
  // The kernel runs a script by its #! line only if the file is executable, so the owner's execute
  // bit must be set.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(ProcessTest, RunProgramWaitsAndNamesTheCommandThatFailed) {
  TempDir dir;
  const auto record = dir / "record";
  const auto ok = script(dir, "ok", "echo \"$@\" > '" + record.string() + "'\n");
  const auto failing = script(dir, "failing", "exit 3\n");
  // The record is read right after the call, with no polling: if run_program did not wait, the
  // file could still be missing or empty.
  ASSERT_TRUE(run_program(ok.string(), {"enable", "Unit.service"}));
  EXPECT_EQ(read_file(record), "enable Unit.service\n");

  const struct {
    std::string program;
    std::string error;
  } cases[] = {
      {failing.string(), failing.string() + " start x: exit status 3"},
      {(dir / "missing").string(),
       (dir / "missing").string() + " start x: no such file or directory"},
      {"kestrova-no-such-command", "kestrova-no-such-command start x: no such file or directory"},
  };
  // The rows cover a program that runs and exits with 3, a path that does not exist, and a bare
  // name that PATH does not resolve. All three errors must begin with the whole command, arguments
  // included.
  for (const auto& c : cases) {
    auto ran = run_program(c.program, {"start", "x"});
    ASSERT_FALSE(ran) << c.program;
    EXPECT_EQ(ran.error().message(), c.error);
  }
}

TEST(ProcessTest, StartDetachedReportsAProgramThatCannotStartAndLeavesOneThatCanRunning) {
  TempDir dir;
  const auto record = dir / "record";
  // It outlives the call: it waits for the test to let it write.
  const auto started = script(dir, "started",
                              "while [ ! -e '" + (dir / "go").string() +
                                  "' ]; do sleep 0.01; done\n"
                                  "echo \"$@\" > '" +
                                  record.string() +
                                  ".part'\n"
                                  "mv '" +
                                  record.string() + ".part' '" + record.string() + "'\n");
  ASSERT_TRUE(start_detached(started.string(), {"/NOBROWSER"}));
  write_file(dir / "go", "");
  // Polls for at most 500 x 20 ms, about 10 seconds, so a program that never ran fails the test
  // instead of hanging it. The script writes to a .part file and renames it, so once the record
  // exists its line is complete.
  for (int attempt = 0; attempt < 500 && !std::filesystem::exists(record); ++attempt) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(read_file(record), "/NOBROWSER\n");

  // The content is a valid script, but the file does not get the permissions that script() sets,
  // so the refusal comes from the missing execute bit.
  const auto not_executable = dir / "plain";
  write_file(not_executable, "#!/bin/sh\n");
  auto refused = start_detached(not_executable.string(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "start " + not_executable.string() + ": permission denied");
  auto missing = start_detached("kestrova-no-such-command", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "start kestrova-no-such-command: no such file or directory");
}

}  // namespace
}  // namespace kestrova::platform
