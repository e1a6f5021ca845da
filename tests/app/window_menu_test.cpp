// The window's menu beyond File, Exit, driven on the headless toolkit: Save Results writes the
// bytes pumpcost writes for the same run, the chart has one line per pump count, About names
// the version; the keys that run them (Enter for the default button, menu shortcuts).
#include "app/window_menu.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cost_chart.h"
#include "app/results_file.h"
#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/toolkit_fixture.h"
#include "app/version.h"
#include "kv.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
namespace hl = tk::headless;
using app::RunInput;

class WindowMenuTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    dir_ = testing::make_temp_dir("kv_window_menu_");
    start();
    hl::clear_messages();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ToolkitTest::TearDown();
  }
  void type_run(int mode, const char* p1, const char* p2, const char* h1, const char* h2) {
    const char* boxes[] = {"text5", "text1", "text2", "text3"};
    const char* texts[] = {p1, p2, h1, h2};
    for (int i = 0; i < 4; ++i) {
      tk::SETPROPERTY(Value("win1"), Value(boxes[i]), Value("Value"), Value(""));
      hl::queue_type("win1", boxes[i], texts[i]);
    }
    hl::queue_select("win1", "combo1", mode);
  }
  void run(int mode, const char* p1, const char* p2, const char* h1, const char* h2) {
    type_run(mode, p1, p2, h1, h2);
    hl::queue_click("win1", "btn2");
    hl::run_events();
  }
  // What pumpcost writes for the run (text or CSV).
  static std::string pumpcost_bytes(const RunInput& in, app::ResultFormat f) {
    std::string out;
    {
      app::StringSink sink(out);
      app::write_results(
          in, f, [&in](const app::RunMinimum& m) { return app::run_history(in, m); }, sink);
    }
    return out;
  }
  // Saves through the menu; the dialog answers `name` in the test folder (empty: cancels). With
  // no run to save no dialog opens, and none is answered.
  void save_as(const std::string& name, int filter = -1, bool dialog = true) {
    if (dialog) hl::answer_save_file(name.empty() ? std::string() : (dir_ / name).string(), filter);
    hl::queue_menu("win1", {"File", "Save Results\u2026"});
    hl::run_events();
  }
  fs::path dir_;
};

TEST_F(WindowMenuTest, SaveResultsWritesPumpcostsBytesForTheSameRun) {
  run(3, "14", "15", "7", "9");
  const RunInput in{app::cost_mode(3), 14, 15, 7, 9};
  save_as("worked.txt");
  save_as("worked.csv");
  save_as("by_filter", 1);  // no suffix: the chosen filter's, CSV
  EXPECT_TRUE(hl::messages().empty());
  const std::string text = testing::read_file(dir_ / "worked.txt");
  EXPECT_EQ(text, pumpcost_bytes(in, app::ResultFormat::Text));
  // pumpcost's output for these inputs, as its own test holds it.
  const fs::path expected = fs::path(KV_TESTS_DIR) / "system";
  EXPECT_EQ(text, testing::read_file(expected / "pumpcost_worked_example.txt"));
  // The text is the edit box's with LF line ends, then the history.
  std::string edit1;
  for (const char ch : hl::text("win1", "edit1"))
    if (ch != '\r') edit1 += ch;
  EXPECT_EQ(text, edit1 + "\n" + hl::items("win1", "list1")[0] + "\n");
  EXPECT_EQ(testing::read_file(dir_ / "worked.csv"), pumpcost_bytes(in, app::ResultFormat::Csv));
  EXPECT_EQ(testing::read_file(dir_ / "worked.csv").substr(0, 42),
            "pumps,hours,feasible,hours_min,hours_max,c");
  EXPECT_EQ(testing::read_file(dir_ / "by_filter.csv"), pumpcost_bytes(in, app::ResultFormat::Csv));
  // The dialog offered text first, under a suggested name.
  ASSERT_FALSE(hl::save_prompts().empty());
  EXPECT_EQ(hl::save_prompts()[0].suggested, "pump-costs.txt");
  EXPECT_EQ(hl::save_prompts()[0].filters.size(), 2u);

  // After a second run the file holds that run and the whole history.
  run(1, "16", "17", "8", "9");
  save_as("two.txt");
  const std::string two = testing::read_file(dir_ / "two.txt");
  const std::string second =
      pumpcost_bytes(RunInput{app::cost_mode(1), 16, 17, 8, 9}, app::ResultFormat::Text);
  const std::string history =
      "\n" + hl::items("win1", "list1")[0] + "\n" + hl::items("win1", "list1")[1] + "\n";
  EXPECT_EQ(two, second.substr(0, second.find("\n\n") + 1) + history);
}

