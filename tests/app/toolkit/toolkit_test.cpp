// The toolkit layer over the headless backend: properties and methods, actions, the release of
// the main window, toolkit errors, INIT and the paths it knows, the status bar's date item.
#include "app/toolkit/toolkit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/toolkit/headless.h"
#include "app/toolkit/model.h"
#include "app/toolkit/registry.h"
#include "app/toolkit/state.h"
#include "app/toolkit/toolkit_fixture.h"
#include "errors/error_handler.h"
#include "errors/errors_state.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace kv {
namespace {

using testing::ExitCalled;
using testing::RaisedError;
using testing::ToolkitTest;
namespace hl = tk::headless;
namespace fs = std::filesystem;

TEST_F(ToolkitTest, NumberArgumentsBeyondAnIntegerPickNothing) {
  start();
  // 2^32 + 2 must not wrap round to 2.
  const Value beyond(4294967298.0, 0);
  tk::SETPROPERTY(Value("win1"), Value("combo1"), Value("Value"), beyond);
  EXPECT_EQ(get("combo1", "Value"), Value(0));
  EXPECT_EQ(tk::GETPROPERTY(Value("win1"), Value("combo1"), Value("Item"), beyond), Value(""));

  tk::DEFINEWINDOW(Value("w2"), Value("t"), {}, {}, {}, {}, Value(false), {}, {}, {}, {}, {});
  tk::DEFINETEXTBOX(Value("t"), {}, {}, {}, {}, {}, Value("abcdef"), {}, {}, Value(false),
                    Value(4294967299.0, 0), {}, {});
  tk::ENDWINDOW();
  EXPECT_EQ(hl::text("w2", "t"), "abcdef");

  // A slot number no size_t holds names no slot (and must not be converted as it stands).
  auto fonts = [] {
    return std::count_if(tk::registry().begin(), tk::registry().end(),
                         [](const Value& s) { return s[tk::kSlotKind] == Value("FONT"); });
  };
  const auto before = fonts();
  for (double huge : {1e30, HUGE_VAL}) tk::ERASEFONTDEF(Value(huge, 0));
  EXPECT_EQ(fonts(), before);
}

TEST_F(ToolkitTest, PropertiesAndMethods) {
  start();
  Value w("WIN1");
  tk::SETPROPERTY(w, Value("Text4"), Value("value"), Value("abc   "));
  EXPECT_EQ(hl::text("win1", "text4"), "abc");  // trailing blanks go
  tk::SETPROPERTY(w, Value("edit1"), Value("Value"), Value("a\r\nb  "));
  EXPECT_EQ(get("edit1", "Value"), Value("a\r\nb  "));  // as is
  tk::SETPROPERTY(w, Value("combo1"), Value("Value"), Value(3));
  EXPECT_EQ(get("combo1", "Value"), Value(3));
  EXPECT_EQ(get("combo1", "DisplayValue"), Value("Max. Efficiency"));
  tk::SETPROPERTY(w, Value("combo1"), Value("Value"), Value(9));
  EXPECT_EQ(get("combo1", "Value"), Value(0));
  EXPECT_EQ(get("text4", "Enabled"), Value(false));

  tk::DOMETHOD(w, Value("list1"), Value("AddItem"), Value("second? no, first"));
  tk::DOMETHOD(w, Value("list1"), Value("AddItem"), Value("b"));
  tk::DOMETHOD(w, Value("list1"), Value("AddItem"), Value("a"));
  EXPECT_EQ(hl::items("win1", "list1"),
            (std::vector<std::string>{"second? no, first", "b", "a"}));  // not sorted
  EXPECT_EQ(get("list1", "ItemCount"), Value(3));
  tk::DOMETHOD(w, Value("list1"), Value("DeleteAllItems"), Value());
  EXPECT_TRUE(hl::items("win1", "list1").empty());

  // The same through the procedures, as code texts call them.
  evaluate("SETPROPERTY('win1', 'text6', 'Value', 'x')");
  EXPECT_EQ(evaluate("GETPROPERTY('win1', 'text6', 'Value')"), Value("x"));
  evaluate("MSGBOX('Number of pumps is out of range (16-18)', 'Sorry')");
  evaluate("MSGINFO('info', 'Sorry', NIL, .F.)");
  evaluate("MSGSTOP('stop', 'Runtime Error', NIL, .F.)");
  ASSERT_EQ(hl::messages().size(), 3u);
  EXPECT_EQ(hl::messages()[0].kind, tk::MessageKind::Box);
  EXPECT_EQ(hl::messages()[0].text, "Number of pumps is out of range (16-18)");
  EXPECT_EQ(hl::messages()[0].title, "Sorry");
  EXPECT_EQ(hl::messages()[1].kind, tk::MessageKind::Info);
  EXPECT_EQ(hl::messages()[2].kind, tk::MessageKind::Stop);
}

TEST_F(ToolkitTest, ButtonsCallTheirActionsByName) {
  testing::add_tracing_proc("MYOPTIBTN");
  testing::add_tracing_proc("CLEARHIS");
  hl::queue_click("win1", "btn2");
  hl::queue_click("win1", "btn1");
  start();
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"MYOPTIBTN", "CLEARHIS"}));
  // A disabled button does nothing.
  tk::SETPROPERTY(Value("win1"), Value("btn1"), Value("Enabled"), Value(false));
  hl::queue_click("win1", "btn1");
  tk::PROCESSMESSAGES();
  EXPECT_EQ(testing::trace().size(), 2u);
}

