/*
 * Checks what happens to a run-time error once it reaches the installed handler: the log section,
 * the boxes, the quiet recoveries and the end of the process. A fatal error ends its process, so
 * it runs in an EXPECT_EXIT child that inherits the parent's settings; the parent then learns what
 * happened only from files, namely the log and the events file that the faked interface writes.
 * ERRORSYS calls the swapped initialiser, which installs that interface and sets the log path. A
 * fault then travels from the bound address through RPEPPI1 and LIBROUTINE to the evaluation of
 * FAULT. Errors the handler recovers from are run in the test's own process.
 */
#include "errors/error_handler.h"

#include <gtest/gtest.h>
#if KV_TESTS_POSIX
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include "base/dbf_table.h"
#include "errors/errors.h"
#include "errors/errors_state.h"
#include "errors/user_interface.h"
#include "kv.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "support/child_process.h"
#include "support/table_children.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the text is flushed and the file closed before this returns; a
// process that ends right afterwards loses nothing. Binary mode keeps the line ends exactly as
// given, and a missing file is created.
void append_file(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary | std::ios::app) << s;
}

// The search resumes one character after the start of the last hit, so overlapping hits count:
// "aa" is found twice in "aaa".
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The binding, the goal and step rows and the text of kRpeppi1Line all use this address; change
// them together.
const char* const kAddress = "Circuits\\Main\\Main\\Main";
// The 201 is the line RPEPPI1 sets; 151 is 201 less the 50 given to KV_ESARES, and it lies in the
// range 151 to 152 given for "Activate window", the step named here.
const char* const kRpeppi1Line =
    "Called From:  Goal: Main Step: Activate window Resistance: Circuits\\Main\\Main\\Main "
    "Line: 151 ( RPEPPI1() , 201 ) \r\n";

// Compared byte for byte. The tests also cut the log at this length to get at the sections, so a
// change to the page's head must be made here too.
const char* const kHeader =
    "<HTML><HEAD><TITLE>Runtime Errorlog File<br></TITLE></HEAD><style> body{ font-family: "
    "sans-serif;background-color: #ffffff;font-size: 75%;color: #000000;}h1{font-family: "
    "sans-serif;font-size: 150%;color: #0000cc;font-weight: bold;background-color: "
    "#f0f0f0;}.updated{font-family: sans-serif;color: #cc0000;font-size: "
    "110%;}.normaltext{font-family: sans-serif;font-size: 100%;color: #000000;font-weight: "
    "normal;text-transform: none;text-decoration: none;}</style><BODY>\r\n"
    "<H1 Align=Center>Runtime Errorlog File<br></H1><BR>\r\n"
    "<HR>\r\n";

// The section of one fatal error, the date line as a pattern.
std::string section_pattern(const std::string& message, const std::vector<std::string>& steps) {
  // Puts a backslash before each character that is special in a regular expression, so the text
  // matches only itself: "RPEPPI1()" becomes "RPEPPI1\(\)".
  auto quote = [](const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
  };
  std::string p = quote("<p class=\"updated\">Date: ") + R"(\d\d/\d\d/\d\d  Time: \d\d:\d\d:\d\d)" +
                  quote("<BR>\r\n" + message + "</p><BR>\r\nError Details:\r\n<BR>\r\n");
  // An empty step still gives a line, a bare "<BR>\r\n"; an empty list of steps gives none.
  for (const std::string& s : steps) p += quote(s + "<BR>\r\n");
  // Every section carries its own closing tags, which is why the patterns of two sections can
  // simply be joined to match a log with two errors.
  return p + quote("<HR>\r\n</BODY></HTML>");
}

