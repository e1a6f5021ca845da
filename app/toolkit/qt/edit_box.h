// The multi-line edit box: one text buffer with a table of line starts, of which only the
// visible lines are laid out and painted, so that a text of hundreds of megabytes shows at once.
// Line ends are CR LF (a lone LF also ends a line); Enter types CR LF. Tab and Shift+Tab leave
// the box, Ctrl+Tab types a tab; the Insert key is left to the window, which switches inserting
// and overwriting through setOverwriteMode.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QTextLayout;

namespace kv::tk::qt {

struct KeyPress;

class EditBox : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit EditBox(QWidget* parent);
  ~EditBox() override;

  // From now on the box shows and edits `*text` in place instead of a buffer of its own (the
  // toolkit's model keeps the one copy). `text` must outlive the box, and whoever changes it
  // otherwise must call reload() before the box paints or takes input again.
  void share_text(std::string* text);
  // The text was replaced from outside: the lines are counted again, the caret goes to the
  // start and the view to the top.
  void reload();
  // Counts the lines of `text` ahead of a reload, calling `report` with the share done now and
  // then; returns false, keeping nothing, when `report` does. The next reload() uses the count
  // when the box's text is then this very buffer (same address and size), else counts anew.
  bool prepare(const std::string& text, const std::function<bool(double)>& report);
  void forget_prepared();
  // Replaces the text (of the shared buffer, when there is one) and reloads.
  void set_text(std::string text);
  const std::string& text() const { return *text_; }

  size_t line_count() const { return starts_.size(); }
  // Caret and selection as byte offsets into text(); the selection runs from the anchor to the
  // caret. Offsets are always at a character's start and never inside a line end.
  size_t caret() const { return caret_; }
  size_t anchor() const { return anchor_; }
  bool has_selection() const { return caret_ != anchor_; }
  std::string selected_text() const;
  // Moves the caret to `pos` (made a valid offset), keeping the anchor when `select`.
  void set_caret(size_t pos, bool select = false);
  void select_all();
  // The first line shown at the top.
  size_t first_visible_line() const;

  bool overwriteMode() const { return overwrite_; }
  void setOverwriteMode(bool overwrite);

  // The clipboard holds line ends as LF, the box as CR LF.
  void copy() const;
  void cut();
  void paste();
  // As typed: replaces the selection, else inserts at the caret (in overwrite mode it
  // replaces as many characters of the line as `s` has). Line ends become CR LF.
  void type_text(std::string_view s);
  // Takes back the last edit (a run of typing counts as one); a second undo redoes it.
  void undo();

 signals:
  // The user changed the text.
  void edited();

 protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // One line decoded for display: the characters without the line end, and for each UTF-16
  // position the byte offset in the line it starts at (one more entry: the line's length).
  struct LineText {
    QString chars;
    std::vector<size_t> byte_at;
  };

  // The key handlers of keyPressEvent, one per concern; each returns whether it took the key.
  bool clipboard_key(const KeyPress& k);
  bool editing_key(const KeyPress& k);
  bool moving_key(const KeyPress& k);
  bool typed_key(const QString& typed, const KeyPress& k);
  // Up, Down, PageUp or PageDown: the caret to the line above or below, keeping its column.
  void move_lines(int key, bool select);
  void copy_now() { copy(); }

  size_t line_of(size_t pos) const;
  size_t line_start(size_t line) const { return starts_[line]; }
  // End of the line's characters: before its CR LF (or LF).
  size_t line_end(size_t line) const;
  LineText decode(size_t line) const;
  void lay_out(QTextLayout& layout) const;
  // Pixel x of `pos` in its line, from the line's left edge.
  qreal x_of(size_t pos) const;
  size_t pos_at_x(size_t line, qreal x) const;
  size_t pos_at(QPoint viewport_point) const;
  size_t next_pos(size_t pos) const;
  size_t prev_pos(size_t pos) const;
  size_t next_word(size_t pos) const;
  size_t prev_word(size_t pos) const;
  int line_height() const;
  int page_lines() const;

  // Replaces [from, to) with `s`, keeping the table of line starts and the undo record, and
  // puts the caret after it. `typed`: joins the previous typing in one undo step.
  void replace(size_t from, size_t to, std::string_view s, bool typed = false);
  void erase_selection();
  void move_caret(size_t pos, bool select, bool keep_column = false);
  void ensure_caret_visible();
  void measure_widest();
  void update_scroll_bars();
  void restart_blink();
  void guard_stale();

  std::string own_;  // the text when none is shared
  std::string* text_ = &own_;
  std::vector<size_t> starts_{0};  // start of each line; the first is 0
  // Line starts counted by prepare() for the buffer at `data` of `size` bytes.
  struct Prepared {
    const char* data = nullptr;
    size_t size = 0;
    std::vector<size_t> starts;
  } prepared_;
  void count_lines(const std::string& t, std::vector<size_t>& starts) const;
  size_t caret_ = 0, anchor_ = 0;
  qreal column_x_ = -1;  // x kept by up and down moves; < 0 none
  qreal widest_ = 0;     // widest line known, for the horizontal scroll bar
  bool overwrite_ = false;
  bool caret_on_ = true;
  bool selecting_ = false;  // the left button is down
  QBasicTimer blink_;
  QBasicTimer autoscroll_;
  // The last edit: `inserted` bytes at `pos` replaced `removed`.
  struct Undo {
    bool valid = false, typed = false;
    size_t pos = 0, inserted = 0;
    std::string removed;
  } undo_;
};

}  // namespace kv::tk::qt
