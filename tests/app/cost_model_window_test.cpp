// The cost model in the main window, driven as a user drives it: typing into the range boxes,
// picking a mode and clicking "Minimum Cost" / "Clear History" on the headless toolkit.
#include "app/cost_model_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cost_model.h"
#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit.h"
#include "kv.h"
#include "support/test_support.h"
#include "worked_example.h"

namespace kv::app {
namespace {

namespace hl = tk::headless;

// Everything a run may change, to compare before and after.
struct Shown {
  std::string edit1, text4, text6;
  std::vector<std::string> list1;
  bool amcfirst;
  double amcvalue;
  std::string amcstr;
  bool operator==(const Shown&) const = default;
};

class CostWindowTest : public kv::testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    tk::use_headless();
    call("RPEPPI1");
    hl::clear_messages();
  }

  // Clears the four range boxes, types the given texts, picks the mode, clicks "Minimum Cost".
  void run(int mode, const std::string& p1, const std::string& p2, const std::string& h1,
           const std::string& h2) {
    const char* boxes[] = {"text5", "text1", "text2", "text3"};
    const std::string* texts[] = {&p1, &p2, &h1, &h2};
    for (int i = 0; i < 4; ++i) {
      tk::SETPROPERTY(Value("win1"), Value(boxes[i]), Value("Value"), Value(""));
      hl::queue_type("win1", boxes[i], *texts[i]);
    }
    hl::queue_select("win1", "combo1", mode);
    hl::queue_click("win1", "btn2");
    hl::run_events();
  }
  void clear_history() {
    hl::queue_click("win1", "btn1");
    hl::run_events();
  }

  Shown shown() {
    Publics& pub = process().publics;
    return Shown{hl::text("win1", "edit1"),     hl::text("win1", "text4"),
                 hl::text("win1", "text6"),     hl::items("win1", "list1"),
                 pub.get("AMCFIRST").logical(), pub.get("AMCVALUE").num(),
                 pub.get("AMCSTR").text()};
  }
  std::string last_message() { return hl::messages().empty() ? "" : hl::messages().back().text; }
};

const std::string kMode3Line = "Max. Efficiency : 83151936.000 = F ( 14 , 8)";

TEST_F(CostWindowTest, WorkedExampleTwoRuns) {
  run(3, "14", "15", "7", "9");
  EXPECT_TRUE(hl::messages().empty());
  EXPECT_EQ(hl::text("win1", "edit1"), app::testing::kWorkedExampleEdit1);
  EXPECT_EQ(hl::text("win1", "text4"), "83151936.000 = F ( 14 , 8)");
  EXPECT_EQ(hl::items("win1", "list1"), std::vector<std::string>{kMode3Line});
  EXPECT_EQ(hl::text("win1", "text6"), kMode3Line);

  run(1, "16", "17", "8", "9");
  EXPECT_EQ(hl::text("win1", "edit1"),
            "Total cost = F ( Pumps , Hours )\r\n"
            " F ( 16,8) hours out of range  (8.32,23.86)\r\n"
            "  98471040.000 =  F ( 16 , 9)\r\n"
            "  94949760.000 =  F ( 17 , 8)\r\n"
            " 104625480.000 =  F ( 17 , 9)\r\n");
  EXPECT_EQ(hl::text("win1", "text4"), "94949760.000 = F ( 17 , 8)");
  EXPECT_EQ(hl::items("win1", "list1"),
            (std::vector<std::string>{kMode3Line, "Design Mode : 94949760.000 = F ( 17 , 8)"}));
  EXPECT_EQ(hl::text("win1", "text6"), kMode3Line);  // not below the mode 3 minimum
  EXPECT_EQ(process().publics.get("AMCVALUE").num(), 83151936.0);
  EXPECT_FALSE(process().publics.get("AMCFIRST").logical());
}