// The user interface faked so that its calls show in the file `events` (fatal errors are run in
// a child process); each call can be replaced.
class FakeUi : public ErrorUi {
 public:
  explicit FakeUi(fs::path events) : events_(std::move(events)) {}
  // The count of open tables is taken at the moment of the call, which shows whether they were
  // closed before the box. The event is written before the hook runs, so it survives a hook that
  // raises. "[end]" marks where a text of several lines stops.
  void stop_box(const std::string& text, const std::string& title) override {
    append_file(events_, "MSGSTOP[" + title + "] tables open " +
                             std::to_string(process().areas.open_count()) + "\n" + text +
                             "\n[end]\n");
    if (on_box) on_box();
  }
  void message_box(const std::string& text, const std::string& title) override {
    append_file(events_, "MSGBOX[" + title + "] " + text + "\n");
    if (on_message_box) on_message_box();
  }
  // Writes no event of its own, so tests that compare the whole events file need not allow for it.
  void release_hotkeys_and_fonts() override {
    if (on_release) on_release();
  }
  // The hook runs before the answer is given, which lets a test raise an error while the log's
  // path is still being worked out.
  std::string executable_directory() override {
    if (on_exe_dir) on_exe_dir();
    return exe_dir;
  }
  // A hook replaces the event line as well as the ending. Without one the call comes back, so the
  // exit code 0 the tests expect has to come from the handler itself.
  void end_process(int) override {
    if (on_end) return on_end();
    append_file(events_, "EXITPROCESS\n");  // returns, as a test hook may
  }

  // Empty unless a test sets them. They must be set before the child is started, which then
  // inherits them.
  std::function<void()> on_box, on_message_box, on_release, on_exe_dir, on_end;
  std::string exe_dir;

 private:
  fs::path events_;
};

// A process with the handler installed, the framework on, a server whose main resistance is
// bound to RPEPPI1 with its step rows, and a fake user interface that ERRORSYS initialises.
class ErrorHandlerTest : public ::testing::Test {
 protected:
  // The order matters: the interface and current_ must be in place, and the initialiser swapped,
  // before ERRORSYS, because fake_init runs inside that call and uses both.
  void SetUp() override {
    reset_process();
    // Process id and test name together keep tests that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("errlog_" + std::to_string(platform::current_process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ / "ErrorLog.htm";
    events_ = dir_ / "events.txt";

    ui_ = std::make_shared<FakeUi>(events_);
    current_ = this;
    previous_init_ = swap_ui_init(&fake_init);
    ERRORSYS();

    Procedures& procs = process().procedures;
    KV_ON();
    KV_NEWSERVER(Value("SRV"), Value("T"), Value("E"));
    KV_NEWR(Value("RPEPPI1()"), Value(kAddress));
    KV_ESARES(Value(kAddress), Value(50));
    KV_ESAGOAL(Value(kAddress), Value("Main"));
    KV_ESASTEP(Value(kAddress), Value("Window Events"), Value(0), Value(0));
    KV_ESASTEP(Value(kAddress), Value("Activate window"), Value(151), Value(152));
    // RPEPPI1 at its last line calls a library routine that runs the code text given in
    // the public variable FAULT.
    procs.add("RPEPPI1", [](Args) {
      // This line number is what the report later shows beside RPEPPI1() in kRpeppi1Line.
      set_line(201);
      return call("LIBROUTINE");
    });
    procs.add("LIBROUTINE", [](Args) {
      set_line(12);
      // The result is handed back through RPEPPI1 to call_address, so a test can see the value
      // with which a recovered error let the program go on.
      return evaluate(process().publics.get("FAULT").text_or_empty());
    });
  }
  // Puts back the initialiser and clears the handler, since both would otherwise refer to a
  // fixture that is about to go.
  void TearDown() override {
    swap_ui_init(previous_init_);
    set_error_handler({});
    reset_process();
    fs::remove_all(dir_);
  }

  // What the interface's initialiser does: install itself and place the log.
  static void fake_init() {
    // Leaves a mark in the events file, so each expected text starts with INIT unless the test has
    // removed the file since.
    append_file(current_->events_, "INIT\n");
    install_error_ui(current_->ui_);
    SETERRORLOGFILE(Value(current_->log_.string()));
  }

  // Runs `code` as the fault inside RPEPPI1, fired by address, in a child that must end with
  // exit code 0.
  void fatal_run(const std::string& code) {
    // Set in the parent and inherited by the child. The parent's tables and error state are
    // untouched by the failure, so a test may call this more than once.
    process().publics.set("FAULT", Value(code));
    EXPECT_EXIT(call_address(kAddress), ::testing::ExitedWithCode(0), "");
  }

  std::string events() const { return testing::read_file(events_); }

  fs::path dir_, log_, events_;
  std::shared_ptr<FakeUi> ui_;
  UiInit previous_init_ = nullptr;
  static inline ErrorHandlerTest* current_ = nullptr;
};

