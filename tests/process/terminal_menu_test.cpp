// The interactive run in a real terminal, driven through tmux: the menu
// opens the console in the browser, checks for an update that the user
// declines, and quits with the stop sequence.

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/fake_http_server.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A full path, because ChildProcess starts programs with execve, which does not search PATH.
constexpr char kTmux[] = "/usr/bin/tmux";

// Inside single quotes the shell takes everything literally but the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A tmux server of the test's own (its own socket, no configuration), with
// one session running one command in a 160 x 50 terminal.
class Terminal {
 public:
  Terminal(const std::filesystem::path& folder, const std::string& command)
      : folder_(folder), socket_(folder / "tmux.sock") {
    // Must come before the first tmux call, whose ChildProcess changes into this folder and opens
    // its output files there.
    std::filesystem::create_directories(folder_);
    // With -d the tmux client returns at once and the session lives on in tmux's own server
    // process, so the exit status tells only whether the session started.
    EXPECT_EQ(tmux({"new-session", "-d", "-s", "k", "-x", "160", "-y", "50", command}), 0);
  }
  // The status is ignored because the server may be gone already: it ends with its last session,
  // once the command has quit.
  ~Terminal() { (void)tmux({"kill-server"}); }

  void type(const std::string& keys) {
    EXPECT_EQ(tmux({"send-keys", "-t", "k", keys, "Enter"}), 0);
  }

  // Everything the terminal showed, scrolled-off lines included.
  std::string screen() {
    testing::ChildProcess child(kTmux,
                                with_socket({"capture-pane", "-p", "-J", "-S", "-", "-t", "k"}),
                                environment(), folder_);
    (void)child.wait(10s);
    return child.stdout_text();
  }

