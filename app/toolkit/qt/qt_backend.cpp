#include "app/toolkit/qt/qt_backend.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/toolkit/backend.h"
#include "app/toolkit/qt/edit_box.h"
#include "app/toolkit/qt/keyboard_lamps.h"
#include "app/toolkit/qt/status_bar.h"
#include "app/toolkit/qt/toolkit_window.h"
#include "app/toolkit/state.h"
#include "app/toolkit/toolkit.h"
#include "base/process.h"
#include "platform/clock.h"
#include "platform/process_exit.h"

namespace kv::tk {

namespace qt {
namespace {

// Work shorter than this shows no dialog.
constexpr int64_t kProgressDelayMs = 500;
// Events are handled at most this often while the work runs.
constexpr int64_t kProgressPaintMs = 40;

class QtProgress : public Progress {
 public:
  // The dialog, once shown, belongs to `owner` (may be null) and carries its title and icon.
  QtProgress(QString label, QWidget* owner) : label_(std::move(label)), owner_(owner) {
    start_ = last_ = platform::monotonic_ms();
  }
  bool report(double fraction) override {
    int64_t now = platform::monotonic_ms();
    // The report of the end of the work always looks at the dialog: a Cancel until then counts.
    if (now - last_ < kProgressPaintMs && fraction < 1.0 && !(dialog_ && dialog_->wasCanceled()))
      return !cancelled_;
    last_ = now;
    if (!dialog_ && now - start_ >= kProgressDelayMs) {
      dialog_ =
          std::make_unique<QProgressDialog>(label_, QStringLiteral("Cancel"), 0, 1000, owner_);
      dialog_->setObjectName(QStringLiteral("progress"));
      if (owner_) {
        dialog_->setWindowTitle(owner_->windowTitle());
        dialog_->setWindowIcon(owner_->windowIcon());
      }
      dialog_->setWindowModality(Qt::ApplicationModal);
      dialog_->setMinimumDuration(0);
      dialog_->setAutoClose(false);
      dialog_->setAutoReset(false);
      dialog_->show();
    }
    if (dialog_) {
      dialog_->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
      // The dialog is modal: clicks on the windows are refused while it shows.
      QCoreApplication::processEvents();
      cancelled_ = dialog_->wasCanceled();
    } else {
      // Before the dialog shows, only paint: the user's clicks wait for the end of the run.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return !cancelled_;
  }

 private:
  QString label_;
  QWidget* owner_;
  int64_t start_ = 0, last_ = 0;
  bool cancelled_ = false;
  std::unique_ptr<QProgressDialog> dialog_;
};

class QtBackend : public Backend {
 public:
  QtBackend(int& argc, char** argv) {
    if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc, argv);
    lamps_ = std::make_unique<KeyboardLamps>();
    // The model's focus follows the widgets'.
    focus_link_ =
        QObject::connect(qApp, &QApplication::focusChanged, qApp, [this](QWidget*, QWidget* now) {
          for (const auto& tw : windows_)
            for (const auto& c : tw->model().controls)
              if (tw->widget(*c) == now) tw->model().focus = c->name;
        });
  }
  ~QtBackend() override {
    QObject::disconnect(focus_link_);
    windows_.clear();
    lamps_.reset();
  }
  const char* name() const override { return "qt"; }