TEST_F(ErrorHandlerTest, ErrorsysInstallsTheHandlerAndCallsInit) {
  EXPECT_EQ(events(), "INIT\n");
  EXPECT_TRUE(static_cast<bool>(process().handler));
}

// Runs without a child because the error is recovered: 10 / 0 counts as 0, so the sum is 7 + 0 =
// 7.
TEST_F(ErrorHandlerTest, DivisionByZeroGivesZeroAndTheProgramGoesOn) {
  process().publics.set("FAULT", Value("7 + 10 / 0"));
  Value v = call_address(kAddress);
  ASSERT_TRUE(v.is_number());
  EXPECT_EQ(v.num(), 7);
  // The fallback of -1 tells a real 0 from a result that is no number.
  EXPECT_EQ(evaluate("3 % 0").num_or(-1), 0);
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_EQ(events(), "INIT\n");  // no box
}

TEST_F(ErrorHandlerTest, FatalErrorAppendsOneSectionShowsTheBoxAndExitsWithZero) {
  KV_REQUIRE_FORK();
  fatal_run("NOSUCH");
  const std::string message = "Error BASE/1003  Variable does not exist: NOSUCH";
  const std::string log = testing::read_file(log_);
  // Must be an ASSERT: substr below throws when the log is shorter than the header.
  ASSERT_EQ(log.substr(0, std::string(kHeader).size()), kHeader);
  // Innermost first: the code text's evaluation runs in LIBROUTINE, which no binding names.
  EXPECT_TRUE(std::regex_match(log.substr(std::string(kHeader).size()),
                               std::regex(section_pattern(message, {"", kRpeppi1Line}))))
      << log;
  // The box leaves out the empty innermost step, which the log shows as a bare line break.
  EXPECT_EQ(events(), "INIT\nMSGSTOP[Runtime Error] tables open 0\n" + message +
                          "\r\n\r\nError Details:\r\n" + kRpeppi1Line + "\n[end]\nEXITPROCESS\n");
}

TEST_F(ErrorHandlerTest, TwoFatalErrorsInTwoRunsGiveOneHeaderAndTwoSections) {
  KV_REQUIRE_FORK();
  fatal_run("NOSUCH");
  fatal_run("UNKNOWNPROC()");
  const std::string log = testing::read_file(log_);
  EXPECT_EQ(count_of(log, "<HTML>"), 1u);
  EXPECT_EQ(count_of(log, "</BODY></HTML>"), 2u);
  const std::string second = "Error BASE/1001  Undefined function: UNKNOWNPROC";
  // regex_match has to cover the whole rest of the log, so nothing may stand before, between or
  // after the two sections.
  EXPECT_TRUE(std::regex_match(
      log.substr(std::string(kHeader).size()),
      std::regex(
          section_pattern("Error BASE/1003  Variable does not exist: NOSUCH", {"", kRpeppi1Line}) +
          section_pattern(second, {"", kRpeppi1Line}))))
      << log;
}

TEST_F(ErrorHandlerTest, WithoutDetailsTheBoxShowsTheMessageAndTheLogKeepsTheSteps) {
  KV_REQUIRE_FORK();
  // The setter answers the setting that held before, true here; the read on the next line then
  // gives the false just stored.
  EXPECT_EQ(LSHOWDETAILERROR(Value(false)), Value(true));
  EXPECT_EQ(call("_LSHOWDETAILERROR"), Value(false));  // no argument: only reads
  fatal_run("NOSUCH");
  EXPECT_EQ(events(),
            "INIT\nMSGSTOP[Runtime Error] tables open 0\n"
            "Error BASE/1003  Variable does not exist: NOSUCH\n[end]\nEXITPROCESS\n");
  EXPECT_NE(testing::read_file(log_).find(kRpeppi1Line), std::string::npos);
}

