/*
 * Runs a real TrayMenu against a fake tray and counts what it does. The menu's main thread blocks
 * in FakeTray::run while its click thread takes queued clicks from next_click, and the test thread
 * queues clicks and waits for their effects. Fields the threads share sit behind the mutex of
 * World, and each change through World wakes the waiters. MenuRun ties the parts together: it
 * starts the menu, holds an update open until the test raises releases, and quits before its
 * members are destroyed.
 */
#include "host/tray_menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/tray_icon.h"

namespace kestrova::host {
namespace {

using namespace std::chrono_literals;
using ItemId = platform::TrayBackend::ItemId;

// Everything the tests watch, behind one lock: what the menu did to the
// tray and which actions it ran. Waits are for events, with a generous
// limit that only a broken menu reaches.
class World {
 public:
  // The predicate runs with mu held, so it may read the shared fields directly but must not call
  // change, item or read: they lock mu again and would deadlock. Returns false when ten seconds
  // pass without the predicate becoming true.
  template <typename Predicate>
  bool wait_until(Predicate predicate) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return predicate(); });
  }
  // Applies the change under mu and wakes every waiter, since test, menu and update threads may
  // wait for different conditions. The callback must not lock mu itself.
  template <typename Change>
  void change(Change apply) {
    std::lock_guard lock(mu);
    apply();
    changed.notify_all();
  }

  std::mutex mu;
  std::condition_variable changed;
};

struct Item {
  std::string title;
  std::string tooltip;
  bool separator = false;
  bool enabled = true;
};

// A tray as a system would offer it, driven by the test: clicks are queued
// in order, also on an item the menu has disabled (a click can be on its
// way while the item greys out).
class FakeTray : public platform::TrayBackend {
 public:
  explicit FakeTray(World& world) : world_(world) {}

  void set_icon(std::span<const std::uint8_t> ico) override {
    world_.change([&] { icon.assign(ico.begin(), ico.end()); });
  }
  void set_tooltip(std::string_view text) override {
    world_.change([&] { tooltip = text; });
  }
  // The id is the item's index in items. A separator takes an index too, so this menu gets open 0,
  // update 1, separator 2 and quit 3.
  ItemId add_item(std::string_view title, std::string_view tooltip_text) override {
    ItemId id = 0;
    world_.change([&] {
      items.push_back({std::string(title), std::string(tooltip_text)});
      id = static_cast<ItemId>(items.size() - 1);
    });
    return id;
  }
  void add_separator() override {
    world_.change([&] { items.push_back({.title = "", .tooltip = "", .separator = true}); });
  }
  void set_enabled(ItemId item, bool enabled) override {
    world_.change([&] { items.at(item).enabled = enabled; });
  }
  void set_title(ItemId item, std::string_view title) override {
    world_.change([&] { items.at(item).title = title; });
  }
  // on_ready is called without the lock because it calls back into set_icon, add_item and others,
  // which take it. ready is set afterwards, so whoever sees it true also sees the complete menu.
  void run(const std::function<void()>& on_ready) override {
    on_ready();
    world_.change([&] { ready = true; });
    world_.wait_until([&] { return quitted; });
  }
  // The wait and the removal lock separately, so the state is checked again before a click is
  // taken. After quit, clicks still queued are dropped and nullopt ends the menu's click loop; a
  // wait that times out with an empty queue ends it the same way.
  std::optional<ItemId> next_click() override {
    std::optional<ItemId> click;
    world_.wait_until([&] { return quitted || !clicks.empty(); });
    world_.change([&] {
      if (quitted || clicks.empty()) return;
      click = clicks.front();
      clicks.pop_front();
    });
    return click;
  }
  void quit() override {
    world_.change([&] { quitted = true; });
  }

  // For the test.
  void click(std::string_view title) {
    // Matches the titles shown at this moment; a title not on the menu queues nothing. An updating
    // item carries another title, so a click on it then has to go by id.
    world_.change([&] {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].title == title) clicks.push_back(static_cast<ItemId>(i));
      }
    });
  }
  void click(ItemId item) {
    world_.change([&] { clicks.push_back(item); });
  }

  // Guarded by the world's lock.
  std::vector<std::uint8_t> icon;
  std::string tooltip;
  std::vector<Item> items;
  std::deque<ItemId> clicks;
  bool ready = false;
  bool quitted = false;

 private:
  World& world_;
};

// The menu running on a thread of the test, with actions that count their
// calls; an update lasts until the test releases it.
class MenuRun {
 public:
  explicit MenuRun(bool has_server = true, bool open_throws = false)
      : has_server_(has_server), open_throws_(open_throws) {
    menu_ = std::make_unique<TrayMenu>(
        tray, TrayActions{
                  .open_console =
                      [this] {
                        world.change([&] { ++opens; });
                        if (open_throws_) throw std::runtime_error("boom");
                      },
                  .check_for_update =
                      [this] {
                        world.change([&] { ++updates; });
                        // Both counters are compared under one lock. The first update makes
                        // updates 1 while releases is 0 and blocks; raising releases to 1 lets it
                        // return, and a second update then needs releases to reach 2.
                        world.wait_until([&] { return releases >= updates; });
                      },
                  .has_server = [this] { return has_server_; },
                  .stop = [this] { world.change([&] { ++stops; }); },
                  .report_failure =
                      [this](std::string_view what) {
                        world.change([&] { failures.emplace_back(what); });
                      },
              });
    main_ = std::thread([this] {
      menu_->run();
      world.change([&] { returned = true; });
    });
    // Waiting here lets a test click or inspect items as soon as the constructor returns.
    EXPECT_TRUE(world.wait_until([&] { return tray.ready; }));
  }
  // A test that called quit itself has already joined main_. Otherwise, also after a failed
  // ASSERT, the menu is stopped here, as destroying a joinable thread would terminate the process.
  ~MenuRun() {
    if (main_.joinable()) quit();
  }

