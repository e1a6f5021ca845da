#include "app/toolkit/qt/window_icon.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>

// The icon's resource lives in a static library, whose own initialiser a link may drop: it is
// registered here, where it is read.
static void register_icon_resource() { Q_INIT_RESOURCE(sun); }

namespace kv::tk::qt {

WindowIcon window_icon(const std::string& name, const QString& resource_prefix) {
  static const bool registered = (register_icon_resource(), true);
  (void)registered;
  if (!name.empty()) {
    const QString n = QString::fromStdString(name);
    QIcon res(resource_prefix + n);
    if (!res.availableSizes().isEmpty()) return {res, WindowIcon::Resource};
    if (QFileInfo(n).isFile()) {
      QIcon file(n);
      if (!file.availableSizes().isEmpty()) return {file, WindowIcon::File};
    }
  }
  return {QApplication::style()->standardIcon(QStyle::SP_DesktopIcon), WindowIcon::Standard};
}

}  // namespace kv::tk::qt