TEST_F(ErrorHandlerTest, OsCodeEndsTheMessageAndTablesAreClosedBeforeTheBox) {
  KV_REQUIRE_FORK();
  std::string table = (dir_ / "kv1.dbf").string();
  ASSERT_TRUE(DbfTable::create(table, {{"KV_F1", 4}}));
  // Opened in the parent, so the child starts with one open table; "tables open 0" in its box
  // shows that the handler closed it.
  ASSERT_GT(DbfTable::open(table), 0);
  // This file is never created, so the open fails with system code 2, file not found.
  std::string missing = (dir_ / "kv2.dbf").string();
  EXPECT_EXIT(DbfTable::open(missing), ::testing::ExitedWithCode(0), "");
  const std::string message = "Error DBF/1001  Open error: " + missing + " (DOS Error 2)";
  EXPECT_NE(testing::read_file(log_).find(message + "</p><BR>\r\n"), std::string::npos);
  // No procedure was active: the details are empty.
  EXPECT_EQ(events(), "INIT\nMSGSTOP[Runtime Error] tables open 0\n" + message +
                          "\r\n\r\nError Details:\r\n\n[end]\nEXITPROCESS\n");
}

TEST_F(ErrorHandlerTest, TextsFromTheErrorAreEscapedInTheLogOnly) {
  KV_REQUIRE_FORK();
  ErrorRecord e;
  e.gencode = kGenOpen;
  e.subsystem = Value("DBF");
  e.subcode = Value(1001);
  e.description = Value("Open <error> & more");
  e.filename = "a<b>.dbf";
  EXPECT_EXIT(raise(e), ::testing::ExitedWithCode(0), "");
  // The characters <, > and & must appear as entities in both the description and the file name,
  // since the log is an HTML page; the box below takes the same text raw.
  EXPECT_NE(testing::read_file(log_).find("Error DBF/1001  Open &lt;error&gt; &amp; more: "
                                          "a&lt;b&gt;.dbf</p><BR>\r\n"),
            std::string::npos);
  EXPECT_NE(events().find("Error DBF/1001  Open <error> & more: a<b>.dbf\r\n"), std::string::npos);
}

TEST_F(ErrorHandlerTest, HotKeysAndFontsAreReleasedAndTablesClosedBeforeTheBox) {
  KV_REQUIRE_FORK();
  ui_->on_release = [this] {
    append_file(events_,
                "RELEASE tables open " + std::to_string(process().areas.open_count()) + "\n");
  };
  std::string table = (dir_ / "kv1.dbf").string();
  ASSERT_TRUE(DbfTable::create(table, {{"KV_F1", 4}}));
  ASSERT_GT(DbfTable::open(table), 0);
  fatal_run("NOSUCH");
  // The release still counts 1 open table, so it comes before the tables are closed, and both
  // texts stand ahead of the stop box.
  EXPECT_EQ(events().substr(0, events().find("MSGSTOP")), "INIT\nRELEASE tables open 1\n");
}

