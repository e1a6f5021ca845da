/*
 * Picks the first source that yields an image, because a QIcon can be constructed from a name that
 * leads to none.
 */
#include "app/toolkit/qt/window_icon.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>

namespace kv::tk::qt {

WindowIcon window_icon(const std::string& name, const QString& resource_prefix) {
  if (!name.empty()) {
    const QString n = QString::fromStdString(name);
    QIcon res(resource_prefix + n);
    // An empty size list is taken as no image found, and the search goes on.
    if (!res.availableSizes().isEmpty()) return {res, WindowIcon::Resource};
    if (QFileInfo(n).isFile()) {
      QIcon file(n);
      if (!file.availableSizes().isEmpty()) return {file, WindowIcon::File};
    }
  }
  return {QApplication::style()->standardIcon(QStyle::SP_DesktopIcon), WindowIcon::Standard};
}

}  // namespace kv::tk::qt
