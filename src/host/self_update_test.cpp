/*
 * Runs check_for_update() against a local HTTPS server and compares the boxes, log lines,
 * requested paths and exit status with what each case expects. An UpdateCase describes one run;
 * check() turns it into server state, scripted dialogs and settings, and returns an Outcome. The
 * installer served is a shell script signed with a key made for the test, so verification and
 * start are exercised for real, and the file that the script writes shows that it ran.
 */
#include "host/self_update.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "common/base64.h"
#include "support/fake_http_server.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace kestrova::host {
namespace {

using namespace std::chrono_literals;
using kestrova::testing::FakeHttpServer;
using ::testing::ElementsAre;

// Fixed so that target() can foretell the name of the downloaded file.
constexpr int kProcessId = 4242;
// The paths are spelled out again rather than shared with self_update.cpp, so a change made there
// alone fails the tests.
constexpr std::string_view kVersionPath = "/kestrova/version.json";
constexpr std::string_view kInstallerPath = "/kestrova/latest/kestrova-installer.exe";
constexpr std::string_view kSignaturePath = "/kestrova/latest/kestrova-installer.exe.sig";

// An Ed25519 key pair of the program's maker, made for the test.
class Signer {
 public:
  // Each Signer makes a new key. The fixture owns one, so all runs within a test share a key and
  // different tests do not.
  Signer() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

  std::string public_key_base64() const {
    // A raw Ed25519 public key is 32 bytes long. The size passed in tells OpenSSL how much room
    // there is and comes back as the length written.
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return common::base64_encode(raw);
  }

  std::string sign(std::string_view bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes long.
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing; it also has to be
    // signed in one call, not piece by piece.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

enum class Installer { kServed, kMissing, kRedirectLoop };
// Says how the handler treats good_signature: sent as it is, with one bit changed, answered with
// 404, or cut by one byte.
enum class Signature { kGood, kOfOtherBytes, kMissing, kWrongSize };

// The update server: answers as the case says and records the paths asked for.
struct UpdateServerState {
  // Held by the handler for a whole request, and by check() when it copies the paths.
  std::mutex mu;
  int version_status = 200;
  std::string version_body;
  Installer installer = Installer::kServed;
  std::string installer_body;
  Signature signature = Signature::kGood;
  std::string good_signature;
  std::vector<std::string> paths;
};

// The handler keeps a reference to the state, so the state must outlive the server. check()
// declares it first, which means it is destroyed last.
std::unique_ptr<FakeHttpServer> update_server(UpdateServerState& state) {
  auto server = std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::kHttps);
  // One route takes every GET, so a request that no case expects is recorded too and fails the
  // comparison of paths.
  server->route("GET", ".*", [&state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state.mu);
    // Recorded before the answer is chosen, so requests that end in 404 or a redirect count as
    // well.
    state.paths.push_back(req.path);
    if (req.path == kVersionPath) {
      res.status = state.version_status;
      res.set_content(state.version_body, "application/json");
    } else if (req.path == kInstallerPath && state.installer == Installer::kServed) {
      res.set_content(state.installer_body, "application/octet-stream");
    } else if (req.path == kInstallerPath && state.installer == Installer::kRedirectLoop) {
      // Points back to the same path, so the client goes round until it gives up. The case below
      // expects 11 requests: the first one and ten redirects.
      res.set_redirect(std::string(kInstallerPath));
    } else if (req.path == kSignaturePath && state.signature != Signature::kMissing) {
      std::string signature = state.good_signature;
      // Flips one bit and keeps the length, so the signature gets past the size check and fails
      // only when it is compared with the installer.
      if (state.signature == Signature::kOfOtherBytes) signature[0] ^= 0x01;
      // Leaves 63 of the 64 bytes, the number that the expected log line names.
      if (state.signature == Signature::kWrongSize) signature.pop_back();
      res.set_content(signature, "application/octet-stream");
    } else {
      // Also answers for an installer or a signature set to kMissing, since the conditions above
      // let those through.
      res.status = 404;
      res.set_content("not here", "text/plain");
    }
  });
  return server;
}

// Owns its strings, because the views handed to message_box() need not live longer than the call.
// The stream operator lets a failed comparison print readable boxes.
struct Box {
  std::string title;
  std::string text;
  unsigned style;
  friend bool operator==(const Box&, const Box&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.title << " | " << box.text << " | " << box.style;
  }
};

// Answers every question as the test says; records every box.
class ScriptedDialogs : public platform::Dialogs {
 public:
  explicit ScriptedDialogs(int answer) : answer_(answer) {}
  int message_box(std::string_view title, std::string_view text, unsigned style) override {
    boxes.push_back({std::string(title), std::string(text), style});
    // Only a Yes/No box gets the scripted answer; the others are answered with OK, the one button
    // they have.
    return (style & platform::kBoxYesNo) != 0 ? answer_ : platform::kAnswerOk;
  }
  std::vector<Box> boxes;