// Processes that fail together on one log: it grows by whole sections only, with one header.
TEST_F(ErrorHandlerTest, ProcessesFailingAtOnceEachAppendOneWholeSection) {
  KV_REQUIRE_FORK();
#if KV_TESTS_POSIX
  // Eight processes, ten trials and two starting states make 160 reports in all.
  constexpr int kProcesses = 8, kTrials = 10;
  // A log that already has its header and closing tags but no section; it must be kept unchanged
  // in front of whatever is appended.
  const std::string existing = std::string(kHeader) + "</BODY></HTML>";
  // The number makes each message unique, so a section can be traced to the one process that wrote
  // it.
  auto message = [](int n) {
    return "Error TEST/" + std::to_string(n) + "  Failure " + std::to_string(n);
  };
  for (bool fresh : {true, false}) {
    for (int trial = 0; trial < kTrials; ++trial) {
      fs::remove(log_);
      if (!fresh) append_file(log_, existing);
      // The pipe is a starting gate: nothing is ever written to it, and the children wait in read
      // until it reaches its end.
      int go[2];
      ASSERT_EQ(pipe(go), 0);
      std::vector<testing::ChildProcess> children;
      for (int n = 0; n < kProcesses; ++n) {
        children.push_back(testing::ChildProcess::run([&, n] {
          // Each child must drop its own copy of the write end, or the pipe would never reach its
          // end and every child would wait for ever.
          close(go[1]);
          char c;
          if (read(go[0], &c, 1) != 0) return 3;  // all start when the parent closes the pipe
          ErrorRecord e;
          e.gencode = kGenArg;
          e.subsystem = Value("TEST");
          e.subcode = Value(n);
          e.description = Value("Failure " + std::to_string(n));
          try {
            raise(e);
          } catch (...) {
          }
          return 4;  // the handler should have ended the process
        }));
      }
      close(go[0]);
      // Closing the parent's write end releases the waiting children together. They are all waited
      // for before the log is read.
      close(go[1]);
      for (auto& child : children) EXPECT_EQ(child.wait(), testing::ChildEnd::exited(0));

      const std::string log = testing::read_file(log_);
      const std::string head = fresh ? std::string(kHeader) : existing;
      ASSERT_EQ(log.substr(0, head.size()), head)
          << (fresh ? "fresh" : "existing") << " trial " << trial << "\n"
          << log;
      EXPECT_EQ(count_of(log, "<HTML>"), 1u);
      std::vector<bool> seen(kProcesses, false);
      const std::string end = "</BODY></HTML>";
      // Walks the log by its closing tags. Text after the last one fails the ASSERT, and sections
      // written into each other fail to match any pattern.
      for (size_t at = head.size(); at < log.size();) {
        size_t stop = log.find(end, at);
        ASSERT_NE(stop, std::string::npos) << "a section without its end\n" << log;
        const std::string section = log.substr(at, stop + end.size() - at);
        bool whole = false;
        // A message already seen is skipped, so a section written twice is reported as well as a
        // broken one.
        for (int n = 0; n < kProcesses && !whole; ++n)
          if (!seen[n] && std::regex_match(section, std::regex(section_pattern(message(n), {})))) {
            seen[n] = whole = true;
          }
        EXPECT_TRUE(whole) << "a broken or repeated section\n" << section;
        at = stop + end.size();
      }
      EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kProcesses)
          << (fresh ? "fresh" : "existing") << " trial " << trial << "\n"
          << log;
      // EXPECT failures do not leave the loop by themselves; this stops after the first bad trial
      // instead of printing a log for each that follows.
      if (::testing::Test::HasFailure()) return;
    }
  }
#endif
}

// The open of an existing log refused through the file calls: the report goes on without it.
platform::RegularRefusal g_log_refusal;
// Ignores what it is asked to open and answers with g_log_refusal, which must be set before the
// call.
platform::Result<platform::FileHandle, platform::RegularRefusal> refuse_open(
    const std::string&, platform::RegularAccess, bool) {
  return platform::fail(g_log_refusal);
}