  void quit() {
    tray.click(TrayMenuTexts::kQuitTitle);
    // returned is set after run() has come back, so the stop action has been counted by then. The
    // menu is destroyed after the join because main_ uses it; its destructor waits for an update
    // not yet released.
    EXPECT_TRUE(world.wait_until([&] { return returned; }));
    main_.join();
    menu_.reset();
  }

  Item item(std::size_t index) {
    std::lock_guard lock(world.mu);
    return tray.items.at(index);
  }
  // Takes a reference so that the counter is read under the lock; a value parameter would be read
  // before it.
  int read(const int& counter) {
    std::lock_guard lock(world.mu);
    return counter;
  }

  // Declared before tray, which keeps a reference to it, and before menu_, so that it outlives
  // both.
  World world;
  FakeTray tray{world};
  // Guarded by the world's lock.
  int opens = 0;
  int updates = 0;
  int releases = 0;
  int stops = 0;
  bool returned = false;
  std::vector<std::string> failures;

 private:
  const bool has_server_;
  const bool open_throws_;
  std::unique_ptr<TrayMenu> menu_;
  std::thread main_;
};

TEST(TrayMenuTest, ShowsTheIconTheTooltipAndTheItemsInOrder) {
  MenuRun run;
  {
    // The scope releases the lock before the loop below, since item() takes the same mutex.
    std::lock_guard lock(run.world.mu);
    const auto ico = tray_icon();
    EXPECT_EQ(run.tray.icon, std::vector<std::uint8_t>(ico.begin(), ico.end()));
    EXPECT_EQ(run.tray.tooltip, "Kestrova Service");
    ASSERT_EQ(run.tray.items.size(), 4u);
  }
  const struct {
    std::string title;
    std::string tooltip;
    bool separator;
  } want[] = {
      {"Otwórz w przeglądarce", "Otwiera panel w przeglądarce", false},
      {"Sprawdź i zaktualizuj aplikację", "Pobiera i instaluje najnowszą wersję", false},
      {"", "", true},
      {"Zamknij", "Zamyka aplikację", false},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(run.item(i).title, want[i].title) << i;
    EXPECT_EQ(run.item(i).tooltip, want[i].tooltip) << i;
    EXPECT_EQ(run.item(i).separator, want[i].separator) << i;
    EXPECT_TRUE(run.item(i).enabled) << i;
  }
}

TEST(TrayMenuTest, QuitRunsTheStopSequenceOnlyWhenTheServerExists) {
  for (const bool server : {true, false}) {
    MenuRun run(server);
    run.quit();
    EXPECT_EQ(run.read(run.stops), server ? 1 : 0) << server;
    EXPECT_EQ(run.read(run.opens) + run.read(run.updates), 0) << server;
  }
}

TEST(TrayMenuTest, ASecondUpdateClickDoesNothingWhileTheFirstRunsAndTheMenuStaysResponsive) {
  MenuRun run;
  const ItemId update = 1;
  run.tray.click(update);
  ASSERT_TRUE(run.world.wait_until([&] { return run.updates == 1; }));
  // The menu greys the item before it starts the update thread, so updates being 1 proves that
  // both the state and the title have changed.
  EXPECT_FALSE(run.item(1).enabled);
  EXPECT_EQ(run.item(1).title, "Pobieranie aktualizacji...");

  // Clicks are handled in order: once open has run, the second update click
  // before it has been handled too.
  run.tray.click(update);
  run.tray.click(TrayMenuTexts::kOpenTitle);
  ASSERT_TRUE(run.world.wait_until([&] { return run.opens == 1; }));
  EXPECT_EQ(run.read(run.updates), 1);

  run.world.change([&] { ++run.releases; });
  // The menu enables the item first and restores the title second, so the wait covers both. It
  // clears updating_ after that but still under its own lock, so a click sent now waits for that
  // lock and is not ignored.
  ASSERT_TRUE(run.world.wait_until([&] {
    return run.tray.items[1].enabled &&
           run.tray.items[1].title == "Sprawdź i zaktualizuj aplikację";
  }));

  // Once the first has ended, the item starts another.
  run.tray.click(update);
  ASSERT_TRUE(run.world.wait_until([&] { return run.updates == 2; }));
  run.world.change([&] { ++run.releases; });
  ASSERT_TRUE(run.world.wait_until([&] { return run.tray.items[1].enabled; }));
  run.quit();
  EXPECT_EQ(run.read(run.stops), 1);
}

TEST(TrayMenuTest, AnActionThatThrowsIsReportedAndTheMenuGoesOn) {
  // The second click shows that the click thread survives the first exception.
  MenuRun run(true, true);
  run.tray.click(TrayMenuTexts::kOpenTitle);
  run.tray.click(TrayMenuTexts::kOpenTitle);
  ASSERT_TRUE(run.world.wait_until([&] { return run.failures.size() == 2; }));
  EXPECT_EQ(run.failures[0], "open: boom");
  run.quit();
  EXPECT_EQ(run.read(run.opens), 2);
}

}  // namespace
}  // namespace kestrova::host
