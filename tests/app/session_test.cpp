// The session kept between starts: what a second start shows of the first, a fresh start, and
// kept values that do not fit (a settings file is outside input).
#include "app/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/headless.h"
#include "app/toolkit/settings.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/toolkit_fixture.h"
#include "kv.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace hl = tk::headless;

// A store that outlives the process state, as the desktop's does; each start opens it anew.
class SharedStore : public tk::SettingsStore {
 public:
  // Shares ownership of the settings, so destroying this store with one process state leaves the
  // values for the store of the next start.
  explicit SharedStore(std::shared_ptr<tk::MemorySettings> s) : s_(std::move(s)) {}
  std::optional<std::string> get(std::string_view k) const override { return s_->get(k); }
  void set(std::string_view k, std::string_view v) override { s_->set(k, v); }
  void clear() override { s_->clear(); }

 private:
  std::shared_ptr<tk::MemorySettings> s_;
};

// Plays several starts of the program within one test. Everything a start builds is thrown away by
// the next start_session(); only store_ carries over, so whatever a later start shows of an
// earlier one must have come through it.
class SessionTest : public testing::ToolkitTest {
 protected:
  // A start of the program: a fresh process state, the window, its kept session.
  void start_session(bool fresh = false) {
    // The reset comes first because the toolkit, the exit hook and the session set below belong to
    // the new start.
    reset_process();
    tk::use_headless();
    // Turns the program's exit into an exception, so that quit() can catch it and the test can go
    // on to another start.
    tk::headless::on_exit([](int code) { throw testing::ExitCalled{code}; });
    KV_ON();
    // Must come before start(), which shows the kept values. The function makes a new SharedStore
    // each time it is called, always around the same store_.
    app::keep_sessions([this] { return std::make_unique<SharedStore>(store_); }, fresh);
    start();
  }
  // Leaves by the shortcut of the Exit menu item; run_events() does not return normally but ends
  // in the exception thrown by the exit hook.
  void quit() {
    hl::queue_hotkey("win1", "Ctrl+Q");
    EXPECT_THROW(hl::run_events(), testing::ExitCalled);
  }
  void run(int mode, const char* p1, const char* p2, const char* h1, const char* h2) {
    const char* boxes[] = {"text5", "text1", "text2", "text3"};
    const char* texts[] = {p1, p2, h1, h2};
    for (int i = 0; i < 4; ++i) {
      // The box is emptied at once, while typing, mode and key are only queued until run_events().
      // Without this the typed text would meet what an earlier run or the kept session left in the
      // box.
      tk::SETPROPERTY(Value("win1"), Value(boxes[i]), Value("Value"), Value(""));
      hl::queue_type("win1", boxes[i], texts[i]);
    }
    hl::queue_select("win1", "combo1", mode);
    // Starts the run with the Enter key, with no click on the button.
    hl::queue_key("win1", "Enter");
    hl::run_events();
  }
  // Gives the boxes in the order of run()'s arguments: first and last pumps, then first and last
  // hours.
  std::vector<std::string> ranges() {
    return {hl::text("win1", "text5"), hl::text("win1", "text1"), hl::text("win1", "text2"),
            hl::text("win1", "text3")};
  }
  // The test framework builds a new fixture for each test, so no test sees values kept by another.
  std::shared_ptr<tk::MemorySettings> store_ = std::make_shared<tk::MemorySettings>();
};