TEST_F(ErrorHandlerTest, ALogWhoseOpenFailsLeavesTheErrorInTheBoxAndTheLogAsItWas) {
  KV_REQUIRE_FORK();
  fatal_run("NOSUCH");  // the log exists from here on
  const std::string log = testing::read_file(log_);
  const std::string message = "Error BASE/1003  Variable does not exist: NOSUCH";
  const struct {
    const char* what;
    platform::RegularRefusal refusal;
  } cases[] = {
      {"access denied", {platform::FileKind::kRegular, platform::kOsAccessDenied}},
      {"too many open files", {platform::FileKind::kRegular, platform::kOsTooManyFiles}},
      {"a FIFO put there", {platform::FileKind::kFifo, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The initialiser ran once, in SetUp, so the expected events after this removal have no INIT
    // line.
    fs::remove(events_);
    g_log_refusal = c.refusal;
    platform::FileCalls calls = platform::system_file_calls();
    // Only this entry of the copied table is changed; other file calls still reach the system. The
    // swap is made in the parent, inherited by the child, and undone before the log is read.
    calls.open_regular = refuse_open;
    const platform::FileCalls before = platform::swap_file_calls(calls);
    fatal_run("NOSUCH");
    platform::swap_file_calls(before);
    EXPECT_EQ(events(), "MSGSTOP[Runtime Error] tables open 0\n" + message +
                            "\r\n\r\nError Details:\r\n" + kRpeppi1Line + "\n[end]\nEXITPROCESS\n");
    EXPECT_EQ(testing::read_file(log_), log);
  }
}

TEST_F(ErrorHandlerTest, LogThatCannotBeCreatedIsReportedFirstThenTheError) {
  KV_REQUIRE_FORK();
  // The directory does not exist, so the log cannot be created in it, and the last check shows
  // that the handler does not make it.
  const std::string bad = (dir_ / "no-such-dir" / "ErrorLog.htm").string();
  const Value a[] = {Value(bad)};
  call("_SETERRORLOGFILE", a);
  fatal_run("NOSUCH");
  const std::string ev = events();
  // Everything up to the first "[end]" is the first box, so this fixes the order: the trouble with
  // the log, then the error itself.
  EXPECT_EQ(ev.substr(0, ev.find("[end]")),
            "INIT\nMSGSTOP[Error] tables open 0\nCan`t open errorlog file " + bad + "\n");
  EXPECT_NE(ev.find("MSGSTOP[Runtime Error]"), std::string::npos);
  EXPECT_NE(ev.find("EXITPROCESS"), std::string::npos);
  EXPECT_FALSE(fs::exists(bad));
}

TEST_F(ErrorHandlerTest, LogSwitchOffWritesNoLogButShowsTheBox) {
  KV_REQUIRE_FORK();
  set_error_log_on(false);
  fatal_run("NOSUCH");
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_NE(events().find("MSGSTOP[Runtime Error]"), std::string::npos);
}

// A second error while the first is reported (in the log path, in freeing the interface's
// resources, in the stop box): the first error's section stays in the log as far as it was
// written, its one-line message shows in a plain box, and the process ends without recursion.
TEST_F(ErrorHandlerTest, ErrorWhileReportingShowsTheFirstMessageInAPlainBox) {
  KV_REQUIRE_FORK();
  const std::string first = "Error BASE/1003  Variable does not exist: NOSUCH";
  const std::string second = "Error BASE/1003  Variable does not exist: ALSOMISSING";
  // Evaluating an unknown name raises the second error from inside whichever hook is set to this.
  const std::function<void()> fail = [] { evaluate("ALSOMISSING"); };
  struct Case {
    const char* where;
    std::function<void()> FakeUi::*hook;
    bool section_kept;
  };
  for (const Case& c : {Case{"log path", &FakeUi::on_exe_dir, false},
                        Case{"interface resources", &FakeUi::on_release, true},
                        Case{"stop box", &FakeUi::on_box, true}}) {
    fs::remove(log_);
    fs::remove(events_);
    // All hooks are cleared in each round; one left from the round before could raise its error
    // earlier than the place being tested.
    ui_->on_exe_dir = ui_->on_release = ui_->on_box = nullptr;
    ui_->exe_dir = dir_.string();
    SETERRORLOGFILE(Value(log_.string()));
    // With no path stored, the report has to ask the interface for the executable's directory, and
    // that is where this hook raises its error.
    if (c.hook == &FakeUi::on_exe_dir) errors_state().log_path.clear();
    (*ui_).*c.hook = fail;
    process().publics.set("FAULT", Value("NOSUCH"));
    // The pattern is matched against the child's standard error: the second error is named there,
    // while the plain box shows the first.
    EXPECT_EXIT(call_address(kAddress), ::testing::ExitedWithCode(0),
                "while reporting an error: " + second)
        << c.where;
    const std::string log = testing::read_file(log_);
    if (c.section_kept) {
      EXPECT_EQ(count_of(log, first + "</p>"), 1u) << c.where;
      EXPECT_EQ(count_of(log, "</BODY></HTML>"), 1u) << c.where;
    }
    EXPECT_EQ(count_of(log, "ALSOMISSING"), 0u) << c.where;
    EXPECT_NE(events().find("MSGBOX[Runtime Error] " + first + "\n"), std::string::npos)
        << c.where << "\n"
        << events();
  }
}

// Should the plain box fail as well, the line on standard error is all that is left.
TEST_F(ErrorHandlerTest, ErrorInThePlainBoxEndsTheProcessWithTheLineOnly) {
  KV_REQUIRE_FORK();
  // Both boxes raise. The line on standard error still names the error from the stop box, not the
  // one from the plain box, and the log's section was finished before either.
  ui_->on_box = [] { evaluate("ALSOMISSING"); };
  ui_->on_message_box = [] { evaluate("THIRDMISSING"); };
  process().publics.set("FAULT", Value("NOSUCH"));
  EXPECT_EXIT(call_address(kAddress), ::testing::ExitedWithCode(0),
              "while reporting an error: Error BASE/1003  Variable does not exist: ALSOMISSING");
  EXPECT_EQ(count_of(testing::read_file(log_), "</BODY></HTML>"), 1u);
}

TEST_F(ErrorHandlerTest, ExitHookThatThrowsLeavesTheHandlerReadyForTheNextError) {
  // A type of its own, so EXPECT_THROW accepts only the exception the exit hook threw.
  struct Left {};
  ui_->on_end = [] { throw Left{}; };
  set_error_log_on(false);
  process().publics.set("FAULT", Value("NOSUCH"));
  // The second run is the real check: had the reporting mark stayed set after the throw, the next
  // error would count as one raised while reporting and would not get its own stop box.
  for (int run = 0; run < 2; ++run) EXPECT_THROW(call_address(kAddress), Left);
  EXPECT_EQ(count_of(events(), "MSGSTOP[Runtime Error]"), 2u);
  EXPECT_FALSE(errors_state().reporting);
}

TEST_F(ErrorHandlerTest, SharedOpenRefusedBySharingViolationIsAbandonedQuietly) {
  const std::string table = (dir_ / "kv2.dbf").string();
  ASSERT_TRUE(DbfTable::create(table, {{"OP_CODE", 1}}));
  // Another process takes the table exclusively before this one tries to open it.
  auto other = testing::ChildProcess::hold("open_exclusively", {table});
  ASSERT_TRUE(other.ok());
  // Checked first, so that the flag found set below must come from this open.
  EXPECT_FALSE(process().net_error);
  EXPECT_EQ(DbfTable::open(table), 0);
  EXPECT_EQ(process().areas.open_count(), 0u);
  EXPECT_TRUE(process().net_error);
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_EQ(events(), "INIT\n");
}

TEST_F(ErrorHandlerTest, RefusedAppendLockIsAbandonedQuietly) {
  const std::string table = (dir_ / "kv1.dbf").string();
  ASSERT_TRUE(DbfTable::create(table, {{"KV_F1", 4}}));
  auto other = testing::ChildProcess::hold("lock_whole_file", {table});
  ASSERT_TRUE(other.ok());
  // The open succeeds in spite of the other process's lock; only the append is refused, and the
  // record count stays at 0.
  ASSERT_EQ(DbfTable::open(table), 1);
  DbfTable* t = DbfTable::selected();
  EXPECT_FALSE(t->append_blank());
  EXPECT_EQ(t->count(), 0);
  EXPECT_TRUE(process().net_error);
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_EQ(events(), "INIT\n");
}

// An error raised before KV_ON (inside the toolkit's INIT, say) has no step tables to look in.
TEST(ErrorHandlerEarly, ErrorBeforeTheFrameworkIsOnIsReportedWithoutSteps) {
  KV_REQUIRE_FORK();
  reset_process();
  fs::path dir = fs::temp_directory_path() /
                 ("errlog_early_" + std::to_string(platform::current_process_id()));
  fs::create_directories(dir);
  fs::path log = dir / "ErrorLog.htm";
  // Static so that the lambda below can use it without a capture.
  static fs::path early_log;
  early_log = log;
  // The initialiser sets the log path before it fails, so the error has a log to go to.
  const UiInit previous = swap_ui_init([] {
    SETERRORLOGFILE(Value(early_log.string()));
    evaluate("NOTYET");
  });
  // ERRORSYS itself is what ends the child: the handler is already in place when the initialiser
  // raises its error.
  EXPECT_EXIT(ERRORSYS(), ::testing::ExitedWithCode(0), "");
  swap_ui_init(previous);
  EXPECT_TRUE(std::regex_match(
      testing::read_file(log).substr(std::string(kHeader).size()),
      std::regex(section_pattern("Error BASE/1003  Variable does not exist: NOTYET", {""}))));
  set_error_handler({});
  reset_process();
  fs::remove_all(dir);
}

TEST(ErrorHandlerRecovery, QuietFailuresRaiseTheNetworkFlagAndAnswerFalse) {
  KV_REQUIRE_FORK();
  reset_process();
  ERRORSYS();
  struct Case {
    int gencode, oscode;
    bool candefault;
  };
  // Two errors are abandoned quietly: an open that meets a sharing violation, and a refused append
  // lock, which needs no system code. Both must be marked as able to be defaulted.
  for (Case c : {Case{kGenOpen, kOsSharingViolation, true}, Case{kGenAppendLock, 0, true}}) {
    process().net_error = false;
    ErrorRecord e;
    e.gencode = c.gencode;
    e.oscode = c.oscode;
    e.candefault = c.candefault;
    EXPECT_EQ(raise(e), Value(false));
    EXPECT_TRUE(process().net_error);
  }
  // The same codes that cannot be defaulted, or an open error of another cause, are fatal.
  for (Case c : {Case{kGenOpen, kOsSharingViolation, false}, Case{kGenOpen, 2, true},
                 Case{kGenAppendLock, 0, false}}) {
    ErrorRecord e;
    e.gencode = c.gencode;
    e.oscode = c.oscode;
    e.candefault = c.candefault;
    // Nothing here sets a log path, so the log is switched off before the fatal errors are raised.
    set_error_log_on(false);
    // No toolkit is installed here, so the box's title is looked for on the child's standard
    // error.
    EXPECT_EXIT(raise(e), ::testing::ExitedWithCode(0), "Runtime Error");
  }
  set_error_handler({});
  reset_process();
}

TEST(ErrorMessage, BuildsTheOneLineMessage) {
  struct Case {
    int severity;
    Value subsystem, subcode, description;
    std::string filename, operation;
    int oscode;
    const char* expected;
  };
  const Case cases[] = {
      {2, Value("BASE"), Value(1003), Value("Variable does not exist"), "", "NOSUCH", 0,
       "Error BASE/1003  Variable does not exist: NOSUCH"},
      {1, Value(5), Value("x"), Value("Odd"), "", "", 0,
       "Warning ???"
       "/???  Odd"},
      {3, Value(), Value(), Value(), "", "", 0,
       "Error ???"
       "/???"},
      {2, Value("DBF"), Value(1001), Value("Open error"), "KV2.DBF", "open", 2,
       "Error DBF/1001  Open error: KV2.DBF"},  // file name before operation, no OS code
      {2, Value("BASE"), Value(1340.0, 2), Value(7), "", "/", 0, "Error BASE/1340: /"},
  };
  for (const Case& c : cases) {
    ErrorRecord e;
    e.severity = c.severity;
    e.subsystem = c.subsystem;
    e.subcode = c.subcode;
    e.description = c.description;
    e.filename = c.filename;
    e.operation = c.operation;
    e.oscode = c.oscode;
    EXPECT_EQ(ERRORMESSAGE(e), c.expected);
    // The same through the procedure, which takes the record as a value.
    const Value a[] = {error_value(e)};
    EXPECT_EQ(call("ERRORMESSAGE", a), Value(c.expected));
    // The default handler's line is the same message with the OS code after it.
    EXPECT_EQ(describe(e), c.oscode ? std::string(c.expected) + " (DOS Error 2)" : c.expected);
  }
}

TEST(ErrorLogFile, EmptyNameMeansBesideTheExecutable) {
  reset_process();
  SETERRORLOGFILE(Value(""));  // no toolkit: the platform names the executable
  const std::string exe = platform::executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(fs::path(errors_state().log_path), fs::path(exe).parent_path() / "ErrorLog.htm");
  auto ui = std::make_shared<FakeUi>(fs::temp_directory_path() / "unused_events");
  ui->exe_dir = "/opt/Pump Station";
  install_error_ui(ui);
  SETERRORLOGFILE(Value(""));
  // The platform's separator is added to the directory as it stands, so a directory written with
  // slashes keeps them even where the separator is a backslash.
  EXPECT_EQ(errors_state().log_path, platform::kPathSeparator == '/'
                                         ? "/opt/Pump Station/ErrorLog.htm"
                                         : "/opt/Pump Station\\ErrorLog.htm");
  ui->exe_dir = "";  // the interface cannot name the executable: the working directory
  SETERRORLOGFILE(Value(""));
  EXPECT_EQ(errors_state().log_path, "ErrorLog.htm");
  // A name that is not empty is stored unchanged, without asking the interface for a directory.
  SETERRORLOGFILE(Value("/tmp/x.htm"));
  EXPECT_EQ(errors_state().log_path, "/tmp/x.htm");
  reset_process();
}

}  // namespace
}  // namespace kv
