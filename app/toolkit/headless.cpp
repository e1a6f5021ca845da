// The headless backend: the control model is all there is; user actions come from a queue.
#include "app/toolkit/headless.h"

#include <deque>

#include "app/toolkit/state.h"
#include "app/toolkit/toolkit.h"
#include "base/text.h"

namespace kv::tk {

namespace {

// One struct carries every kind of event, and a kind fills just the fields it needs: text for
// Type, Paste, HotKeyPress and Key, item for Select, backward for Tab, path for Menu. The queue_
// functions fill it by position, so a change in the field order must be carried through all of
// them.
struct Event {
  // The values index the handler table in handle(), so a new kind goes before Count, with its
  // handler at the same position there. Count stays last because it gives the table its size.
  enum Kind { Click, Type, Paste, Select, Menu, Close, Tab, HotKeyPress, Key, Count } kind;
  std::string window, control, text;
  int item = 0;
  bool backward = false;
  std::vector<std::string> path;
};

class HeadlessProgress : public Progress {
 public:
  HeadlessProgress(headless::ProgressRecord& rec, double cancel_at)
      : rec_(rec), cancel_at_(cancel_at) {}
  bool report(double fraction) override {
    rec_.last_fraction = fraction;
    // Once set, the flag stays set, so a later, lower fraction is refused too. With cancel_at_ 0.5
    // the reports 0.25, 0.5 and 0.4 return true, false and false.
    if (cancel_at_ >= 0 && fraction >= cancel_at_) rec_.cancelled = true;
    return !rec_.cancelled;
  }

 private:
  headless::ProgressRecord& rec_;
  double cancel_at_;
};

class HeadlessBackend : public Backend {
 public:
  const char* name() const override { return "headless"; }
  void window_defined(Window&) override {}
  void control_changed(Window&, Control&) override {}
  void window_changed(Window&) override {}
  void focus_changed(Window&, Control&) override {}
  void center(Window&) override {}
  void activate(const std::vector<Window*>&, bool) override { run(); }
  void process_messages() override { run(); }
  void message_box(MessageKind kind, const std::string& text, const std::string& title) override {
    messages.push_back({kind, text, title});
  }
  void hotkeys_changed(Window&) override {}
  void window_released(Window&) override {}
  bool with_progress(const std::string& title, const std::string& label,
                     const std::function<bool(Progress&)>& work) override {
    progress.push_back({label, 0, false, title});
    size_t at = progress.size() - 1;
    // The record may move while work runs (nested runs); report through a stable copy.
    headless::ProgressRecord rec = progress[at];
    HeadlessProgress p(rec, cancel_at);
    bool result = work(p);
    // The run is found by its position because a nested run may have grown the vector. Until this
    // line the list shows the run with fraction 0 and not cancelled.
    progress[at] = rec;
    return result;
  }

  void run() {
    // Events may queue further events; those run too. Running is not re-entered: an action
    // that calls PROCESSMESSAGES lets the outer loop go on with the queue.
    if (running_) return;
    running_ = true;
    // The destructor clears the flag even when an action throws, as an exit hook may do. Were it
    // left set, each later run() would return at once and the queue would stand still.
    struct Reset {
      bool& b;
      ~Reset() { b = false; }
    } reset{running_};
    while (!queue.empty()) {
      // The event leaves the queue before it is handled, so one whose action throws is not run
      // again by the next run().
      Event e = std::move(queue.front());
      queue.pop_front();
      handle(e);
    }
  }

  std::string choose_save_file(Window&, const std::string& title, const std::string& suggested,
                               const std::vector<std::string>& filters, int& filter) override {
    save_prompts.push_back({title, suggested, filters, filter});
    // An empty path means cancelled, and filter keeps its value. Each dialog uses up one answer,
    // in the order given.
    if (save_answers.empty()) return {};
    headless::SaveAnswer a = std::move(save_answers.front());
    save_answers.pop_front();
    if (a.filter >= 0) filter = a.filter;
    return a.path;
  }
  void show_chart(Window&, const Chart& chart) override { charts.push_back(chart); }

  std::deque<Event> queue;
  std::deque<headless::SaveAnswer> save_answers;
  std::vector<headless::SavePrompt> save_prompts;
  std::vector<Chart> charts;
  std::vector<headless::MessageRecord> messages;
  std::vector<headless::ProgressRecord> progress;
  // Read when a run starts, so a change made during a run applies from the next one. It stays in
  // force for later runs until it is set again.
  double cancel_at = -1;

 private:
  static Control* control(const Event& e) {
    Window* w = find_window(e.window);
    if (!w) {
      toolkit_error(5, "Window " + e.window + " is not defined", "headless event");
      return nullptr;
    }
    Control* c = w->find(e.control);
    if (!c)
      toolkit_error(6, "Control " + e.control + " of window " + w->name + " is not defined",
                    "headless event");
    return c;
  }

  static void take_focus(Control& c) {
    if (c.takes_focus()) c.window->focus = c.name;
  }