  void window_defined(Window& w) override {
    windows_.push_back(std::make_unique<ToolkitWindow>(w, *lamps_));
  }
  void control_changed(Window& w, Control& c) override {
    if (ToolkitWindow* tw = find(w)) tw->push(c);
  }
  void window_changed(Window& w) override {
    if (ToolkitWindow* tw = find(w)) tw->setWindowTitle(QString::fromStdString(w.title));
  }
  void focus_changed(Window& w, Control& c) override {
    if (ToolkitWindow* tw = find(w))
      if (QWidget* x = tw->widget(c)) x->setFocus(Qt::OtherFocusReason);
  }
  void center(Window& w) override {
    if (ToolkitWindow* tw = find(w)) tw->centre();
  }
  void activate(const std::vector<Window*>& windows, bool nowait) override {
    for (Window* w : windows) {
      ToolkitWindow* tw = find(*w);
      if (!tw) continue;
      tw->show();
      tw->activateWindow();
      if (Control* c = w->find(w->focus))
        if (QWidget* x = tw->widget(*c)) x->setFocus(Qt::OtherFocusReason);
    }
    if (!nowait) QApplication::exec();
  }
  void process_messages() override { QCoreApplication::processEvents(); }
  void message_box(MessageKind kind, const std::string& text, const std::string& title) override {
    QMessageBox::Icon icon = kind == MessageKind::Info   ? QMessageBox::Information
                             : kind == MessageKind::Stop ? QMessageBox::Critical
                                                         : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    // Texts name files, windows and code texts: a tag in one is shown, never rendered.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  }
  void hotkeys_changed(Window& w) override {
    if (ToolkitWindow* tw = find(w)) tw->sync_hotkeys();
  }
  void window_released(Window& w) override {
    if (ToolkitWindow* tw = find(w)) tw->hide();
  }
  bool with_progress(const std::string& label,
                     const std::function<bool(Progress&)>& work) override {
    QtProgress p(QString::fromStdString(label), shown_window());
    return work(p);
  }
  bool prepare_text(Window& w, Control& c, const std::string& text,
                    const std::function<bool(double)>& report) override {
    ToolkitWindow* tw = find(w);
    auto* box = tw ? qobject_cast<EditBox*>(tw->widget(c)) : nullptr;
    return box ? box->prepare(text, report) : true;
  }
  void forget_prepared(Window& w, Control& c) override {
    ToolkitWindow* tw = find(w);
    if (auto* box = tw ? qobject_cast<EditBox*>(tw->widget(c)) : nullptr) box->forget_prepared();
  }
  // The window a progress dialog belongs to: the active toolkit window, else the first shown.
  ToolkitWindow* shown_window() const {
    for (const auto& tw : windows_)
      if (tw->isActiveWindow()) return tw.get();
    for (const auto& tw : windows_)
      if (tw->isVisible()) return tw.get();
    return nullptr;
  }

  ToolkitWindow* find(const Window& w) const {
    for (const auto& tw : windows_)
      if (&tw->model() == &w) return tw.get();
    return nullptr;
  }

 private:
  std::unique_ptr<QApplication> app_;  // when we made it; destroyed last
  std::unique_ptr<KeyboardLamps> lamps_;
  std::vector<std::unique_ptr<ToolkitWindow>> windows_;
  QMetaObject::Connection focus_link_;
};

QtBackend* qt_backend() {
  State* s = process().layers.find<State>(Layer::Toolkit);
  if (!s || !s->backend || std::string_view(s->backend->name()) != "qt") return nullptr;
  return static_cast<QtBackend*>(s->backend.get());
}

}  // namespace

ToolkitWindow* top_level(std::string_view window) {
  QtBackend* b = qt_backend();
  Window* w = find_window(window);
  return b && w ? b->find(*w) : nullptr;
}

QWidget* widget(std::string_view window, std::string_view control) {
  ToolkitWindow* tw = top_level(window);
  Control* c = find_control(window, control);
  return tw && c ? tw->widget(*c) : nullptr;
}

void toggle_insert() {
  State& s = state();
  s.insert_mode = !s.insert_mode;
  if (QtBackend* b = qt_backend())
    for (const auto& w : s.windows)
      if (ToolkitWindow* tw = b->find(*w)) {
        tw->set_insert_mode(s.insert_mode);
        if (tw->status()) tw->status()->refresh_lamps();
      }
}

}  // namespace qt

void use_qt(int& argc, char** argv) { use_backend(std::make_unique<qt::QtBackend>(argc, argv)); }

namespace {

// Qt's messages while the application object is made. Qt ends a process whose platform cannot
// start (no display) with a fatal message and an abort; the handler ends it first, with the
// reason in one line. The message handler takes no context, hence the static.
std::vector<std::pair<QtMsgType, QString>>& start_messages() {
  static std::vector<std::pair<QtMsgType, QString>> messages;
  return messages;
}

void on_start_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) {
    start_messages().emplace_back(type, text);
    return;
  }
  // The first warning names the cause ("could not connect to display"); the fatal message
  // itself only says that no platform could start.
  QString why = text.section('\n', 0, 0);
  for (const auto& [t, m] : start_messages())
    if (t != QtDebugMsg && t != QtInfoMsg) {
      why = m.section('\n', 0, 0);
      break;
    }
  report_cannot_start(why.toStdString());
  platform::exit_process(1);
}

}  // namespace

void use_qt_at_init(int& argc, char** argv, std::function<void()> started) {
  use_at_init(
      [&argc, argv, started = std::move(started)](std::string&) -> std::unique_ptr<Backend> {
        start_messages().clear();
        const QtMessageHandler previous = qInstallMessageHandler(on_start_message);
        auto b = std::make_unique<qt::QtBackend>(argc, argv);
        qInstallMessageHandler(previous);
        // The platform started: what Qt had to say on the way goes out as usual.
        for (const auto& [type, text] : start_messages())
          qt_message_output(type, QMessageLogContext(), text);
        start_messages().clear();
        if (started) started();
        return b;
      });
}

}  // namespace kv::tk