  // Tries 600 times, 50 ms apart, so at least 30 s. Scrolled-off lines count as well, so wait only
  // for a text that has not been shown before.
  bool wait_for_screen(const std::string& text) {
    for (int attempt = 0; attempt < 600; ++attempt) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::vector<std::string> with_socket(std::vector<std::string> args) const {
    // These options belong to tmux itself and must stand before its command; -u has it write
    // UTF-8, which the Polish menu needs.
    args.insert(args.begin(), {"-u", "-f", "/dev/null", "-S", socket_.string()});
    return args;
  }
  static std::map<std::string, std::string> environment() {
    return {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
  }
  std::optional<int> tmux(const std::vector<std::string>& args) {
    testing::ChildProcess child(kTmux, with_socket(args), environment(), folder_);
    // On a timeout this is nullopt, which is unequal to 0 and so fails the callers' checks.
    return child.wait(30s);
  }

  std::filesystem::path folder_;
  std::filesystem::path socket_;
};

bool wait_for_file_text(const std::filesystem::path& file, const std::string& text) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (testing::read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(TerminalMenuTest, OpensTheConsoleDeclinesAnUpdateAndQuitsWithTheStopSequence) {
  ASSERT_TRUE(std::filesystem::exists(kTmux)) << "scripts/bootstrap installs tmux";
  testing::TempDir dir;

  std::mutex mu;
  std::vector<std::string> asked;  // guarded by mu
  // Declared after mu and asked, so its threads are joined before the two variables the handler
  // uses are destroyed.
  testing::FakeHttpServer update_server(testing::FakeHttpServer::Scheme::kHttps);
  // Takes every path, so a request for anything but the version file would show up in asked too.
  update_server.route("GET", ".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    asked.push_back(req.path);
    res.set_content(R"({"version":"9.9.9"})", "application/json");
  });

  // The browser: an xdg-open that records the address it was given.
  const auto bin = dir / "bin";
  std::filesystem::create_directory(bin);
  const auto opened = dir / "opened";
  // Appends, so opening the browser twice would leave two lines and fail the comparison below. The
  // folder stands first in PATH, ahead of any real xdg-open.
  testing::write_file(bin / "xdg-open",
                      "#!/bin/sh\necho \"$@\" >> " + shell_quoted(opened.string()) + "\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);

  const int port = testing::free_port();
  std::map<std::string, std::string> env = {
      {"PATH", bin.string() + ":/usr/bin:/bin"},
      {"KESTROVA_DATABASE_PATH", (dir / "k.db").string()},
      {"KESTROVA_FILE_LOGGER_FILENAME", (dir / "k.log").string()},
      {"KESTROVA_SECRET_KEY_FILE", (dir / "secret.key").string()},
      {"KESTROVA_SERVER_HOST", "127.0.0.1"},
      {"KESTROVA_SERVER_PORT", std::to_string(port)},
      {"KESTROVA_UPDATE_SERVER_URL", update_server.base_url()},
      {"KESTROVA_TLS_CA_FILE", update_server.ca_file().string()},
  };
  // env -i below drops everything not listed in env, so the sanitizer settings have to be carried
  // over by name.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  std::string command = "cd " + shell_quoted(dir.path().string()) + " && env -i";
  for (const auto& [name, value] : env) command += " " + shell_quoted(name + "=" + value);
  const auto status = dir / "status";
  // The semicolon has the exit status written whether the program succeeds or fails. It goes to a
  // file because the terminal closes when the command ends.
  command += " " + shell_quoted(KESTROVA_BINARY) + "; echo $? > " + shell_quoted(status.string());

  Terminal terminal(dir / "terminal", command);
  ASSERT_TRUE(terminal.wait_for_screen("Wybierz numer i naciśnij Enter: ")) << terminal.screen();
  const std::string menu = terminal.screen();
  for (const char* line :
       {"Kestrova Service\n", "  1  Otwórz w przeglądarce — Otwiera panel w przeglądarce\n",
        "  2  Sprawdź i zaktualizuj aplikację — Pobiera i instaluje najnowszą "
        "wersję\n",
        "  3  Zamknij — Zamyka aplikację\n"}) {
    EXPECT_THAT(menu, HasSubstr(line));
  }
  // The menu on the screen does not show that the server has started; the log line does.
  ASSERT_TRUE(wait_for_file_text(dir / "k.log", "Starting server on"));

  terminal.type("1");
  // echo writes the newline last, so once it is there the address is complete.
  ASSERT_TRUE(wait_for_file_text(opened, "\n")) << terminal.screen();
  EXPECT_EQ(testing::read_file(opened), "http://localhost:" + std::to_string(port) + "\n");

  terminal.type("2");
  ASSERT_TRUE(terminal.wait_for_screen("Tak/Nie [t/n]: ")) << terminal.screen();
  const std::string offer = terminal.screen();
  // While the update is under way, the entry shows a dash in place of its number.
  EXPECT_THAT(offer, HasSubstr("  -  Pobieranie aktualizacji... — Pobiera i instaluje"));
  EXPECT_THAT(offer, HasSubstr("[Dostępna aktualizacja]\nDostępna jest nowa wersja: 9.9.9 "
                               "(obecna: " KESTROVA_VERSION ").\nCzy chcesz ją teraz pobrać "
                               "i zainstalować?\n"));
  terminal.type("n");
  ASSERT_TRUE(wait_for_file_text(dir / "k.log", "Update cancelled by user")) << terminal.screen();
  {
    std::lock_guard lock(mu);
    // A single request, for the version: after the "n" no download was asked of this server.
    EXPECT_EQ(asked, std::vector<std::string>{"/kestrova/version.json"});
  }

  terminal.type("3");
  ASSERT_TRUE(wait_for_file_text(status, "\n")) << terminal.screen();
  EXPECT_EQ(testing::read_file(status), "0\n");
  // Read only after the exit status was written, when the program has ended and its log is
  // complete.
  const std::string log = testing::read_file(dir / "k.log");
  EXPECT_THAT(log, HasSubstr("Stopping service...\n"));
  EXPECT_THAT(log, HasSubstr("Closing database connection...\n"));
}

}  // namespace
}  // namespace kestrova
