// The toolkit on the Win32 backend, under Wine in a display: the model shows in the system's
// controls and what the user does there comes back into the model (the numeric filter, picks,
// clicks, Enter and Tab, copying the history, the edit box's typing), a long run's Cancel, the
// close box, and the settings in the registry.
#include "app/toolkit/win32/win32_backend.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/backend.h"
#include "app/toolkit/state.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/win32/registry_settings.h"
#include "app/toolkit/win32/wide_text.h"
#include "base/process.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace w32 = tk::win32;

// Thrown by the exit hook instead of ending the process, so a test can catch the end and check the
// code it came with.
struct ExitCalled {
  int code;
};

const Value kNil;

// Gives each test a freshly built window "w" with one or two controls of each kind it needs. Tests
// change one side, the model or the system's controls, let pump() run the waiting messages, then
// read the other side.
class Win32BackendTest : public testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // The backend and the exit hook go in before the first definition, so the window is built on
    // Win32 controls and an exit during a test becomes an exception.
    tk::use_backend(tk::make_win32_backend());
    tk::set_exit_hook([](int code) { throw ExitCalled{code}; });
    tk::DEFINEWINDOW(Value("w"), Value("Win32 backend test"), Value(0), Value(0), Value(500),
                     Value(400), Value(true), kNil, kNil, Value(true), kNil, kNil);
    tk::DEFINELABEL(Value("l1"), kNil, Value(10), Value(10), Value("Count"), Value(60), Value(20),
                    kNil, kNil, kNil, kNil);
    // The tenth argument makes "num" numeric; "short" below passes false there and a length limit
    // of 4 after it.
    tk::DEFINETEXTBOX(Value("num"), kNil, Value(80), Value(10), Value(100), Value(24), Value(""),
                      kNil, kNil, Value(true), kNil, kNil, kNil);
    tk::DEFINETEXTBOX(Value("short"), kNil, Value(80), Value(40), Value(100), Value(24), Value(""),
                      kNil, kNil, Value(false), Value(4), kNil, kNil);
    // The action is a code text run on each click. It leaves "ran" in "short", which is how the
    // tests see that the button worked; the three characters fit that box's limit of 4.
    tk::DEFINEOWNERBUTTON(Value("go"), kNil, Value(200), Value(10), Value("Go"),
                          Value("SETPROPERTY('w', 'short', 'Value', 'ran')"), Value(80), Value(26),
                          kNil, kNil, kNil);
    tk::DEFINEEDITBOX(Value("edit"), kNil, Value(10), Value(80), Value(200), Value(100), Value(""),
                      kNil, kNil, kNil, kNil);
    tk::DEFINECOMBO(Value("combo"), kNil, Value(220), Value(80), Value(120),
                    Value::list_of({Value("one"), Value("two"), Value("three")}), Value(0), kNil,
                    kNil, Value(100), kNil, kNil);
    tk::DEFINELISTBOX(Value("list"), kNil, Value(220), Value(120), Value(200), Value(120),
                      Value::new_list(), Value(0), kNil, kNil, kNil, kNil);
    tk::BEGINMESSAGEBAR(Value("status"), kNil, kNil, kNil);
    tk::SETSTATUSKEYBRD(kNil, kNil, kNil);  // NumLock, CapsLock, Insert
    tk::ENDMESSAGEBAR();
    tk::ENDWINDOW();
    tk::SETPROPERTY(Value("w"), Value("go"), Value("Default"), Value(true));
    // The true asks for no message loop, so the call returns and the tests run the messages
    // themselves through pump().
    tk::ACTIVATEWINDOW(Value::list_of({Value("w")}), Value(true));
    pump();
  }
  void TearDown() override {
    // A test that ends early may leave Ctrl down in the thread's key table, where the next test
    // would find it.
    hold(VK_CONTROL, false);
    FrameworkTest::TearDown();
  }
  static void pump() { tk::backend().process_messages(); }
  static HWND hwnd(const char* control) { return w32::control_hwnd("w", control); }
  static Value get(const char* control, const char* prop) {
    return tk::GETPROPERTY(Value("w"), Value(control), Value(prop), kNil);
  }
  // Reads the text from the system's control rather than the model, so that the two can be
  // compared. It holds up to 511 characters.
  static std::string shown_text(HWND h) {
    wchar_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return w32::narrow(buf);
  }
  // Types as the keyboard does: one character message per character, through the loop.
  static void type(HWND h, const std::string& text) {
    for (wchar_t ch : w32::wide(text)) PostMessageW(h, WM_CHAR, ch, 1);
    pump();
  }
  // Only the key messages are posted; a character such as Enter's has to be made from them by the
  // message loop. The release carries bits 30 and 31 (was down, is going up) and a repeat count of
  // 1.
  static void press(HWND h, WPARAM vk) {
    PostMessageW(h, WM_KEYDOWN, vk, 1);
    PostMessageW(h, WM_KEYUP, vk, 0xC0000001);
    pump();
  }
  // The key as held for the thread's GetKeyState, as a real press would leave it.
  static void hold(int vk, bool down) {
    // The whole table is read and written back so that only this key changes. The high bit, 0x80,
    // means down. Posted key messages don't update this table, so Ctrl combinations need it set
    // first.
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[vk] = down ? 0x80 : 0;
    SetKeyboardState(keys);
  }
  // The text is copied before the clipboard closes, since the handle stays the clipboard's own and
  // must not be freed. A clipboard that can't be opened gives a marker text, so the comparison
  // fails visibly.
  static std::string clipboard() {
    std::string out;
    if (!OpenClipboard(nullptr)) return "(no clipboard)";
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT))
      if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
        out = w32::narrow(p);
        GlobalUnlock(h);
      }
    CloseClipboard();
    return out;
  }
};