TEST_F(CostWindowTest, PumpRangeRefusedPerMode) {
  struct Case {
    int mode;
    const char *p1, *p2;
    tk::MessageKind kind;
    const char* text;
  } cases[] = {
      {1, "15", "18", tk::MessageKind::Box, "Number of pumps is out of range (16-18)"},
      {1, "16", "19", tk::MessageKind::Box, "Number of pumps is out of range (16-18)"},
      {2, "11", "18", tk::MessageKind::Box, "Number of pumps is out of range (12 to 18)"},
      {3, "13", "18", tk::MessageKind::Info, "Number of pumps is out of range (14 to 18)"},
      // Empty boxes read as 0.
      {1, "", "", tk::MessageKind::Box, "Number of pumps is out of range (16-18)"},
      {2, "", "", tk::MessageKind::Box, "Number of pumps is out of range (12 to 18)"},
      {3, "", "", tk::MessageKind::Info, "Number of pumps is out of range (14 to 18)"},
  };
  run(3, "14", "15", "7", "9");
  const Shown before = shown();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hl::clear_messages();
    run(c.mode, c.p1, c.p2, "8", "9");
    ASSERT_EQ(hl::messages().size(), 1u);
    EXPECT_EQ(hl::messages()[0].kind, c.kind);
    EXPECT_EQ(hl::messages()[0].text, c.text);
    EXPECT_EQ(hl::messages()[0].title, "Sorry");
    EXPECT_EQ(shown(), before);
  }
  // The range mode 1 refuses, mode 2 runs.
  hl::clear_messages();
  run(2, "15", "18", "8", "9");
  EXPECT_TRUE(hl::messages().empty());
  EXPECT_EQ(hl::items("win1", "list1").size(), 2u);
}