  static void insert(Control& c, std::string_view text) {
    if (!c.enabled || c.window->released) return;
    if (c.kind != ControlKind::TextBox && c.kind != ControlKind::EditBox) return;
    take_focus(c);
    // The rules get the whole new text, not just the added part, since a length limit or a leading
    // minus depends on what is there already.
    c.text = apply_text_rules(c, c.text + std::string(text));
    ++c.text_revision;
  }

  void handle(const Event& e) {
    // One handler per kind of event, in the order of Event::Kind.
    using Handler = void (*)(const Event&);
    static constexpr Handler kHandlers[Event::Count] = {
        on_click, on_type, on_paste, on_select, on_menu, on_close, on_tab, on_hotkey, on_key,
    };
    kHandlers[e.kind](e);
  }

  static bool takes_input(const Control& c) { return c.enabled && !c.window->released; }

  static void click(Control& c) {
    if (!takes_input(c)) return;
    // The focus moves first, so the action finds its button focused.
    take_focus(c);
    if (c.kind == ControlKind::OwnerButton) run_action(c.action);
  }

  static void on_click(const Event& e) {
    if (Control* c = control(e)) click(*c);
  }

  static void on_type(const Event& e) {
    Control* c = control(e);
    if (!c) return;
    // Each character is a step of its own: typing "12" applies the rules and raises text_revision
    // twice, while pasting it does so once.
    for (char ch : e.text) insert(*c, std::string_view(&ch, 1));
  }

  static void on_paste(const Event& e) {
    if (Control* c = control(e)) insert(*c, e.text);
  }

  static void on_select(const Event& e) {
    Control* c = control(e);
    if (!c || !takes_input(*c)) return;
    if (c->kind != ControlKind::Combo && c->kind != ControlKind::ListBox) return;
    // Positions count from 1: with three items 1 to 3 are accepted, and 0 or 4 changes neither the
    // selection nor the focus.
    if (e.item >= 1 && static_cast<size_t>(e.item) <= c->items.size()) {
      take_focus(*c);
      c->selected = e.item;
    }
  }

  static Window* window_of(const Event& e) {
    Window* w = find_window(e.window);
    if (!w) toolkit_error(5, "Window " + e.window + " is not defined", "headless event");
    return w;
  }

  // The menu item at the end of a path of captions, or null.
  static const MenuEntry* menu_item(const Window& w, const std::vector<std::string>& path) {
    const std::vector<std::unique_ptr<MenuEntry>>* level = &w.menu;
    const MenuEntry* found = nullptr;
    // Each caption is looked up in the level the one before it opened. For {"File", "Exit"}, File
    // is found in w.menu, level moves to its items, and Exit is found there.
    for (const std::string& caption : path) {
      found = nullptr;
      for (const auto& m : *level)
        if (iequals(m->caption, caption)) found = m.get();
      if (!found) return nullptr;
      level = &found->items;
    }
    // An empty path, or one that ends at a popup, gives null because there is no action to run.
    return found && !found->popup ? found : nullptr;
  }

  // The menu item whose shortcut is `key`, at any depth, or null.
  static const MenuEntry* shortcut_item(const std::vector<std::unique_ptr<MenuEntry>>& level,
                                        std::string_view key) {
    for (const auto& m : level) {
      // An item without a shortcut is passed over, so an empty key matches nothing. The search
      // goes depth first in definition order and the first match wins.
      if (!m->popup && !m->shortcut.empty() && iequals(m->shortcut, key)) return m.get();
      if (const MenuEntry* inner = shortcut_item(m->items, key)) return inner;
    }
    return nullptr;
  }

  static void on_menu(const Event& e) {
    Window* w = window_of(e);
    if (!w || w->released) return;
    const MenuEntry* item = menu_item(*w, e.path);
    if (!item) {
      toolkit_error(8, "Window " + w->name + " has no such menu item", "headless event");
      return;
    }
    run_action(item->action);
  }

  static void on_close(const Event& e) {
    if (Window* w = find_window(e.window)) release_window(*w);
  }

  static void on_tab(const Event& e) {
    Window* w = find_window(e.window);
    if (!w) return;
    Control* next = w->next_focus(e.backward);
    w->focus = next ? next->name : std::string();
  }

  // A key of the window: a hot key, else a menu item's shortcut.
  static void on_hotkey(const Event& e) {
    Window* w = find_window(e.window);
    if (!w || w->released) return;
    for (const HotKey& h : w->hotkeys)
      if (iequals(h.key, e.text)) {
        // h refers into w->hotkeys, and an action that changes that list could destroy the entry
        // while it runs. The copy outlives that, and the return below keeps the loop from going on
        // over the changed list.
        const Value action = h.action;
        run_action(action);
        return;
      }
    // Reached only when no hot key matched, so a hot key hides a menu shortcut on the same key.
    if (const MenuEntry* item = shortcut_item(w->menu, e.text)) run_action(item->action);
  }