TEST_F(Win32BackendTest, TypedTextKeepsTheBoxRules) {
  const struct {
    const char* box;
    const char* typed;
    const char* kept;
  } cases[] = {
      {"num", "12a3", "123"},                               // digits only
      {"num", "-45", "-45"},                                // a leading minus
      {"num", "4-5", "45"},                                 // a minus elsewhere goes
      {"num", "x y", ""},                                   // nothing of it
      {"short", "abcdef", "abcd"},                          // the length limit
      {"short", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // UTF-8 both ways
  };
  // Each case empties its box first, so what is kept comes from this typing alone. In "4-5" the
  // minus arrives after the 4 and is dropped, leaving "45". The last case is five bytes but three
  // characters, so it fits the limit of 4, which counts characters.
  for (const auto& c : cases) {
    tk::SETPROPERTY(Value("w"), Value(c.box), Value("Value"), Value(""));
    pump();
    type(hwnd(c.box), c.typed);
    EXPECT_EQ(get(c.box, "DisplayValue"), Value(c.kept)) << c.box << " typed " << c.typed;
    EXPECT_EQ(shown_text(hwnd(c.box)), c.kept) << c.box << " typed " << c.typed;
  }
}

TEST_F(Win32BackendTest, TheModelShowsInTheControls) {
  tk::SETPROPERTY(Value("w"), Value("num"), Value("Value"), Value("42"));
  tk::SETPROPERTY(Value("w"), Value("num"), Value("Enabled"), Value(false));
  tk::SETPROPERTY(Value("w"), Value("combo"), Value("Value"), Value(3));
  tk::SETPROPERTY(Value("w"), Value("go"), Value("Caption"), Value("Run"));
  for (const char* line : {"first", "second"})
    tk::DOMETHOD(Value("w"), Value("list"), Value("AddItem"), Value(line));
  pump();
  EXPECT_EQ(shown_text(hwnd("num")), "42");
  EXPECT_FALSE(IsWindowEnabled(hwnd("num")));
  // The model counts picks from 1 with 0 for none, the system from 0, so Value 3 shows as index 2.
  EXPECT_EQ(SendMessageW(hwnd("combo"), CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(shown_text(hwnd("go")), "Run");
  EXPECT_EQ(SendMessageW(hwnd("list"), LB_GETCOUNT, 0, 0), 2);
  tk::DOMETHOD(Value("w"), Value("list"), Value("DeleteAllItems"), kNil);
  EXPECT_EQ(SendMessageW(hwnd("list"), LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(shown_text(w32::window_hwnd("w")), "Win32 backend test");
}

TEST_F(Win32BackendTest, PicksAndClicksReachTheModel) {
  // CB_SETCURSEL doesn't notify the parent, so the test sends the CBN_SELCHANGE a user's pick
  // would cause. Index 1 must come back as Value 2.
  SendMessageW(hwnd("combo"), CB_SETCURSEL, 1, 0);
  SendMessageW(w32::window_hwnd("w"), WM_COMMAND,
               MAKEWPARAM(GetDlgCtrlID(hwnd("combo")), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(hwnd("combo")));
  EXPECT_EQ(get("combo", "Value"), Value(2));
  SendMessageW(hwnd("go"), BM_CLICK, 0, 0);
  pump();
  EXPECT_EQ(get("short", "Value"), Value("ran"));
  // A disabled button runs nothing.
  tk::SETPROPERTY(Value("w"), Value("short"), Value("Value"), Value(""));
  // "short" was emptied just before, so any "ran" found there afterwards would come from this
  // click.
  tk::SETPROPERTY(Value("w"), Value("go"), Value("Enabled"), Value(false));
  SendMessageW(hwnd("go"), BM_CLICK, 0, 0);
  pump();
  EXPECT_EQ(get("short", "Value"), Value(""));
}

TEST_F(Win32BackendTest, EnterRunsTheDefaultButtonAndStartsALineInTheEditBox) {
  press(hwnd("num"), VK_RETURN);
  EXPECT_EQ(get("short", "Value"), Value("ran"));
  type(hwnd("edit"), "ab");
  press(hwnd("edit"), VK_RETURN);  // its character, made by the loop, types the line end
  type(hwnd("edit"), "c");
  EXPECT_EQ(get("edit", "Value"), Value("ab\r\nc"));
}

TEST_F(Win32BackendTest, TabFollowsTheDefinitionOrderPastDisabledControls) {
  // "short" is defined between "num" and "go", so with it disabled the first Tab must go straight
  // to "go". The last step checks the wrap from "list" back to "num".
  tk::SETPROPERTY(Value("w"), Value("short"), Value("Enabled"), Value(false));
  SetFocus(hwnd("num"));
  pump();
  const char* order[] = {"go", "edit", "combo", "list", "num"};
  for (const char* next : order) {
    // The key goes to whichever control has the focus now, so each step depends on the one before
    // it.
    press(GetFocus(), VK_TAB);
    EXPECT_EQ(GetFocus(), hwnd(next)) << "Tab to " << next;
    EXPECT_EQ(tk::GETPROPERTY(Value("w"), Value("Focused"), kNil, kNil), Value(next));
  }
}

TEST_F(Win32BackendTest, CtrlCCopiesTheSelectedHistoryLineOrAllOfThem) {
  for (const char* line : {"first", "second"})
    tk::DOMETHOD(Value("w"), Value("list"), Value("AddItem"), Value(line));
  pump();
  SetFocus(hwnd("list"));
  hold(VK_CONTROL, true);
  // Nothing is selected yet, so every line is copied, joined by CR LF with none at the end. Once
  // index 1 is selected below, only "second" is.
  press(hwnd("list"), 'C');
  EXPECT_EQ(clipboard(), "first\r\nsecond");
  SendMessageW(hwnd("list"), LB_SETCURSEL, 1, 0);
  press(hwnd("list"), 'C');
  EXPECT_EQ(clipboard(), "second");
  hold(VK_CONTROL, false);
}

TEST_F(Win32BackendTest, TheEditBoxShowsAndCopiesTheModelText) {
  // The mixed line ends are deliberate: the copy must return the model's text unchanged, not one
  // with its line ends made alike.
  tk::SETPROPERTY(Value("w"), Value("edit"), Value("Value"), Value("one\r\ntwo\nthree"));
  pump();
  SetFocus(hwnd("edit"));
  hold(VK_CONTROL, true);
  press(hwnd("edit"), 'A');
  press(hwnd("edit"), 'C');
  hold(VK_CONTROL, false);
  EXPECT_EQ(clipboard(), "one\r\ntwo\nthree");
  // Typing replaces the selection, in the model's own text.
  type(hwnd("edit"), "x");
  EXPECT_EQ(get("edit", "Value"), Value("x"));
  // Backspace takes a whole character, and a whole line end.
  tk::SETPROPERTY(Value("w"), Value("edit"), Value("Value"), Value("a\r\n\xC3\xA9"));
  pump();
  SetFocus(hwnd("edit"));
  hold(VK_CONTROL, true);
  // Ctrl+End puts the caret after the last character, and Ctrl is let go before Backspace. The
  // first Backspace removes both bytes of the accented letter, the second removes CR and LF
  // together.
  press(hwnd("edit"), VK_END);
  hold(VK_CONTROL, false);
  press(hwnd("edit"), VK_BACK);
  EXPECT_EQ(get("edit", "Value"), Value("a\r\n"));
  press(hwnd("edit"), VK_BACK);
  EXPECT_EQ(get("edit", "Value"), Value("a"));
}

TEST_F(Win32BackendTest, InsertSwitchesTheEditBoxToOverwritingAndBack) {
  type(hwnd("edit"), "abc");
  SetFocus(hwnd("edit"));
  hold(VK_CONTROL, true);
  // The caret has to be at the start, since at the end of the text there would be nothing to
  // overwrite.
  press(hwnd("edit"), VK_HOME);
  hold(VK_CONTROL, false);
  // A click on the status bar's Insert item, as its notice comes.
  HWND bar = FindWindowExW(w32::window_hwnd("w"), nullptr, STATUSCLASSNAMEW, nullptr);
  ASSERT_NE(bar, nullptr);
  NMMOUSE click{};
  click.hdr.hwndFrom = bar;
  click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(bar));
  click.hdr.code = NM_CLICK;
  // Items count from 0, so 2 is Insert, after NumLock and CapsLock.
  click.dwItemSpec = 2;
  SendMessageW(w32::window_hwnd("w"), WM_NOTIFY, click.hdr.idFrom,
               reinterpret_cast<LPARAM>(&click));
  EXPECT_FALSE(tk::state().insert_mode);
  type(hwnd("edit"), "X");
  // X takes the place of "a" and leaves the caret behind it. After the switch back, Y goes in
  // there without replacing "b", giving "XYbc".
  EXPECT_EQ(get("edit", "Value"), Value("Xbc"));
  press(hwnd("edit"), VK_INSERT);  // the key switches back
  EXPECT_TRUE(tk::state().insert_mode);
  type(hwnd("edit"), "Y");
  EXPECT_EQ(get("edit", "Value"), Value("XYbc"));
}

TEST_F(Win32BackendTest, CancelStopsALongRun) {
  int reports = 0;
  const bool finished = tk::with_progress("Long", "Working ...", [&](tk::Progress& p) {
    const DWORD start = GetTickCount();
    // The 20 seconds are only a bound: if Cancel had no effect the run would return true and fail
    // the test instead of hanging. Normally a report after the posted Cancel returns false and
    // ends the loop.
    while (GetTickCount() - start < 20000) {
      ++reports;
      if (!p.report(0.5)) return false;
      if (HWND box = FindWindowW(L"KvProgressWindow", nullptr))
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);  // the Cancel button
      Sleep(5);
    }
    return true;
  });
  EXPECT_FALSE(finished);
  EXPECT_GT(reports, 0);
  // A cancelled run must also take its progress window away and leave the main window usable.
  EXPECT_EQ(FindWindowW(L"KvProgressWindow", nullptr), nullptr);
  EXPECT_TRUE(IsWindowEnabled(w32::window_hwnd("w")));
}

TEST_F(Win32BackendTest, TheCloseBoxEndsTheProcessWithZero) {
  try {
    // The hook's exception has to come out through this call to be caught below; a normal return
    // reaches FAIL.
    SendMessageW(w32::window_hwnd("w"), WM_CLOSE, 0, 0);
    FAIL() << "the close box did not end the process";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, 0);
  }
}

TEST(Win32RegistrySettings, KeepsTextsUntilCleared) {
  // The process id keeps runs at the same time from sharing a key.
  const std::string app = "kv_settings_test_" + std::to_string(GetCurrentProcessId());
  {
    auto s = w32::open_registry_settings(app);
    EXPECT_EQ(s->get("ranges/text5"), std::nullopt);
    // The empty text checks that a stored "" is told apart from a missing name, which gives
    // nullopt.
    const std::pair<const char*, const char*> values[] = {
        {"ranges/text5", "14"}, {"history", "a\nb"}, {"mode", ""}, {"name", "\xC3\xA9t\xC3\xA9"}};
    for (const auto& [k, v] : values) s->set(k, v);
    EXPECT_TRUE(s->sync());
    // A second object reads the values back, so they must have reached the registry and not just
    // the first object's memory.
    auto again = w32::open_registry_settings(app);
    for (const auto& [k, v] : values) EXPECT_EQ(again->get(k), std::optional<std::string>(v)) << k;
    again->clear();
    EXPECT_EQ(again->get("ranges/text5"), std::nullopt);
    // Clearing settings that are already empty must work too.
    again->clear();
  }
  // Runs once both settings objects are gone, and removes the key named for this run so that none
  // pile up under the user's Software key.
  RegDeleteTreeW(HKEY_CURRENT_USER, w32::wide("Software\\" + app).c_str());
}

}  // namespace
}  // namespace kv