TEST_F(SessionTest, ASecondStartShowsTheRangesModeAndHistoryOfTheFirst) {
  start_session();
  run(3, "14", "15", "7", "9");
  run(1, "16", "17", "8", "9");
  const std::vector<std::string> history = hl::items("win1", "list1");
  // The mode 3 run costs 83151936.000 and the later mode 1 run 94949760.000, so the text to be
  // kept belongs to the first run, while the ranges and the mode come from the second.
  const std::string text6 = hl::text("win1", "text6");
  ASSERT_EQ(history.size(), 2u);
  quit();

  start_session();
  EXPECT_EQ(ranges(), (std::vector<std::string>{"16", "17", "8", "9"}));
  EXPECT_EQ(hl::selected("win1", "combo1"), 1);
  EXPECT_EQ(hl::items("win1", "list1"), history);
  EXPECT_EQ(hl::text("win1", "text6"), text6);
  EXPECT_EQ(process().publics.get("AMCFIRST"), Value(false));
  // The kept minimum still wins a tie and loses to a lower cost, as in one session.
  run(3, "14", "14", "8", "8");  // the same cost as the kept minimum
  EXPECT_EQ(hl::text("win1", "text6"), text6);
  // A tie still adds its own line to the history: two kept lines and this one make three.
  EXPECT_EQ(hl::items("win1", "list1").size(), 3u);
  EXPECT_EQ(hl::text("win1", "edit1").empty(), false);
  quit();

  // Clear History is kept too.
  start_session();
  hl::queue_click("win1", "btn1");
  hl::run_events();
  quit();
  start_session();
  EXPECT_TRUE(hl::items("win1", "list1").empty());
  EXPECT_EQ(hl::text("win1", "text6"), "");
  // With AMCFIRST true again, the next run sets the minimum whatever its cost.
  EXPECT_EQ(process().publics.get("AMCFIRST"), Value(true));
}

TEST_F(SessionTest, AFreshStartForgetsTheKeptSession) {
  start_session();
  run(3, "14", "15", "7", "9");
  quit();
  start_session(/*fresh=*/true);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "", "", ""}));
  EXPECT_TRUE(hl::items("win1", "list1").empty());
  // The first session ended in mode 3, so mode 1 here shows that the choice was forgotten along
  // with the ranges.
  EXPECT_EQ(hl::selected("win1", "combo1"), 1);
  // Looks in the store itself: the old lines are gone from there, not merely left off the window.
  EXPECT_FALSE(store_->get("history/lines").has_value());
}

TEST_F(SessionTest, KeptValuesThatDoNotFitAreLeftOut) {
  // Each case gives the keys written before a start, then what that start must show. Typed-text
  // rules apply to kept ranges: "1x4" becomes "14", and 300 nines are cut to 255.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> kept;
    std::vector<std::string> ranges;
    int mode;
    size_t history;
    bool first;
  } cases[] = {
      {"letters in a range box are filtered as typed ones",
       {{"ranges/text5", "1x4"}, {"ranges/text3", std::string(300, '9')}},
       {"14", "", "", std::string(255, '9')},
       1,
       0,
       true},
      {"a mode that does not exist", {{"mode", "9"}}, {"", "", "", ""}, 1, 0, true},
      {"a minimum whose cost is no number",
       {{"history/first", "false"}, {"history/value", "cheap"}, {"history/best", "x"}},
       {"", "", "", ""},
       1,
       0,
       true},
      {"a history longer than is kept",
       {{"history/lines",
         [] {
           // Builds 1500 lines, each ended by a line feed, of which the list must show 1000.
           std::string s;
           for (int i = 0; i < 1500; ++i) s += "line " + std::to_string(i) + "\n";
           return s;
         }()}},
       {"", "", "", ""},
       1,
       1000,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the keys of the case before would still be there, since the cases share one
    // store_.
    store_->clear();
    for (const auto& [k, v] : c.kept) store_->set(k, v);
    start_session();
    EXPECT_EQ(ranges(), c.ranges);
    EXPECT_EQ(hl::selected("win1", "combo1"), c.mode);
    EXPECT_EQ(hl::items("win1", "list1").size(), c.history);
    // In the case with the cost "cheap" the kept "false" is not taken over either: the minimum is
    // dropped as a whole and AMCFIRST stays true.
    EXPECT_EQ(process().publics.get("AMCFIRST"), Value(c.first));
  }
}

}  // namespace
}  // namespace kv
