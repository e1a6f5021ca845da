/*
 * Checks the table that turns a line of a generated procedure into a named step, and its use in
 * error reports. Registration fills three runtime tables: a base line for each resistance, the
 * goals, and the step rows with their line ranges. KV_ESMAP finds the resistance of a procedure,
 * subtracts its base line and looks for the row holding the result. The first tests read the
 * tables directly, the next asks KV_ESMAP, and the last follows a fatal error through to the
 * message box and the log.
 */
#include "app/step_map_rows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit.h"
#include "errors/errors_state.h"
#include "errors/step_map.h"
#include "platform/paths.h"
#include "platform/process_exit.h"
#include "runtime/state_cache.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace kv {
namespace {

const char* const kMain = "Circuits\\Main\\Main\\Main";
const char* const kCalc = "Circuits\\Main\\Main\\Mycalc";

// Registers the map on top of the state that FrameworkTest prepares, so the base SetUp has to run
// first.
class AppStepMapTest : public testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    app::register_step_map();
  }
  static const List& table(Value* slot) { return *slot->list(); }
  // The step rows of one resistance, in order.
  static std::vector<Value> steps_of(const char* address) {
    // Rows are copied out in table order, so an index into the result counts within one
    // resistance: row 0 of kCalc is row 89 of the whole table.
    std::vector<Value> out;
    for (const Value& r : table(runtime_state().esstep))
      if (r[step_row::kAddress].text() == address) out.push_back(r);
    return out;
  }
};

TEST_F(AppStepMapTest, RegistersBaseLinesGoalsAndStepsInOrder) {
  const List& res = table(runtime_state().esres);
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0][step_base::kAddress], Value(kMain));
  EXPECT_EQ(res[0][step_base::kBaseLine], Value(50));
  EXPECT_EQ(res[1][step_base::kAddress], Value(kCalc));
  EXPECT_EQ(res[1][step_base::kBaseLine], Value(208));
  const List& goals = table(runtime_state().esgoal);
  ASSERT_EQ(goals.size(), 2u);
  EXPECT_EQ(goals[0][step_goal::kGoal], Value("Main"));
  EXPECT_EQ(goals[1][step_goal::kGoal], Value("calc"));

  const List& steps = table(runtime_state().esstep);
  ASSERT_EQ(steps.size(), 273u);
  EXPECT_EQ(steps_of(kMain).size(), 89u);
  EXPECT_EQ(steps_of(kCalc).size(), 184u);
  EXPECT_EQ(steps[88][step_row::kAddress], Value(kMain));  // all main rows come first
  EXPECT_EQ(steps[89][step_row::kAddress], Value(kCalc));
}

TEST_F(AppStepMapTest, RangedRowsCoverEveryLineOnceAndHeadingsAreZero) {
  for (const char* address : {kMain, kCalc}) {
    SCOPED_TRACE(address);
    int64_t next = 1;
    for (const Value& r : steps_of(address)) {
      ASSERT_TRUE(r[step_row::kText].is_text());
      EXPECT_LE(r[step_row::kText].text().size(), 100u);
      // A field that holds no number becomes -1, so it can't pass for the 0, 0 of a heading.
      const int64_t first = r[step_row::kFirst].int_or(-1), last = r[step_row::kLast].int_or(-1);
      if (first == 0 && last == 0) continue;  // heading
      EXPECT_EQ(first, next) << r[step_row::kText].text();
      EXPECT_LE(first, last);
      next = last + 1;
    }
    EXPECT_EQ(next, 153);
  }
}

TEST_F(AppStepMapTest, RowsHoldTheListedTexts) {
  struct Row {
    const char* address;
    size_t index;  // within the resistance's rows, from 0
    const char* text;
    int first, last;
  };
  const Row rows[] = {
      {kMain, 0, "The First Step", 0, 0},
      {kMain, 1, "Define Window  ( win1 )", 1, 4},
      {kMain, 9, "Define TextBox  ( text5  )", 20, 20},
      {kMain, 61, "DEFINE POPUP 'File'", 126, 126},
      {kMain, 87, "amcstr = ''", 150, 150},
      {kMain, 88, "Activate window", 151, 152},
      {kCalc, 0, "Total Cost Calculation", 0, 0},
  };
  for (const Row& r : rows) {
    const std::vector<Value> s = steps_of(r.address);
    ASSERT_LT(r.index, s.size());
    EXPECT_EQ(s[r.index][step_row::kText].text_or_empty(), r.text);
    EXPECT_EQ(s[r.index][step_row::kFirst].int_or(-1), r.first);
    EXPECT_EQ(s[r.index][step_row::kLast].int_or(-1), r.last);
  }
  // The calculation rows follow the statements of the procedures.
  auto line_of = [&](const char* text) {
    // The first row with this exact text wins. A text that is not listed gives -1, which matches
    // none of the expected lines.
    for (const Value& r : steps_of(kCalc))
      if (r[step_row::kText].text() == text) return r[step_row::kFirst].int_or(-1);
    return int64_t{-1};
  };
  EXPECT_EQ(line_of("c1 = 86"), 2);
  EXPECT_EQ(line_of("Define Procedure myoptibtn"), 16);
  EXPECT_EQ(line_of("Call Procedure mygen"), 42);
}

