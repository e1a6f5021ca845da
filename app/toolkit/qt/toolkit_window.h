// One toolkit window on screen: a main window whose client area under the menu bar holds the
// controls at their pixel positions, with the menu and the status bar of the model.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "app/toolkit/model.h"
#include "app/toolkit/qt/keyboard_lamps.h"

class QListWidget;
class QShortcut;

namespace kv::tk::qt {

class StatusBar;

class ToolkitWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `model` and `lamps` must outlive the window.
  ToolkitWindow(Window& model, KeyboardLamps& lamps);
  Window& model() { return model_; }
  QWidget* client() const { return client_; }
  QWidget* widget(const Control& c) const;
  StatusBar* status() const { return status_; }
  // Shows the model's state of `c` in its widget.
  void push(const Control& c);
  // Makes the outer size, frame included, the model's size.
  void fit_frame();
  void centre();
  void set_insert_mode(bool inserting);
  // Makes the window's shortcuts those of the model's hot keys.
  void sync_hotkeys();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void build_controls();
  void build_menu();
  void connect_model(Control& c, QWidget* w);
  // What assistive tools call `c`: the model's accessible name, else a label's or button's
  // caption, else the text of the label that names it.
  void add_copy_actions(QListWidget* list);

  Window& model_;
  QWidget* client_ = nullptr;
  StatusBar* status_ = nullptr;
  std::unordered_map<const Control*, QWidget*> widgets_;
  std::vector<QShortcut*> shortcuts_;
  // The model's text revision each edit box shows.
  std::unordered_map<const QWidget*, uint64_t> edit_revisions_;
  bool pushing_ = false;  // model to widget: the widget's signals must not write back
};

}  // namespace kv::tk::qt