TEST_F(WindowMenuTest, SaveResultsRefusesOrLeavesNothingBehind) {
  struct Case {
    const char* what;
    bool with_run;
    std::string path;  // relative to the test folder; empty: the user cancels
    const char* says;  // part of the message, or null for none
  } cases[] = {
      {"no run yet", false, "a.txt", "no results to save yet"},
      {"cancelled", true, "", nullptr},
      {"missing folder", true, "no/such/folder/a.txt", "could not be saved to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.with_run) run(3, "14", "15", "7", "9");
    hl::clear_messages();
    save_as(c.path, -1, c.with_run);
    if (c.says) {
      ASSERT_EQ(hl::messages().size(), 1u);
      EXPECT_NE(hl::messages()[0].text.find(c.says), std::string::npos) << hl::messages()[0].text;
    } else {
      EXPECT_TRUE(hl::messages().empty());
    }
    EXPECT_TRUE(fs::is_empty(dir_));  // no file, and no part of one
  }
}

TEST_F(WindowMenuTest, SaveResultsOverADeviceThatIsFullSaysSoAndKeepsTheOldFile) {
  // /dev/full takes the open and refuses every write: the place of a full disk.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  run(3, "14", "15", "7", "9");
  const fs::path link = dir_ / "full.txt.part";
  fs::create_symlink("/dev/full", link);
  std::ofstream(dir_ / "full.txt") << "old";
  save_as("full.txt");
  ASSERT_EQ(hl::messages().size(), 1u);
  EXPECT_NE(hl::messages()[0].text.find("No space left on device"), std::string::npos)
      << hl::messages()[0].text;
  EXPECT_EQ(testing::read_file(dir_ / "full.txt"), "old");
}

TEST_F(WindowMenuTest, CostChartHasOneLinePerPumpCountOfTheLastRun) {
  hl::queue_menu("win1", {"View", "Cost Chart"});
  hl::run_events();
  EXPECT_TRUE(hl::charts().empty());
  ASSERT_EQ(hl::messages().size(), 1u);

  run(3, "14", "18", "0", "30");
  hl::queue_menu("win1", {"View", "Cost Chart"});
  hl::run_events();
  ASSERT_EQ(hl::charts().size(), 1u);
  const tk::Chart& c = hl::charts()[0];
  ASSERT_EQ(c.series.size(), 5u);
  const app::CostMode* mode = app::cost_mode(3);
  for (size_t i = 0; i < 5; ++i) {
    const int64_t pumps = 14 + static_cast<int64_t>(i);
    EXPECT_EQ(c.series[i].name, std::to_string(pumps) + " pumps");
    // Exactly the feasible hours, each at the cost the text shows.
    const app::HoursWindow w = app::hours_window(static_cast<double>(pumps), mode->qpc);
    std::vector<double> hours;
    for (int h = 0; h <= 30; ++h)
      if (w.contains(h)) hours.push_back(h);
    ASSERT_EQ(c.series[i].points.size(), hours.size());
    for (size_t k = 0; k < hours.size(); ++k) {
      EXPECT_EQ(c.series[i].points[k].first, hours[k]);
      EXPECT_EQ(c.series[i].points[k].second,
                app::pump_cost(static_cast<double>(pumps), hours[k], mode->eff));
    }
  }
}

TEST(CostChart, WideRangesAreSampledAndEmptyOnesGiveNoLine) {
  struct Case {
    RunInput in;
    size_t series;
    size_t max_points;
  } cases[] = {
      {{app::cost_mode(2), 12, 13, 0, 2000000000}, 2, app::kMaxChartPoints + 1},
      {{app::cost_mode(1), 16, 18, 0, 0}, 0, 0},  // no feasible hour
      {{app::cost_mode(1), 18, 16, 8, 9}, 0, 0},  // empty pump range
      {{app::cost_mode(3), 14, 14, 8, 8}, 1, 1},  // one combination
  };
  for (const Case& c : cases) {
    const tk::Chart chart = app::cost_chart(c.in);
    ASSERT_EQ(chart.series.size(), c.series);
    for (const tk::ChartSeries& s : chart.series) {
      EXPECT_LE(s.points.size(), c.max_points);
      EXPECT_FALSE(s.points.empty());
      // The last feasible hour is always drawn.
      const app::HoursWindow w =
          app::hours_window(static_cast<double>(std::stoll(s.name)), c.in.mode->qpc);
      EXPECT_EQ(s.points.back().first,
                std::min<double>(static_cast<double>(c.in.hours_last), std::floor(w.hmax)));
    }
  }
}

TEST_F(WindowMenuTest, AboutNamesTheProgramVersionAndLicence) {
  hl::queue_menu("win1", {"Help", "About"});
  hl::run_events();
  ASSERT_EQ(hl::messages().size(), 1u);
  const std::string& text = hl::messages()[0].text;
  EXPECT_EQ(hl::messages()[0].title, "About pumpstation");
  EXPECT_NE(text.find(std::string("pumpstation ") + app::kVersion), std::string::npos);
  EXPECT_NE(text.find("Licence: "), std::string::npos);
  EXPECT_NE(std::string(app::kVersion), "unknown");
}

// Enter runs "Minimum Cost" from a range box or the mode; the edit box takes it as a new line and
// a focused button runs its own action. Ctrl+Q ends the process with 0.
TEST_F(WindowMenuTest, EnterRunsTheDefaultButtonWhereNoControlTakesIt) {
  struct Case {
    const char* focus;
    size_t history_after;  // list1's lines after Enter
    bool new_line_in_edit1;
  } cases[] = {
      {"text3", 1, false}, {"text5", 1, false}, {"combo1", 1, false},
      {"btn2", 1, false},  {"btn1", 0, false},  {"edit1", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus);
    hl::queue_click("win1", "btn1");  // clear the history
    tk::SETPROPERTY(Value("win1"), Value("edit1"), Value("Value"), Value(""));
    type_run(3, "14", "15", "7", "9");
    hl::run_events();
    tk::DOMETHOD(Value("win1"), Value(c.focus), Value("SetFocus"), Value());
    hl::queue_key("win1", "Enter");
    hl::run_events();
    EXPECT_EQ(hl::items("win1", "list1").size(), c.history_after);
    EXPECT_EQ(hl::text("win1", "edit1") == "\r\n", c.new_line_in_edit1);
  }
  EXPECT_EQ(get("btn2", "Default"), Value(true));
  EXPECT_EQ(get("btn1", "Default"), Value(false));

  hl::queue_hotkey("win1", "Ctrl+Q");
  try {
    hl::run_events();
    FAIL() << "Ctrl+Q did not end the process";
  } catch (const testing::ExitCalled& e) {
    EXPECT_EQ(e.code, 0);
  }
}

TEST_F(WindowMenuTest, ModeShowsThePumpsEachModeAllows) {
  const std::string hint = get("combo1", "ToolTip").text();
  for (const char* part :
       {"Design Mode: 16 to 18", "Max. Discharge: 12 to 18", "Max. Efficiency: 14 to 18"})
    EXPECT_NE(hint.find(part), std::string::npos) << part;
  EXPECT_EQ(get("lbl6", "ToolTip").text(), hint);
  EXPECT_EQ(get("btn1", "ToolTip").text(), "");  // the buttons keep no tip
}

TEST(Mnemonics, EachCaptionTakesTheFirstLetterNoEarlierOneTook) {
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"File", "View", "Help"}, {"&File", "&View", "&Help"}},
      {{"Save Results\u2026", "Exit"}, {"&Save Results\u2026", "&Exit"}},
      {{"Save", "Show", "Stop"}, {"&Save", "S&how", "S&top"}},
      {{"&Own", "Other"}, {"&Own", "O&ther"}},
      {{"...", "1 pump"}, {"...", "&1 pump"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tk::with_mnemonics(c.in), c.out);
}

}  // namespace
}  // namespace kv
