#include "app/toolkit/qt/qt_backend.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/toolkit/backend.h"
#include "app/toolkit/qt/chart_view.h"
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
  // The dialog, once shown, belongs to `owner` (may be null) and carries its icon and `title`.
  QtProgress(QString title, QString label, QWidget* owner)
      : title_(std::move(title)), label_(std::move(label)), owner_(owner) {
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
      dialog_->setWindowTitle(title_);
      if (owner_) dialog_->setWindowIcon(owner_->windowIcon());
      // Wide enough that the title bar shows the whole title beside its buttons.
      const int title_width = QFontMetrics(dialog_->font()).horizontalAdvance(title_);
      dialog_->setMinimumWidth(std::max(dialog_->sizeHint().width(), title_width + 160));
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
  QString title_;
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
    // Menus, message boxes and dialogs take the main window's face, whatever the desktop's
    // default font resolves to on this machine.
    if (w.main)
      QApplication::setFont(QFont(QString::fromStdString(w.status_font), w.status_font_size));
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
  bool with_progress(const std::string& title, const std::string& label,
                     const std::function<bool(Progress&)>& work) override {
    QtProgress p(QString::fromStdString(title), QString::fromStdString(label), shown_window());
    return work(p);
  }
  std::string choose_save_file(Window& owner, const std::string& title,
                               const std::string& suggested,
                               const std::vector<std::string>& filters, int& filter) override {
    QStringList names;
    for (const std::string& f : filters) names << QString::fromStdString(f);
    QFileDialog dialog(find(owner), QString::fromStdString(title),
                       QString::fromStdString(suggested), names.join(QStringLiteral(";;")));
    dialog.setObjectName(QStringLiteral("save dialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The same dialog on every desktop, which the window's tests can drive.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (filter >= 0 && filter < names.size()) dialog.selectNameFilter(names[filter]);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    filter = static_cast<int>(names.indexOf(dialog.selectedNameFilter()));
    return dialog.selectedFiles().first().toStdString();
  }
  void show_chart(Window& owner, const Chart& chart) override {
    if (!chart_) chart_ = new ChartWindow(find(owner));
    chart_->show_chart(chart);
    chart_->show();
    chart_->raise();
    chart_->activateWindow();
  }
  std::unique_ptr<SettingsStore> open_settings(const std::string& application) override;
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
  QPointer<ChartWindow> chart_;  // owned by its window
};

// The desktop's settings store (on Linux a file under $XDG_CONFIG_HOME).
class QtSettings : public SettingsStore {
 public:
  explicit QtSettings(const std::string& application)
      : s_(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(application),
           QString::fromStdString(application)) {}
  std::optional<std::string> get(std::string_view key) const override {
    const QVariant v = s_.value(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    if (!v.isValid()) return std::nullopt;
    return v.toString().toStdString();
  }
  void set(std::string_view key, std::string_view value) override {
    s_.setValue(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
  }
  void clear() override { s_.clear(); }
  bool sync() override {
    s_.sync();
    return s_.status() == QSettings::NoError;
  }

 private:
  mutable QSettings s_;
};

std::unique_ptr<SettingsStore> QtBackend::open_settings(const std::string& application) {
  return std::make_unique<QtSettings>(application);
}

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

// Where XDG_RUNTIME_DIR is unset Qt says so at every start, although it falls back to a folder
// of its own: that notice tells the user nothing to act on.
bool is_runtime_dir_notice(const QString& text) {
  return text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

QtMessageHandler& passed_on() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

void quiet_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (is_runtime_dir_notice(text)) return;
  if (QtMessageHandler h = passed_on()) {
    h(type, context, text);
    return;
  }
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
  if (type == QtFatalMsg) std::abort();
}

void on_start_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (is_runtime_dir_notice(text)) return;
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

void qt::quiet_qt_notices() {
  QtMessageHandler previous = qInstallMessageHandler(quiet_message);
  if (previous != quiet_message) passed_on() = previous;
}

void use_qt_at_init(int& argc, char** argv, std::function<void()> started) {
  use_at_init(
      [&argc, argv, started = std::move(started)](std::string&) -> std::unique_ptr<Backend> {
        start_messages().clear();
        const QtMessageHandler previous = qInstallMessageHandler(on_start_message);
        auto b = std::make_unique<qt::QtBackend>(argc, argv);
        qInstallMessageHandler(previous);
        qt::quiet_qt_notices();
        // The platform started: what Qt had to say on the way goes out as usual.
        for (const auto& [type, text] : start_messages())
          quiet_message(type, QMessageLogContext(), text);
        start_messages().clear();
        if (started) started();
        return b;
      });
}

}  // namespace kv::tk
