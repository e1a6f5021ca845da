// The multi-line edit box: one text buffer (the toolkit model's, edited in place) with a table
// of line starts, of which only the visible lines are drawn, so that a text of hundreds of
// megabytes shows at once (the system's edit control lays out every line first). Line ends are
// CR LF (a lone LF also ends a line); Enter types CR LF. Caret and selection are byte offsets,
// always at a character's start and never inside a line end.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tk::win32 {

class TextView {
 public:
  // A child window of `parent` with the control id `id`; `text` must outlive the view, and
  // whoever changes it otherwise must call reload() before the view paints or takes input.
  TextView(HWND parent, int id, const RECT& where, HFONT font, COLORREF background,
           COLORREF foreground, std::string* text);
  ~TextView();
  TextView(const TextView&) = delete;
  TextView& operator=(const TextView&) = delete;

  HWND hwnd() const { return hwnd_; }
  // The text was replaced from outside: the lines are counted again (or taken from prepare),
  // the caret goes to the start and the view to the top.
  void reload();
  // Counts the lines of `text` ahead of a reload, calling `report` with the share done now and
  // then; returns false, keeping nothing, when `report` does. The next reload() uses the count
  // when the view's text is then this very buffer (same address and size).
  bool prepare(const std::string& text, const std::function<bool(double)>& report);
  void forget_prepared() { prepared_ = {}; }
  // As typed: replaces the selection, else inserts at the caret; line ends become CR LF.
  void type_text(std::string_view s);
  void select_all();
  // The selection on the clipboard (CR LF line ends); nothing when none is selected.
  void copy() const;
  size_t line_count() const { return starts_.size(); }
  size_t caret() const { return caret_; }
  size_t anchor() const { return anchor_; }
  // Overwriting replaces the character after the caret instead of inserting.
  void set_overwrite(bool on) { overwrite_ = on; }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void paint(HDC dc);
  bool key(WPARAM vk);
  void typed(wchar_t ch);
  void paste();

  size_t line_of(size_t pos) const;
  size_t line_end(size_t line) const;  // before its CR LF (or LF)
  std::wstring line_text(size_t line) const;
  int x_of(size_t pos) const;  // pixels from the line's left edge
  size_t pos_at(POINT client) const;
  size_t next_pos(size_t pos) const;
  size_t prev_pos(size_t pos) const;
  int line_height() const { return line_height_; }
  size_t page_lines() const;
  void count_lines(const std::string& t, std::vector<size_t>& starts,
                   const std::function<bool(double)>* report, bool* stopped) const;

  void replace(size_t from, size_t to, std::string_view s);
  void move_caret(size_t pos, bool select, bool keep_column = false);
  void ensure_caret_visible();
  void update_scroll_bars();
  void place_caret();
  void scroll_to(size_t top, int left);

  HWND hwnd_ = nullptr;
  HFONT font_;
  COLORREF background_, foreground_;
  HBRUSH background_brush_;
  std::string* text_;
  std::vector<size_t> starts_{0};
  struct Prepared {
    const char* data = nullptr;
    size_t size = 0;
    std::vector<size_t> starts;
  } prepared_;
  size_t caret_ = 0, anchor_ = 0;
  int column_x_ = -1;  // x kept by up and down moves; < 0 none
  size_t top_ = 0;     // first line shown
  int left_ = 0;       // pixels scrolled to the right
  int widest_ = 0;     // widest line drawn so far
  int line_height_ = 16;
  bool overwrite_ = false;
  bool selecting_ = false;
  bool focused_ = false;
  wchar_t high_surrogate_ = 0;  // the first half of a pair typed in two messages
};

}  // namespace kv::tk::win32