TEST_F(ToolkitTest, ClickOnUnregisteredActionIsUndefinedFunction) {
  // A window of its own, whose button names an action nobody registers.
  tk::DEFINEWINDOW("w2", "Test", 0, 0, 200, 100, true, Value(), Value(), Value(), Value(), Value());
  tk::DEFINEOWNERBUTTON("b", Value(), 10, 10, "Go", "NOSUCHACTION", 80, 30, "Arial", 9, "");
  tk::ENDWINDOW();
  hl::queue_click("w2", "b");
  try {
    tk::ACTIVATEWINDOW(Value::list_of({"w2"}), false);
    FAIL() << "no error";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.record.gencode, kGenNoFunc);
    EXPECT_EQ(e.record.operation, "NOSUCHACTION");
  }
}

class FakeTable : public AreaTable {
 public:
  explicit FakeTable(bool* closed) : closed_(closed) {}
  const std::string& alias() const override { return alias_; }
  int64_t recno() const override { return 1; }
  void go(int64_t) override {}
  void close() override { *closed_ = true; }

 private:
  std::string alias_ = "KV2";
  bool* closed_;
};

TEST_F(ToolkitTest, ReleaseFreesHotKeysAndFontsClosesTablesAndExitsWithZero) {
  const char* ways[] = {"menu", "close box", "release method"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    TearDown();
    SetUp();
    bool closed = false;
    process().areas.open(std::make_unique<FakeTable>(&closed));
    std::string w = way;
    // A hot key defined while the window runs: the release must free it.
    process().procedures.add("MYOPTIBTN", [](Args) {
      return tk::DEFINEHOTKEY(Value("win1"), Value("Ctrl+Q"), Value());
    });
    process().procedures.add("CLEARHIS",
                             [](Args) { return evaluate("DOMETHOD('win1', 'release')"); });
    hl::queue_click("win1", "btn2");
    if (w == "menu") hl::queue_menu("win1", {"file", "EXIT"});
    if (w == "close box") hl::queue_close("Win1");
    if (w == "release method") hl::queue_click("win1", "btn1");
    try {
      start();
      ADD_FAILURE() << "the process did not end";
    } catch (const ExitCalled& e) {
      EXPECT_EQ(e.code, 0);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(tk::find_window("win1")->released);
    EXPECT_EQ(process().areas.open_count(), 0u);
    size_t freed = 0;
    for (const Value& slot : tk::registry()) {
      const std::string& kind = slot[tk::kSlotKind].text_or_empty();
      EXPECT_TRUE(kind != "FONT" && kind != "HOTKEY") << kind;
      freed += kind.empty();
    }
    EXPECT_EQ(freed, 18u);  // 17 fonts and the hot key
  }
}

TEST_F(ToolkitTest, DefinitionErrorsGoThroughTheErrorPath) {
  start();
  // Each one reaches the installed handler as a TOOLKIT error naming the failing call; the
  // test's handler throws it back.
  auto expect_error = [](const char* text, const char* what) {
    try {
      evaluate(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const RaisedError& e) {
      EXPECT_EQ(e.record.subsystem, Value("TOOLKIT"));
      EXPECT_FALSE(e.record.operation.empty());
      EXPECT_NE(e.record.description.text_or_empty().find(what), std::string::npos) << e.what();
    }
  };
  expect_error("_DEFINEWINDOW('win2', 'x', 0, 0, 10, 10, .T.)", "win1 is the main window");
  expect_error("_DEFINEWINDOW('WIN1', 'x', 0, 0, 10, 10, .F.)", "already defined");
  expect_error("GETPROPERTY('nowin', 'text5', 'Value')", "nowin is not defined");
  expect_error("GETPROPERTY('win1', 'nobox', 'Value')", "nobox of window win1");
  expect_error("GETPROPERTY('win1', 'text5', 'Colour')", "no property Colour");
  expect_error("DOMETHOD('win1', 'Explode')", "no method Explode");
  expect_error("DOMETHOD('win1', 'text5', 'AddItem', 'x')", "holds no items");
  expect_error("_DEFINELABEL('l', 'win1', 0, 0, 'x')", "not being defined");
  expect_error("_ENDWINDOW()", "No window is being defined");
  // A message loop with no window to show would never end.
  try {
    tk::ACTIVATEWINDOW(Value::new_list(), Value(false));
    ADD_FAILURE() << "no error for an empty window list";
  } catch (const RaisedError& e) {
    EXPECT_NE(std::string(e.what()).find("No window to activate"), std::string::npos) << e.what();
  }
  tk::ACTIVATEWINDOW(Value::new_list(), Value(true));  // no loop: nothing to wait for

  // A control defined twice, in a window of its own.
  evaluate("_DEFINEWINDOW('win3', 'x', 0, 0, 10, 10, .F.)");
  evaluate("_DEFINELABEL('lbl', NIL, 0, 0, 'x')");
  expect_error("_DEFINELABEL('LBL', NIL, 0, 0, 'y')", "LBL of window win3 is already defined");
  EXPECT_EQ(tk::find_window("win3")->controls.size(), 1u);

  // Positions and sizes that the widgets' arithmetic would overflow.
  expect_error("_DEFINELABEL('far', NIL, 2147483647, 0, 'x', 2147483647)", "out of range");
  evaluate("_ENDWINDOW()");
  expect_error("_DEFINEWINDOW('w4', 'x', 0, 0, 2147483647, 10, .F.)", "out of range");
  EXPECT_EQ(tk::find_window("w4"), nullptr);
}

// Under the real handler a toolkit error is one fatal error like any other: one log section
// (names escaped), hot keys and fonts freed, then the stop box with the message, then the end.
TEST_F(ToolkitTest, DefinitionErrorsAreLoggedAndShownByTheErrorHandler) {
  const fs::path log = fs::temp_directory_path() / ("tk_errlog_" + std::to_string(getpid()));
  fs::remove(log);
  ERRORSYS();  // DEFERROR, and INIT installs the toolkit as its user interface
  SETERRORLOGFILE(Value(log.string()));
  tk::DEFINEWINDOW(Value("w"), Value("t"), {}, {}, {}, {}, Value(true), {}, {}, {}, {}, {});
  tk::DEFINEHOTKEY(Value("w"), Value("Ctrl+Q"), Value("X"));
  tk::DEFINELABEL(Value("a<b>&"), {}, {}, {}, {}, {}, {}, {}, {}, {}, {});  // takes a font
  hl::clear_messages();
  EXPECT_THROW(tk::DEFINELABEL(Value("a<b>&"), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}), ExitCalled);
  const std::string message =
      "Error TOOLKIT/4  Control a<b>& of window w is already defined: _DEFINELABEL";
  const std::string logged = testing::read_file(log);
  EXPECT_EQ(logged.find(message), std::string::npos);
  EXPECT_NE(logged.find("Error TOOLKIT/4  Control a&lt;b&gt;&amp; of window w is already "
                        "defined: _DEFINELABEL</p><BR>"),
            std::string::npos)
      << logged;
  ASSERT_EQ(hl::messages().size(), 1u);
  EXPECT_EQ(hl::messages()[0].kind, tk::MessageKind::Stop);
  EXPECT_EQ(hl::messages()[0].title, "Runtime Error");
  EXPECT_EQ(hl::messages()[0].text.substr(0, message.size()), message);
  for (const Value& slot : tk::registry()) {
    EXPECT_NE(slot[tk::kSlotKind], Value("HOTKEY"));
    EXPECT_NE(slot[tk::kSlotKind], Value("FONT"));
  }
  EXPECT_TRUE(hl::window("w")->hotkeys.empty());
  fs::remove(log);
}

TEST_F(ToolkitTest, PathsAndInit) {
  // The directory ends at the platform's last separator, "/" or on Windows "\\"; the other
  // character is an ordinary one of a name. Without a separator: the first two characters.
  const struct {
    const char *path, *posix, *windows;
  } paths[] = {
      {"/opt/Pump/bin/pumpstation", "/opt/Pump/bin", "/o"},
      {"/opt/Pump\\Station/pump\\1", "/opt/Pump\\Station", "/opt/Pump\\Station/pump"},
      {"/opt/Pump/a\\b", "/opt/Pump", "/opt/Pump/a"},
      {"C:\\Apps\\Pump\\pump.exe", "C:", "C:\\Apps\\Pump"},
      {"C:pump.exe", "C:", "C:"},
      {"/pump", "", "/p"},
  };
  for (const auto& c : paths)
    EXPECT_EQ(tk::CFILEPATH(Value(c.path)).text_or_empty(),
              platform::kPathSeparator == '/' ? c.posix : c.windows)
        << c.path;
  std::string exe = tk::GETEXEFILENAME().text_or_empty();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::path(exe).is_absolute()) << exe;
  EXPECT_NE(exe.find("app_tests"), std::string::npos);

  errors_state().log_on = false;
  evaluate("INIT()");
  // INIT switches the error log on and places it beside the executable, as the toolkit names it.
  EXPECT_TRUE(errors_state().log_on);
  EXPECT_EQ(errors_state().log_path,
            platform::join_path(tk::CFILEPATH(Value(exe)).text(), "ErrorLog.htm"));

  hl::on_exit([](int code) { throw ExitCalled{code}; });
  EXPECT_THROW(evaluate("EXITPROCESS()"), ExitCalled);
}