  // Enter on the focused control: the edit box starts a new line, a button runs its own action,
  // any other control runs the window's default button.
  static void on_key(const Event& e) {
    Window* w = window_of(e);
    if (!w || w->released || !iequals(e.text, "Enter")) return;
    Control* focused = w->find(w->focus);
    if (focused && focused->kind == ControlKind::EditBox) {
      insert(*focused, "\r\n");
      return;
    }
    if (focused && focused->kind == ControlKind::OwnerButton) {
      click(*focused);
      return;
    }
    // Unlike click(), this leaves the focus where it is.
    if (Control* d = w->default_button(); d && takes_input(*d)) run_action(d->action);
  }

  bool running_ = false;
};

// The cast holds only if the backend in place is a HeadlessBackend, so use_headless() must come
// first.
HeadlessBackend& headless_backend() {
  use_headless();
  return static_cast<HeadlessBackend&>(backend());
}

// Only appends; the event waits for run(). One queued by an action joins the queue being drained
// and is handled in the same loop.
void queue(Event e) { headless_backend().queue.push_back(std::move(e)); }

// The control, or an empty one after the error (when the handler lets the caller go on).
Control probe(std::string_view window, std::string_view control) {
  Control* c = find_control(window, control);
  if (c) return *c;
  toolkit_error(
      6,
      "Control " + std::string(control) + " of window " + std::string(window) + " is not defined",
      "headless probe");
  // A default Control is an enabled label with no caption, so text() then gives an empty string,
  // selected() 0 and enabled() true.
  return Control{};
}

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

namespace headless {

void queue_click(std::string_view window, std::string_view control) {
  queue({Event::Click, std::string(window), std::string(control), {}, 0, false, {}});
}
void queue_type(std::string_view window, std::string_view control, std::string_view text) {
  queue({Event::Type, std::string(window), std::string(control), std::string(text), 0, false, {}});
}
void queue_paste(std::string_view window, std::string_view control, std::string_view text) {
  queue({Event::Paste, std::string(window), std::string(control), std::string(text), 0, false, {}});
}
void queue_select(std::string_view window, std::string_view control, int item) {
  queue({Event::Select, std::string(window), std::string(control), {}, item, false, {}});
}
void queue_menu(std::string_view window, std::vector<std::string> path) {
  queue({Event::Menu, std::string(window), {}, {}, 0, false, std::move(path)});
}
void queue_close(std::string_view window) {
  queue({Event::Close, std::string(window), {}, {}, 0, false, {}});
}
void queue_tab(std::string_view window, bool backward) {
  queue({Event::Tab, std::string(window), {}, {}, 0, backward, {}});
}
void queue_hotkey(std::string_view window, std::string_view key) {
  queue({Event::HotKeyPress, std::string(window), {}, std::string(key), 0, false, {}});
}
void queue_key(std::string_view window, std::string_view key) {
  queue({Event::Key, std::string(window), {}, std::string(key), 0, false, {}});
}
void answer_save_file(std::string path, int filter) {
  headless_backend().save_answers.push_back({std::move(path), filter});
}
// The list is returned by reference: it shows later dialogs too, and a reference to one entry may
// dangle when the list grows.
const std::vector<SavePrompt>& save_prompts() { return headless_backend().save_prompts; }
const std::vector<Chart>& charts() { return headless_backend().charts; }
void run_events() { headless_backend().run(); }
size_t queued() { return headless_backend().queue.size(); }

std::string text(std::string_view window, std::string_view control) {
  const Control c = probe(window, control);
  // selected counts from 1 and items from 0, so selected 2 reads items[1]; 0 means no selection
  // and gives an empty string.
  if (c.kind == ControlKind::Combo || c.kind == ControlKind::ListBox)
    return c.selected >= 1 ? c.items[static_cast<size_t>(c.selected) - 1] : std::string();
  if (c.kind == ControlKind::Label || c.kind == ControlKind::OwnerButton) return c.caption;
  return c.text;
}
std::vector<std::string> items(std::string_view window, std::string_view control) {
  return probe(window, control).items;
}
int selected(std::string_view window, std::string_view control) {
  return probe(window, control).selected;
}
bool enabled(std::string_view window, std::string_view control) {
  return probe(window, control).enabled;
}
std::string focus(std::string_view window) {
  const Window* w = find_window(window);
  if (!w) return {};
  const Control* c = w->find(w->focus);
  return c ? c->name : std::string();
}
const Window* window(std::string_view name) { return find_window(name); }

const std::vector<MessageRecord>& messages() { return headless_backend().messages; }
void clear_messages() { headless_backend().messages.clear(); }

void cancel_progress_at(double fraction) { headless_backend().cancel_at = fraction; }
const std::vector<ProgressRecord>& progress_runs() { return headless_backend().progress; }

void on_exit(std::function<void(int)> hook) { set_exit_hook(std::move(hook)); }

}  // namespace headless

}  // namespace kv::tk