TEST_F(CostWindowTest, RunsWithoutAMinimumChangeOnlyTheEditBox) {
  run(3, "14", "15", "7", "9");
  Shown expected = shown();

  // First above last: passes the pump check and walks nothing, however far the values reach.
  const std::string nines(255, '9');
  const std::vector<std::vector<std::string>> empty_ranges = {{"18", "16", "1", "30"},
                                                              {"16", "-" + nines, "1", "2"},
                                                              {nines, "18", "1", "2"},
                                                              {"16", "17", nines, "1"},
                                                              {"16", "17", "1", "-" + nines}};
  expected.edit1 = "Total cost = F ( Pumps , Hours )\r\n";
  for (const auto& r : empty_ranges) {
    run(1, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(shown(), expected) << r[0] << ".." << r[1] << " x " << r[2] << ".." << r[3];
  }

  run(2, "12", "13", "0", "0");  // hours 0: one out-of-range line per pump count
  expected.edit1 =
      "Total cost = F ( Pumps , Hours )\r\n"
      " F ( 12,0) hours out of range  (7.41,21.25)\r\n"
      " F ( 13,0) hours out of range  (6.84,19.62)\r\n";
  EXPECT_EQ(shown(), expected);
  EXPECT_TRUE(hl::messages().empty());
}

TEST_F(CostWindowTest, OneCombinationGivesOneCostLine) {
  run(2, "14", "14", "10", "10");
  EXPECT_EQ(hl::text("win1", "edit1"),
            "Total cost = F ( Pumps , Hours )\r\n"
            "  96786480.000 =  F ( 14 , 10)\r\n");
  EXPECT_EQ(hl::text("win1", "text4"), "96786480.000 = F ( 14 , 10)");
}

TEST_F(CostWindowTest, HistoryKeepsTheLowestUntilCleared) {
  run(1, "16", "17", "8", "9");
  const std::string mode1 = "Design Mode : 94949760.000 = F ( 17 , 8)";
  EXPECT_EQ(hl::text("win1", "text6"), mode1);
  run(3, "14", "15", "7", "9");  // lower: replaces
  EXPECT_EQ(hl::text("win1", "text6"), kMode3Line);
  run(3, "14", "15", "8", "8");  // the same minimum again: the earlier run stays
  EXPECT_EQ(hl::text("win1", "text6"), kMode3Line);
  EXPECT_EQ(hl::items("win1", "list1").size(), 3u);

  const std::string edit1 = hl::text("win1", "edit1");
  const std::string text4 = hl::text("win1", "text4");
  clear_history();
  EXPECT_TRUE(hl::items("win1", "list1").empty());
  EXPECT_EQ(hl::text("win1", "text6"), "");
  EXPECT_TRUE(process().publics.get("AMCFIRST").logical());
  EXPECT_EQ(process().publics.get("AMCVALUE").num(), 0);
  EXPECT_EQ(process().publics.get("AMCSTR").text(), "");
  EXPECT_EQ(hl::text("win1", "edit1"), edit1);  // edit1 and text4 keep what they show
  EXPECT_EQ(hl::text("win1", "text4"), text4);

  run(1, "16", "17", "8", "9");  // dearer than before the clearing, yet it is the history now
  EXPECT_EQ(hl::text("win1", "text6"), mode1);
  EXPECT_EQ(hl::items("win1", "list1"), std::vector<std::string>{mode1});
}

TEST_F(CostWindowTest, ValuesTheWalkCannotTakeAreRefusedWithAMessage) {
  run(3, "14", "15", "7", "9");
  const Shown before = shown();
  struct Case {
    int mode;
    std::string p1, p2, h1, h2;
    const char* says;
  } cases[] = {
      // 2^53: h + 1 == h, the walk would never end.
      {2, "12", "13", "1", "9007199254740992", "9007199254740991"},
      {2, "12", "13", "-9007199254740992", "1", "9007199254740991"},
      {2, "12", "13", "1", std::string(255, '9'), "cannot be counted one by one"},
      // Far more text than the window holds: refused before the run, naming both sizes in
      // units a person reads.
      {2, "12", "18", "0", "9007199254740991",
       "would be 3.3 EiB of text; the window holds at most 1 GiB."},
      {2, "12", "18", "0", "200000000",
       "would be 68.4 GiB of text; the window holds at most 1 GiB."},
      {2, "12", "18", "0", "20000000", "would be 6.7 GiB of text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    hl::clear_messages();
    run(c.mode, c.p1, c.p2, c.h1, c.h2);
    ASSERT_EQ(hl::messages().size(), 1u);
    EXPECT_NE(hl::messages()[0].text.find(c.says), std::string::npos) << hl::messages()[0].text;
    EXPECT_EQ(shown(), before);
  }
  EXPECT_TRUE(hl::progress_runs().empty());
}

// A wide run goes through the toolkit's progress; cancelled, it leaves the window as it was.
TEST_F(CostWindowTest, WideRunShowsProgressAndCancelChangesNothing) {
  run(3, "14", "15", "7", "9");
  const Shown before = shown();
  hl::cancel_progress_at(0.5);
  run(2, "12", "18", "1", "200000");
  ASSERT_EQ(hl::progress_runs().size(), 1u);
  EXPECT_TRUE(hl::progress_runs()[0].cancelled);
  EXPECT_EQ(shown(), before);

  hl::cancel_progress_at(-1);
  run(2, "12", "18", "1", "200000");
  ASSERT_EQ(hl::progress_runs().size(), 2u);
  EXPECT_FALSE(hl::progress_runs()[1].cancelled);
  EXPECT_DOUBLE_EQ(hl::progress_runs()[1].last_fraction, 1.0);
  // Below the limit the texts are exactly those of a small run's rules.
  RunTexts t = run_texts(RunInput{cost_mode(2), 12, 18, 1, 200000});
  EXPECT_TRUE(hl::text("win1", "edit1") == t.edit1);
  EXPECT_EQ(hl::text("win1", "text4"), t.minimum.text());
  EXPECT_EQ(hl::text("win1", "text4"), "66936012.000 = F ( 13 , 7)");
}

// A click that reaches the window while a run is in progress starts no second run.
TEST_F(CostWindowTest, NoSecondRunWhileOneIsInProgress) {
  run(3, "14", "15", "7", "9");
  const Shown before = shown();
  {
    ActiveProc running("MYGEN");
    run(1, "16", "17", "8", "9");
  }
  EXPECT_EQ(shown(), before);
  EXPECT_TRUE(hl::messages().empty());
}

TEST_F(CostWindowTest, StepProceduresByName) {
  tk::SETPROPERTY(Value("win1"), Value("combo1"), Value("Value"), Value(3));
  Value c = evaluate("MYCALC(14, 8)");
  EXPECT_EQ(c.decimals(), kCostDecimals);
  EXPECT_EQ(number_text(c.number()), "  83151936.000");
  EXPECT_TRUE(evaluate("TESTHOUR(14, 8)").logical());
  EXPECT_FALSE(evaluate("TESTHOUR(14, 7)").logical());
  EXPECT_EQ(evaluate("MYRESULT(14, 8)").text(), "  83151936.000 =  F ( 14 , 8)");
  // Arguments with decimals: the cost carries theirs too (a product sums them), and the line
  // shows the combination that was priced.
  EXPECT_EQ(evaluate("MYCALC(14, 8.5)").decimals(), kCostDecimals + 1);
  EXPECT_EQ(evaluate("MYRESULT(14, 8.5)").text(), "  87445932.0000 =  F ( 14 , 8.5)");
}

}  // namespace
}  // namespace kv::app