 private:
  int answer_;
};

// The styles here and below are plain numbers, not the platform constants, so the tests also pin
// the values that reach the dialog. 36 belongs to the question, 16 to errors and 64 to
// information.
Box offer(std::string_view published, std::string_view own) {
  return {"Dostępna aktualizacja",
          fmt::format("Dostępna jest nowa wersja: {} (obecna: {}).\nCzy chcesz ją teraz pobrać i "
                      "zainstalować?",
                      published, own),
          36};
}
const Box kUnreachable{
    "Błąd aktualizacji",
    "Nie udało się sprawdzić dostępności nowej wersji. Sprawdź połączenie z internetem.", 16};
const Box kUnreadable{"Błąd aktualizacji", "Serwer zwrócił nieprawidłowe dane o wersji.", 16};
const Box kDownloadFailed{"Błąd pobierania",
                          "Nie udało się pobrać instalatora. Spróbuj ponownie później.", 16};
const Box kDownloadComplete{"Aktualizacja",
                            "Pobieranie zakończone. Aplikacja zostanie teraz zamknięta, a "
                            "instalator zostanie uruchomiony.",
                            64};
const Box kNotStarted{"Błąd uruchamiania", "Nie udało się uruchomić instalatora.", 16};
Box up_to_date(std::string_view own) {
  return {"Aktualizacja", fmt::format("Posiadasz już najnowszą wersję aplikacji ({}).", own), 64};
}

// The installer: a script that records the arguments it was started with.
std::string recording_installer(const std::filesystem::path& record) {
  return fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}.part' && mv '{0}.part' '{0}'\n",
                     record.string());
}