TEST_F(AppStepMapTest, LinesOfRpeppi1MapToTheirSteps) {
  KV_NEWSERVER(Value("SRV"), Value("T"), Value("E"));
  // This ties the procedure name to the address, and the base line and the steps are stored under
  // that address.
  KV_NEWR(Value("RPEPPI1()"), Value(kMain));
  KV_NEWR(Value("RPEPPI2()"), Value(kCalc));
  EXPECT_EQ(KV_ESMAP(Value("RPEPPI1"), Value(201)),
            "Called From:  Goal: Main Step: Activate window Resistance: "
            "Circuits\\Main\\Main\\Main Line: 151 ( RPEPPI1() , 201 ) \r\n");
  struct Case {
    int line;
    const char* step;
  };
  // Neighbouring lines check the edges: 175 - 50 = 125 still belongs to the main menu heading
  // step, while 176 - 50 = 126 is the popup's own row.
  for (Case c : {Case{61, "Window Properties"}, Case{175, "START OF MAIN MENU"},
                 Case{176, "DEFINE POPUP 'File'"}, Case{193, "win1.Center (  )"},
                 Case{200, "amcstr = ''"}}) {
    // Searching with the words on both sides makes the whole step text count, not just its
    // beginning.
    EXPECT_NE(KV_ESMAP(Value("RPEPPI1"), Value(c.line))
                  .find(std::string(" Step: ") + c.step + " Resistance: "),
              std::string::npos)
        << c.line;
  }
}

// The whole road of a fatal error in the application: the window is up (RPEPPI1 at line 201
// in the message loop), a click runs an action that fails, the handler logs it, shows the
// stop box through the toolkit and ends the process.
TEST(AppFatalError, WhileTheWindowIsActiveTheBoxEndsWithTheRpeppi1Line) {
  KV_REQUIRE_FORK();
  namespace fs = std::filesystem;
  namespace hl = tk::headless;
  reset_process();
  tk::use_headless();
  ERRORSYS();
  // The toolkit's INIT put the log beside the executable, in the directory's own case.
  const std::string exe = platform::executable_path();
  EXPECT_EQ(errors_state().log_path, exe.substr(0, exe.rfind('/')) + "/ErrorLog.htm");
  // The process id keeps test runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("app_fatal_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path log = dir / "ErrorLog.htm", box = dir / "box.txt";
  // Set after the check of the default path, so that the log of this error goes to the temporary
  // directory.
  SETERRORLOGFILE(Value(log.string()));

  KV_ON();
  app::register_step_map();
  KV_NEWSERVER(Value("SRV"), Value("T"), Value("E"));
  KV_NEWR(Value("RPEPPI1()"), Value(kMain));
  // Stands in for the action behind btn2. Evaluating an unknown variable raises BASE/1003.
  process().procedures.add("MYOPTIBTN", [](Args) { return evaluate("NOSUCH"); });
  // Runs in the child when the application ends. What the child holds in memory is lost to the
  // test, so the hook writes the messages and the exit code to a file. `box` is captured by value.
  hl::on_exit([box](int code) {
    std::ofstream out(box, std::ios::binary);
    for (const hl::MessageRecord& m : hl::messages())
      out << (m.kind == tk::MessageKind::Stop ? "STOP " : "OTHER ") << m.title << "\n"
          << m.text << "\n[end]\n";
    out << "exit " << code << "\n";
    // Ending the process does not run the destructor of `out`, so the file is closed first to get
    // its contents written.
    out.close();
    platform::exit_process(code);
  });
  // Queued before the call, so the click is waiting when the message loop of RPEPPI1 starts.
  hl::queue_click("win1", "btn2");
  EXPECT_EXIT(call_address(kMain), ::testing::ExitedWithCode(0), "");

  const std::string rpeppi1 =
      "Called From:  Goal: Main Step: Activate window Resistance: Circuits\\Main\\Main\\Main "
      "Line: 151 ( RPEPPI1() , 201 ) \r\n";
  // Binary mode keeps the CR LF pairs as they were written.
  std::ifstream in(box, std::ios::binary);
  const std::string shown{std::istreambuf_iterator<char>(in), {}};
  const std::string head =
      "STOP Runtime Error\nError BASE/1003  Variable does not exist: NOSUCH\r\n\r\n"
      "Error Details:\r\n";
  ASSERT_EQ(shown.substr(0, head.size()), head) << shown;
  const std::string tail = rpeppi1 + "\n[end]\nexit 0\n";
  // Without this check a shorter text would make the unsigned subtraction below wrap around, and
  // substr would throw.
  ASSERT_GE(shown.size(), tail.size());
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << shown;
  // The only step line is RPEPPI1's: every other active procedure gives an empty one.
  EXPECT_EQ(shown.find("Called From:"), shown.rfind("Called From:"));

  std::ifstream lin(log, std::ios::binary);
  const std::string logged{std::istreambuf_iterator<char>(lin), {}};
  // The log holds the same step line as the box, followed by the end of the HTML page.
  EXPECT_NE(logged.find(rpeppi1 + "<BR>\r\n<HR>\r\n</BODY></HTML>"), std::string::npos);
  set_error_handler({});
  reset_process();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv
