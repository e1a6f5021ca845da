#include "app/toolkit/qt/screenshot.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "app/toolkit/qt/toolkit_window.h"
#include "platform/process_exit.h"

namespace kv::tk::qt {

namespace {

// The window fits its frame once the window manager has framed it (200 ms after showing, see
// ToolkitWindow::showEvent); the picture is taken after that.
constexpr int kSettleMs = 400;

class ShownWatcher : public QObject {
 public:
  explicit ShownWatcher(QString path) : QObject(qApp), path_(std::move(path)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && !taken_)
      if (auto* w = qobject_cast<ToolkitWindow*>(o)) {
        taken_ = true;
        QTimer::singleShot(kSettleMs, this, [this, w] { save(w); });
      }
    return false;
  }

 private:
  void save(ToolkitWindow* w) {
    const QByteArray file = path_.toLocal8Bit();
    if (!w->grab().save(path_, "PNG")) {
      std::fprintf(stderr, "pumpstation: could not save a picture of the window to %s\n",
                   file.constData());
      platform::exit_process(1);
    }
    std::fprintf(stderr, "pumpstation: saved a picture of the window to %s\n", file.constData());
    w->close();  // releases the window; for the main window the process ends here
  }

  QString path_;
  bool taken_ = false;
};

}  // namespace

void screenshot_when_shown(const std::string& path) {
  new ShownWatcher(QString::fromStdString(path));
}

}  // namespace kv::tk::qt