// Polls up to 500 times, 20 ms apart, so it gives up after about 10 seconds. The wait is needed
// because the installer runs on its own and may write its record after check() has returned.
bool wait_for_file(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// `pattern` with its one '*' standing for any text.
bool matches(std::string_view line, std::string_view pattern) {
  // Only the first star is special; a second one would be compared as a plain character. Without a
  // star the whole line must be equal.
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return line == pattern;
  const std::string_view head = pattern.substr(0, star);
  const std::string_view tail = pattern.substr(star + 1);
  // The length test keeps head and tail from sharing characters: "aba" starts with "ab" and ends
  // with "ba", yet must not match "ab*ba".
  return line.size() >= head.size() + tail.size() && line.starts_with(head) && line.ends_with(tail);
}

struct Outcome {
  std::string base_url;
  std::vector<Box> boxes;
  std::vector<std::string> log;
  std::vector<std::string> paths;
  // Stays empty unless exit_process was called, which sets a status of 0 apart from no exit at
  // all.
  std::optional<int> exit_status;
};

// The defaults describe the run in which all goes well, from a newer version to a good signature,
// so a case names only what differs. Designated initializers must follow the order of these
// members.
struct UpdateCase {
  std::string own_version = "2.2.18";
  int version_status = 200;
  std::string version_body = R"({"version":"2.2.19"})";
  bool unreachable = false;
  int answer = platform::kAnswerYes;
  Installer installer = Installer::kServed;
  Signature signature = Signature::kGood;
  // When false, the installer check is given an empty key.
  bool public_key = true;
  // When unset, the update uses the fixture's temp_ folder.
  std::optional<std::filesystem::path> temp_directory{};
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  // Performs one update from start to end and returns what could be observed. It can be called
  // repeatedly in a test: server, log and dialogs are new each time, while the folders and the key
  // stay.
  Outcome check(const UpdateCase& run) {
    UpdateServerState state;
    state.version_status = run.version_status;
    state.version_body = run.version_body;
    state.installer = run.installer;
    state.installer_body = recording_installer(record_);
    state.signature = run.signature;
    // Signs exactly the bytes to be served; the handler spoils a copy when the case asks for it.
    state.good_signature = signer_.sign(state.installer_body);
    const auto server = update_server(state);

    auto sink = std::make_shared<common::MemorySink>();
    common::ProcessLog log({sink});
    ScriptedDialogs dialogs(run.answer);
    // Gets the CA file as well because the check fetches the signature from the server itself,
    // which is why the signature path turns up in the recorded requests.
    const auto installer_check = platform::make_installer_check(
        {.public_key = run.public_key ? signer_.public_key_base64() : "",
         .ca_file = server->ca_file()});
    Outcome outcome;
    outcome.base_url = server->base_url();
    // The slash added to server_url exercises the trimming in address(): the recorded paths would
    // otherwise begin with two slashes. The installer limit of 1 MiB is far above the size of the
    // script.
    const SelfUpdateSettings settings{
        .own_version = run.own_version,
        .server_url = run.unreachable
                          ? fmt::format("https://127.0.0.1:{}", kestrova::testing::free_port())
                          : server->base_url() + "/",
        .ca_file = server->ca_file(),
        .max_installer_size = std::size_t{1} << 20,
        .temp_directory = run.temp_directory.value_or(temp_.path()),
        .process_id = kProcessId,
    };
    // exit_process only stores the status and returns, so the test process lives on and the
    // outcome can be collected.
    check_for_update(settings, {.log = log,
                                .dialogs = dialogs,
                                .installer_check = *installer_check,
                                .exit_process = [&](int status) { outcome.exit_status = status; }});
    outcome.boxes = dialogs.boxes;
    outcome.log = sink->messages();
    std::lock_guard lock(state.mu);
    outcome.paths = state.paths;
    return outcome;
  }

  std::filesystem::path target() const {
    return temp_ / fmt::format("kestrova-setup-{}.exe", kProcessId);
  }

  testing::TempDir temp_;
  testing::TempDir elsewhere_;
  // Kept outside temp_, so the record never mixes with the files that the cleanup test lists. It
  // is built from elsewhere_ and therefore has to be declared after it.
  const std::filesystem::path record_ = elsewhere_ / "installer-arguments";
  Signer signer_;
};

// Covers the runs that end without a started installer: up to date, refused, or failed at some
// step. The paths show where each run stopped; without a public key, for example, the signature is
// not even requested.
TEST_F(SelfUpdateTest, EachCaseShowsItsBoxesWritesItsLinesAndAsksOnlyWhatItNeeds) {
  const std::string version(kVersionPath);
  const std::string installer(kInstallerPath);
  // The huge document is 17 MiB of spaces, above the client's limit of 16 MB, so it counts as a
  // failed fetch and not as bad JSON. The version 2.3 is a JSON number and is refused as not being
  // text.
  const struct Case {
    const char* name;
    UpdateCase run;
    std::vector<Box> boxes;
    // The lines after "Checking for updates..."; a '*' stands for any text.
    std::vector<std::string> lines;
    std::vector<std::string> paths;
  } cases[] = {
      {"same version",
       {.version_body = R"({"version":"2.2.18"})"},
       {up_to_date("2.2.18")},
       {"Remote version: 2.2.18"},
       {version}},
      {"an error status is not looked at",
       {.version_status = 500, .version_body = R"({"version":"2.2.18","note":"x"})"},
       {up_to_date("2.2.18")},
       {"Remote version: 2.2.18"},
       {version}},
      {"older published version, answered No",
       {.version_body = R"({"version":"2.2.17"})", .answer = platform::kAnswerNo},
       {offer("2.2.17", "2.2.18")},
       {"Remote version: 2.2.17", "Update cancelled by user"},
       {version}},
      {"dev build",
       {.own_version = "dev",
        .version_body = R"({"version":"dev"})",
        .answer = platform::kAnswerNo},
       {offer("dev", "dev")},
       {"Remote version: dev", "Update cancelled by user"},
       {version}},
      {"no version member",
       {.version_body = R"({"name":"kestrova"})", .answer = platform::kAnswerNo},
       {offer("", "2.2.18")},
       {"Remote version: ", "Update cancelled by user"},
       {version}},
      {"unreachable server",
       {.unreachable = true},
       {kUnreachable},
       {"Failed to fetch version info: Get \"https://127.0.0.1:*"},
       {}},
      {"huge version document",
       {.version_body = std::string(17 << 20, ' ')},
       {kUnreachable},
       {"Failed to fetch version info: *response body larger than 16 MB"},
       {version}},
      {"not JSON",
       {.version_body = "<html>maintenance</html>"},
       {kUnreadable},
       {"Failed to parse version info: the version document is not JSON"},
       {version}},
      {"not an object",
       {.version_body = R"(["2.2.19"])"},
       {kUnreadable},
       {"Failed to parse version info: the version document is not a JSON object"},
       {version}},
      {"version not text",
       {.version_body = R"({"version":2.3})"},
       {kUnreadable},
       {"Failed to parse version info: the version member is not text"},
       {version}},
      {"installer answers 404",
       {.installer = Installer::kMissing},
       {offer("2.2.19", "2.2.18"), kDownloadFailed},
       {"Remote version: 2.2.19", "Starting update: downloading from *",
        "Failed to download installer: bad status: 404 Not Found"},
       {version, installer}},
      {"installer redirects in a loop",
       {.installer = Installer::kRedirectLoop},
       {offer("2.2.19", "2.2.18"), kDownloadFailed},
       {"Remote version: 2.2.19", "Starting update: downloading from *",
        "Failed to download installer: Get \"*"},
       {version, installer, installer, installer, installer, installer, installer, installer,
        installer, installer, installer, installer}},
      {"signature of other bytes",
       {.signature = Signature::kOfOtherBytes},
       {offer("2.2.19", "2.2.18"), kDownloadComplete, kNotStarted},
       {"Remote version: 2.2.19", "Starting update: downloading from *",
        "Download complete, launching installer via ShellExecute...",
        "Failed to start installer: signature check: the signature does not match the installer"},
       {version, installer, std::string(kSignaturePath)}},
      {"no signature",
       {.signature = Signature::kMissing},
       {offer("2.2.19", "2.2.18"), kDownloadComplete, kNotStarted},
       {"Remote version: 2.2.19", "Starting update: downloading from *",
        "Download complete, launching installer via ShellExecute...",
        "Failed to start installer: signature check: signature: bad status: 404 Not Found"},
       {version, installer, std::string(kSignaturePath)}},
      {"signature of the wrong size",
       {.signature = Signature::kWrongSize},
       {offer("2.2.19", "2.2.18"), kDownloadComplete, kNotStarted},
       {"Remote version: 2.2.19", "Starting update: downloading from *",
        "Download complete, launching installer via ShellExecute...",
        "Failed to start installer: signature check: the signature holds 63 bytes instead of 64"},
       {version, installer, std::string(kSignaturePath)}},
      {"no public key set",
       {.public_key = false},
       {offer("2.2.19", "2.2.18"), kDownloadComplete, kNotStarted},
       {"Remote version: 2.2.19", "Starting update: downloading from *",
        "Download complete, launching installer via ShellExecute...",
        "Failed to start installer: signature check: no update public key is set"},
       {version, installer}},
      {"temporary folder not writable",
       {.temp_directory = temp_ / "a-file"},
       {offer("2.2.19", "2.2.18"), kDownloadFailed},
       {"Remote version: 2.2.19", "Starting update: downloading from *",
        "Failed to download installer: remove *: not a directory"},
       {version, installer}},
  };
  // A plain file where the folder should be: listing it fails quietly in remove_old_installers(),
  // and writing the installer then fails. The file has to exist before the loop reaches that case.
  testing::write_file(temp_ / "a-file", "not a folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = check(c.run);
    EXPECT_EQ(outcome.boxes, c.boxes);
    // Has to be an ASSERT, since the loop below indexes the log by the expected lines. The extra
    // one is the "Checking for updates..." line that each run writes first.
    ASSERT_EQ(outcome.log.size(), c.lines.size() + 1) << ::testing::PrintToString(outcome.log);
    EXPECT_EQ(outcome.log[0], "Checking for updates... Current version: " + c.run.own_version);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_TRUE(matches(outcome.log[i + 1], c.lines[i])) << outcome.log[i + 1];
    }
    EXPECT_EQ(outcome.paths, c.paths);
    EXPECT_EQ(outcome.exit_status, std::nullopt);
    // Whatever was downloaded is gone, and nothing ran.
    EXPECT_FALSE(std::filesystem::exists(target()));
    // All cases share one record path, so a script started by an earlier case would show up here
    // too.
    EXPECT_FALSE(std::filesystem::exists(record_));
  }
}

