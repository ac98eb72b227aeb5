/*
 * Compares the published version with the running one and, if the user agrees, fetches the
 * installer, has it verified, starts it and ends the process. run() does the fetch, the comparison
 * and the question, and hands over to install() only on a Yes. A failed fetch, parse, download or
 * start writes a log line, shows a box and returns, so no later step runs. The order in install()
 * matters: old installers go before the download, and the file is started only after its check has
 * passed.
 */
#include "host/self_update.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "platform/private_file.h"

namespace kestrova::host {
namespace {

// Both paths begin with a slash, which address() relies on when it joins them to a base.
constexpr std::string_view kVersionPath = "/kestrova/version.json";
constexpr std::string_view kInstallerPath = "/kestrova/latest/kestrova-installer.exe";
constexpr std::string_view kInstallerPrefix = "kestrova-setup-";
constexpr std::string_view kInstallerSuffix = ".exe";
constexpr std::string_view kInstallerArgument = "/NOBROWSER";
constexpr std::string_view kDevVersion = "dev";

struct Box {
  std::string_view title;
  std::string_view text;
  unsigned style;
};

constexpr unsigned kErrorStyle = platform::kBoxIconError | platform::kBoxOk;
constexpr unsigned kQuestionStyle = platform::kBoxIconQuestion | platform::kBoxYesNo;
constexpr unsigned kInformationStyle = platform::kBoxIconInformation | platform::kBoxOk;

constexpr Box kUnreachableBox{
    "Błąd aktualizacji",
    "Nie udało się sprawdzić dostępności nowej wersji. Sprawdź połączenie z internetem.",
    kErrorStyle};
constexpr Box kUnreadableBox{"Błąd aktualizacji", "Serwer zwrócił nieprawidłowe dane o wersji.",
                             kErrorStyle};
constexpr Box kDownloadFailedBox{
    "Błąd pobierania", "Nie udało się pobrać instalatora. Spróbuj ponownie później.", kErrorStyle};
constexpr Box kDownloadCompleteBox{"Aktualizacja",
                                   "Pobieranie zakończone. Aplikacja zostanie teraz zamknięta, a "
                                   "instalator zostanie uruchomiony.",
                                   kInformationStyle};
constexpr Box kNotStartedBox{"Błąd uruchamiania", "Nie udało się uruchomić instalatora.",
                             kErrorStyle};
constexpr std::string_view kOfferTitle = "Dostępna aktualizacja";
// The published version fills the first placeholder and the own version the second. The text goes
// through fmt::runtime, so a placeholder that does not fit its arguments fails only when the box
// is built.
constexpr std::string_view kOfferText =
    "Dostępna jest nowa wersja: {} (obecna: {}).\nCzy chcesz ją teraz pobrać i zainstalować?";
constexpr std::string_view kUpToDateTitle = "Aktualizacja";
constexpr std::string_view kUpToDateText = "Posiadasz już najnowszą wersję aplikacji ({}).";

// Drops every trailing slash of the base, so "x", "x/" and "x//" all give
// "x/kestrova/version.json".
std::string address(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

// The published version; a document without a "version" member publishes
// the empty text.
Result<std::string> read_version(const std::string& body) {
  // With exceptions turned off by the last argument, malformed text comes back as a discarded
  // value instead of throwing out of the update.
  const auto document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded()) return fail("the version document is not JSON");
  // find() on an array or a number just returns end(), so without this test such a document would
  // pass as one without a version.
  if (!document.is_object()) return fail("the version document is not a JSON object");
  const auto member = document.find("version");
  // A null version counts as a missing one. The empty text differs from a real own version, so
  // run() goes on to the offer.
  if (member == document.end() || member->is_null()) return std::string();
  if (!member->is_string()) return fail("the version member is not text");
  return member->get<std::string>();
}

// Removes earlier installers from the temporary folder; what cannot be
// removed stays, and the update goes on.
void remove_old_installers(const std::filesystem::path& folder, const std::filesystem::path& keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be opened leaves the iterator at its end and ec set, so the loop body
  // does not run.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Both ends must match: "kestrova-setup-1.exe" goes, "kestrova-setup-2.msi" and
    // "kestrova-setup-3.exe.txt" stay.
    if (!name.starts_with(kInstallerPrefix) || !name.ends_with(kInstallerSuffix)) continue;
    if (it->path() == keep) continue;
    // Kept apart from ec, which the loop condition tests: one file that cannot be removed must not
    // end the walk.
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

class SelfUpdate {
 public:
  SelfUpdate(const SelfUpdateSettings& settings, SelfUpdateServices services)
      : settings_(settings), services_(std::move(services)) {}

  void run() {
    log().writef("Checking for updates... Current version: {}", settings_.own_version);
    const common::HttpClient client({.ca_file = settings_.ca_file});
    // The status is not looked at: the body has to read as the document.
    auto fetched = client.send({.url = address(settings_.server_url, kVersionPath)});
    if (!fetched) {
      log().writef("Failed to fetch version info: {}", fetched.error().message());
      return show(kUnreachableBox);
    }
    auto remote = read_version(fetched->body);
    if (!remote) {
      log().writef("Failed to parse version info: {}", remote.error().message());
      return show(kUnreadableBox);
    }
    log().writef("Remote version: {}", *remote);

    // Tests equality, not order: with own version 2.2.18, a published 2.2.17 is offered just like
    // 2.2.19. A "dev" build gets the offer even when "dev" is published.
    if (*remote == settings_.own_version && settings_.own_version != kDevVersion) {
      return show(kUpToDateTitle, fmt::format(fmt::runtime(kUpToDateText), settings_.own_version),
                  kInformationStyle);
    }
    const int answer = services_.dialogs.message_box(
        kOfferTitle, fmt::format(fmt::runtime(kOfferText), *remote, settings_.own_version),
        kQuestionStyle);
    // Any answer but Yes counts as a refusal, before anything is downloaded or removed.
    if (answer != platform::kAnswerYes) {
      log().write("Update cancelled by user");
      return;
    }
    install();
  }

 private:
  void install() {
    // Process 4242 gets "kestrova-setup-4242.exe". The name is built from the prefix and suffix
    // that remove_old_installers() looks for, so a later update by another process can clear it
    // away.
    const std::filesystem::path target =
        settings_.temp_directory /
        fmt::format("{}{}{}", kInstallerPrefix, settings_.process_id, kInstallerSuffix);
    const std::string installer_url = address(settings_.server_url, kInstallerPath);
    log().writef("Starting update: downloading from {} to {}", installer_url, target.string());
    remove_old_installers(settings_.temp_directory, target);

    if (auto downloaded = download(target, installer_url); !downloaded) {
      log().writef("Failed to download installer: {}", downloaded.error().message());
      return show(kDownloadFailedBox);
    }
    log().write("Download complete, launching installer via ShellExecute...");
    show(kDownloadCompleteBox);

    Status started = services_.installer_check.verify(target, installer_url);
    // Runs only if the check passed; otherwise started still holds the error of the check, and the
    // branch below reports either failure the same way.
    if (started) started = platform::start_installer(target, {std::string(kInstallerArgument)});
    if (!started) {
      log().writef("Failed to start installer: {}", started.error().message());
      std::error_code ignored;
      // Neither a rejected installer nor one that did not start is left behind; an error here
      // changes nothing for the user.
      std::filesystem::remove(target, ignored);
      return show(kNotStartedBox);
    }
    log().write("Installer started, exiting application to allow overwrite...");
    // Has to stay the last step: the callback may return, as it does in the tests, and run() then
    // simply ends.
    services_.exit_process(0);
  }

  // Uses its own client because the installer has its own size limit. The whole body is held in
  // memory before it is written to the target.
  Status download(const std::filesystem::path& target, const std::string& url) const {
    const common::HttpClient client(
        {.ca_file = settings_.ca_file, .max_body_size = settings_.max_installer_size});
    auto response = client.send({.url = url});
    if (!response) return fail(response.error());
    // Unlike the version document, the body has no form to be checked here, so without this test
    // an error page would be saved as the installer.
    if (response->status != 200) return fail("bad status: " + response->status_text());
    return platform::write_private_file(target, response->body);
  }

  void show(const Box& box) { (void)services_.dialogs.message_box(box.title, box.text, box.style); }
  void show(std::string_view title, const std::string& text, unsigned style) {
    (void)services_.dialogs.message_box(title, text, style);
  }
  common::ProcessLog& log() { return services_.log; }

  // Only a reference: the settings must outlive this object, which check_for_update() ensures by
  // building and running it in one statement.
  const SelfUpdateSettings& settings_;
  SelfUpdateServices services_;
};

}  // namespace

void check_for_update(const SelfUpdateSettings& settings, SelfUpdateServices services) {
  SelfUpdate(settings, std::move(services)).run();
}

}  // namespace kestrova::host