// INIT starts the backend chosen at start; one that cannot start ends the process with one line
// and exit code 1, and one that starts becomes the backend.
TEST_F(ToolkitTest, InitStartsTheChosenBackendOrEndsWithOneLine) {
  tk::use_at_init([](std::string& why) -> std::unique_ptr<tk::Backend> {
    why = "could not connect to display";
    return nullptr;
  });
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(
      try { tk::INIT(); } catch (const ExitCalled& e) {
        EXPECT_EQ(e.code, 1);
        throw;
      },
      ExitCalled);
  // The reason, then how to run the window without a display, in one line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The window toolkit cannot start: could not connect to display. Without a display, "
            "run it inside a virtual one: xvfb-run -a " +
                platform::executable_path() + " (or scripts/run.sh in the source tree).\n");

  tk::Backend* made = nullptr;
  tk::use_at_init([&made](std::string&) {
    std::unique_ptr<tk::Backend> b = tk::make_headless_backend();
    made = b.get();
    return b;
  });
  tk::INIT();
  EXPECT_EQ(&tk::backend(), made);
}

TEST_F(ToolkitTest, DateItemWidthFollowsTheDateFormat) {
  EXPECT_EQ(tk::date_item_width("mm/dd/yy"), 70);
  EXPECT_EQ(tk::date_item_width("MM/DD/YYYY"), 84);
  EXPECT_EQ(tk::date_item_width("yyyy.mm.dd"), 84);
  EXPECT_EQ(tk::date_item_width("dd.yyyy.mm"), 70);
  EXPECT_EQ(tk::date_item_width(""), 70);
}

}  // namespace
}  // namespace kv