// The default UpdateCase is the successful run. The boxes end with the completed download, and the
// signature is requested after the installer.
TEST_F(SelfUpdateTest, AVerifiedInstallerIsStartedWithNoBrowserAndTheProcessEnds) {
  const Outcome outcome = check({});
  EXPECT_EQ(outcome.boxes, (std::vector<Box>{offer("2.2.19", "2.2.18"), kDownloadComplete}));
  EXPECT_EQ(outcome.paths,
            (std::vector<std::string>{std::string(kVersionPath), std::string(kInstallerPath),
                                      std::string(kSignaturePath)}));
  EXPECT_THAT(
      outcome.log,
      ElementsAre("Checking for updates... Current version: 2.2.18", "Remote version: 2.2.19",
                  fmt::format("Starting update: downloading from {}{} to {}", outcome.base_url,
                              kInstallerPath, target().string()),
                  "Download complete, launching installer via ShellExecute...",
                  "Installer started, exiting application to allow overwrite..."));
  EXPECT_EQ(outcome.exit_status, 0);
  ASSERT_TRUE(wait_for_file(record_));
  // The script prints each argument on a line of its own, so this single line also shows that no
  // other argument was passed.
  EXPECT_EQ(testing::read_file(record_), "/NOBROWSER\n");
  // Executable for its owner only.
  struct stat info {};
  ASSERT_EQ(::stat(target().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SelfUpdateTest, EarlierInstallersInTheTemporaryFolderAreRemovedBeforeTheDownload) {
  // Two names carry both the prefix and the final ".exe" and must go. The others each miss one:
  // wrong ending, no prefix, or ".exe" not at the end.
  for (const char* name : {"kestrova-setup-1.exe", "kestrova-setup-old.exe", "kestrova-setup-2.msi",
                           "notes.txt", "kestrova-setup-3.exe.txt"}) {
    testing::write_file(temp_ / name, "earlier");
  }
  // With the installer missing nothing is written, so the folder holds just what the cleanup left.
  // It also shows that the cleanup does not wait for a successful download.
  const Outcome outcome = check({.installer = Installer::kMissing});
  EXPECT_EQ(outcome.boxes.back(), kDownloadFailed);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
    left.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kestrova-setup-2.msi", "kestrova-setup-3.exe.txt",
                                            "notes.txt"}));
}

}  // namespace
}  // namespace kestrova::host
