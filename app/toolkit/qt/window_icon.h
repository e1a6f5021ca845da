// The window's icon: a resource of the icon's name, else a file of that name, else the
// standard application icon.
#pragma once

#include <QIcon>
#include <QString>
#include <string>

namespace kv::tk::qt {

struct WindowIcon {
  QIcon icon;
  enum Source { Resource, File, Standard } source;
};

// `name` such as "sun.ico", looked up under the resource prefix, then as a file in the working
// directory; an empty name gives the standard icon.
WindowIcon window_icon(const std::string& name, const QString& resource_prefix = ":/");

}  // namespace kv::tk::qt
