/*
 * Draws and edits a text in a window of its own, working directly on the caller's byte string.
 * Positions are byte offsets: starts_ holds where each line begins, and the conversions between
 * offsets, lines and pixels rest on it. Messages arrive through proc() in handle(); typing,
 * pasting and EM_REPLACESEL pass through type_text() to replace(), which changes the string and
 * starts_ together. Code that changes the string elsewhere must call reload(), which an earlier
 * prepare() can spare the line count. Painting deals with the lines in view, at one fixed line
 * height.
 */
#include "app/toolkit/win32/text_view.h"

#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/toolkit/win32/clipboard.h"
#include "app/toolkit/win32/wide_text.h"

namespace kv::tk::win32 {

namespace {

constexpr wchar_t kClass[] = L"KvTextView";
constexpr int kMargin = 3;  // pixels left of the text
constexpr size_t kReportBytes = size_t{4} << 20;
constexpr UINT kWidened = WM_APP + 1;

// True for the second and later bytes of a UTF-8 character; caret steps and character counts skip
// them.
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void register_class() {
  static bool done = false;
  if (done) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per view once its object is known
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  done = true;
}

}  // namespace

TextView::TextView(HWND parent, int id, const RECT& where, HFONT font, COLORREF background,
                   COLORREF foreground, std::string* text)
    : font_(font),
      background_(background),
      foreground_(foreground),
      background_brush_(CreateSolidBrush(background)),
      text_(text) {
  register_class();
  hwnd_ = CreateWindowExW(
      WS_EX_CLIENTEDGE, kClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL,
      where.left, where.top, where.right - where.left, where.bottom - where.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return;
  // The object pointer goes in before the procedure is switched, so proc() finds it from its first
  // message on. Messages sent during creation went to DefWindowProcW.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TextView::proc));
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font_);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  // page_lines() and pos_at() divide by this, so it is at least 1 and is set before reload()
  // updates the scroll bars.
  line_height_ = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
  reload();
}

TextView::~TextView() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    DestroyWindow(hwnd_);
  }
  DeleteObject(background_brush_);
}

// Fills `starts` with the offset of each line's first byte, found by the LF before it. The first
// entry is 0 even for an empty text, which line_of() relies on: "ab\ncd\n" gives 0, 3 and 6, the
// last for the empty line after the final LF. With `report` given, `stopped` must be too; after a
// stop `starts` is incomplete.
void TextView::count_lines(const std::string& t, std::vector<size_t>& starts,
                           const std::function<bool(double)>* report, bool* stopped) const {
  starts.assign(1, 0);
  const char* base = t.data();
  const size_t n = t.size();
  size_t next_report = kReportBytes;
  for (const char* p = base; p < base + n;) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(base + n - p));
    const char* end = nl ? static_cast<const char*>(nl) : base + n;
    if (!nl) break;
    starts.push_back(static_cast<size_t>(end - base) + 1);
    p = end + 1;
    if (report && static_cast<size_t>(p - base) >= next_report) {
      next_report += kReportBytes;
      if (!(*report)(static_cast<double>(p - base) / static_cast<double>(n))) {
        *stopped = true;
        return;
      }
    }
  }
}

// Counts the lines ahead of time and remembers them by the text's address and size. A stop during
// the count leaves the earlier prepared_ as it was.
bool TextView::prepare(const std::string& text, const std::function<bool(double)>& report) {
  Prepared p;
  bool stopped = false;
  count_lines(text, p.starts, &report, &stopped);
  if (stopped) return false;
  p.data = text.data();
  p.size = text.size();
  prepared_ = std::move(p);
  return report(1.0);
}

void TextView::reload() {
  // The count is taken over when the string has the same buffer and size as the prepared one, so
  // the text must be moved here, not copied, and must not change in between. Otherwise the lines
  // are counted again.
  if (prepared_.data == text_->data() && prepared_.size == text_->size())
    starts_ = std::move(prepared_.starts);
  else
    count_lines(*text_, starts_, nullptr, nullptr);
  prepared_ = {};
  caret_ = anchor_ = 0;
  column_x_ = -1;
  top_ = 0;
  left_ = 0;
  // Widths are not measured here: paint() and ensure_caret_visible() raise this as lines come into
  // view or the caret reaches them.
  widest_ = 0;
  update_scroll_bars();
  place_caret();
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

size_t TextView::line_of(size_t pos) const {
  return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) -
                             starts_.begin()) -
         1;
}

// Where the line's visible text ends, before its LF and a CR in front of it. For "ab\r\n" the next
// line starts at 4 and the result is 2.
size_t TextView::line_end(size_t line) const {
  size_t end = line + 1 < starts_.size() ? starts_[line + 1] : text_->size();
  if (end > starts_[line] && (*text_)[end - 1] == '\n') --end;
  if (end > starts_[line] && (*text_)[end - 1] == '\r') --end;
  return end;
}

std::wstring TextView::line_text(size_t line) const {
  const size_t from = starts_[line];
  return wide(std::string_view(*text_).substr(from, line_end(line) - from));
}

int TextView::x_of(size_t pos) const {
  const size_t line = line_of(pos);
  const std::wstring prefix =
      wide(std::string_view(*text_).substr(starts_[line], pos - starts_[line]));
  if (prefix.empty()) return 0;
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font_);
  SIZE s{};
  GetTextExtentPoint32W(dc, prefix.c_str(), static_cast<int>(prefix.size()), &s);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  return s.cx;
}

size_t TextView::pos_at(POINT p) const {
  // A point above the window counts as one row up, since p.y / line_height_ would round a small
  // negative value to row 0; dragging there so scrolls upwards.
  const long long row = p.y < 0 ? -1 : p.y / line_height_;
  long long line = static_cast<long long>(top_) + row;
  line = std::clamp<long long>(line, 0, static_cast<long long>(starts_.size()) - 1);
  const size_t l = static_cast<size_t>(line);
  const std::wstring t = line_text(l);
  const int x = p.x - kMargin + left_;
  if (t.empty() || x <= 0) return starts_[l];
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font_);
  std::vector<int> ends(t.size());
  int fit = 0;
  SIZE s{};
  GetTextExtentExPointW(dc, t.c_str(), static_cast<int>(t.size()), INT_MAX, &fit, ends.data(), &s);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  size_t chars = t.size();
  for (size_t i = 0; i < t.size(); ++i) {
    const int before = i ? ends[i - 1] : 0;
    // The nearer edge of a character wins. With two characters ending at 8 and 16, x = 3 is below
    // 4 and gives position 0, while x = 5 is below 12 and gives position 1.
    if (x < (before + ends[i]) / 2) {
      chars = i;
      break;
    }
  }
  // Never between the halves of a surrogate pair.
  if (chars > 0 && chars < t.size() && IS_LOW_SURROGATE(t[chars])) --chars;
  return starts_[l] + narrow(std::wstring_view(t).substr(0, chars)).size();
}

size_t TextView::next_pos(size_t pos) const {
  const std::string& t = *text_;
  if (pos >= t.size()) return t.size();
  // CR LF is passed in one step, here and in prev_pos(), so that arrow keys and Delete treat a
  // line break as one character.
  if (t[pos] == '\r' && pos + 1 < t.size() && t[pos + 1] == '\n') return pos + 2;
  ++pos;
  while (pos < t.size() && continuation(static_cast<unsigned char>(t[pos]))) ++pos;
  return pos;
}

size_t TextView::prev_pos(size_t pos) const {
  const std::string& t = *text_;
  if (pos == 0) return 0;
  if (t[pos - 1] == '\n' && pos >= 2 && t[pos - 2] == '\r') return pos - 2;
  --pos;
  while (pos > 0 && continuation(static_cast<unsigned char>(t[pos]))) --pos;
  return pos;
}

size_t TextView::page_lines() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  return std::max<size_t>(1, static_cast<size_t>((r.bottom - r.top) / line_height_));
}

void TextView::update_scroll_bars() {
  if (!hwnd_) return;
  RECT r{};
  GetClientRect(hwnd_, &r);
  SCROLLINFO v{};
  v.cbSize = sizeof v;
  // SIF_DISABLENOSCROLL greys a bar that is not needed instead of hiding it, so the client area
  // keeps its size. The vertical bar counts lines, the horizontal one pixels.
  v.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  v.nMin = 0;
  v.nMax = static_cast<int>(std::min<size_t>(starts_.size(), INT_MAX) - 1);
  v.nPage = static_cast<UINT>(page_lines());
  v.nPos = static_cast<int>(std::min<size_t>(top_, INT_MAX));
  SetScrollInfo(hwnd_, SB_VERT, &v, TRUE);
  SCROLLINFO h = v;
  h.nMax = widest_ + 2 * kMargin;
  h.nPage = static_cast<UINT>(std::max<LONG>(1, r.right - r.left));
  h.nPos = left_;
  SetScrollInfo(hwnd_, SB_HORZ, &h, TRUE);
}

void TextView::place_caret() {
  if (!hwnd_ || !focused_) return;
  const size_t line = line_of(caret_);
  const long long row = static_cast<long long>(line) - static_cast<long long>(top_);
  SetCaretPos(kMargin + x_of(caret_) - left_, static_cast<int>(row * line_height_));
}

void TextView::scroll_to(size_t top, int left) {
  // The last page stays full: 100 lines with 20 to a page allow a top line of at most 80.
  const size_t last = starts_.size() > page_lines() ? starts_.size() - page_lines() : 0;
  top = std::min(top, last);
  left = std::max(0, std::min(left, widest_));
  if (top == top_ && left == left_) return;
  top_ = top;
  left_ = left;
  update_scroll_bars();
  place_caret();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void TextView::ensure_caret_visible() {
  const size_t line = line_of(caret_);
  size_t top = top_;
  if (line < top) top = line;
  if (line >= top + page_lines()) top = line - page_lines() + 1;
  RECT r{};
  GetClientRect(hwnd_, &r);
  const int x = x_of(caret_);
  int left = left_;
  const int width = r.right - r.left - 2 * kMargin;
  if (x < left) left = std::max(0, x - width / 3);
  // Leaves a third of the width free beyond the caret, so typing on does not scroll at every
  // character. With width 300 and x = 500, left becomes 500 - 300 + 100 = 300 and the caret shows
  // at 200.
  if (x > left + width) left = x - width + width / 3;
  // Raised before scroll_to(), which limits `left` to widest_.
  widest_ = std::max(widest_, x);
  scroll_to(top, left);
}

void TextView::move_caret(size_t pos, bool select, bool keep_column) {
  caret_ = std::min(pos, text_->size());
  if (!select) anchor_ = caret_;
  if (!keep_column) column_x_ = -1;
  ensure_caret_visible();
  // Done here as well because scroll_to() returns early when nothing scrolls, though the caret and
  // the selection may have changed.
  place_caret();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// Puts `s` in place of the bytes from `from` to `to`, which must be ordered and within the text,
// and mends starts_ without scanning the rest of the text. In "ab\ncd\nef" with starts 0, 3 and 6,
// replacing 1 to 4 by "X" drops 3 and shifts 6 by -2, leaving 0 and 4. The first entry is never
// dropped, as the search begins above `from`.
void TextView::replace(size_t from, size_t to, std::string_view s) {
  std::string& t = *text_;
  t.replace(from, to - from, s);
  // Line starts after `from` up to the old end go; later ones shift; the new text's own come in.
  auto first = std::upper_bound(starts_.begin(), starts_.end(), from);
  auto last = std::upper_bound(first, starts_.end(), to);
  const long long delta = static_cast<long long>(s.size()) - static_cast<long long>(to - from);
  for (auto it = last; it != starts_.end(); ++it)
    *it = static_cast<size_t>(static_cast<long long>(*it) + delta);
  std::vector<size_t> added;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n') added.push_back(from + i + 1);
  auto at = starts_.erase(first, last);
  starts_.insert(at, added.begin(), added.end());
  caret_ = anchor_ = from + s.size();
  column_x_ = -1;
  update_scroll_bars();
  ensure_caret_visible();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// Inserts text at the caret or over the selection, with CR LF, lone LF and lone CR all becoming CR
// LF.
void TextView::type_text(std::string_view s) {
  std::string crlf;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // kept by the LF
    if (s[i] == '\n' || s[i] == '\r') {
      crlf += "\r\n";
      continue;
    }
    crlf += s[i];
  }
  size_t from = std::min(caret_, anchor_), to = std::max(caret_, anchor_);
  // In overwrite mode the replaced stretch stops at the line's end, so the line break survives:
  // "xy" typed after the a of "abcd" gives "axyd", and after the d it is inserted.
  if (from == to && overwrite_ && caret_ < line_end(line_of(caret_))) {
    // As many characters of the line as are typed are replaced.
    const size_t typed_chars =
        static_cast<size_t>(std::count_if(crlf.begin(), crlf.end(), [](char b) {
          return !continuation(static_cast<unsigned char>(b));
        }));
    const size_t end = line_end(line_of(caret_));
    for (size_t i = 0; i < typed_chars && to < end; ++i) to = next_pos(to);
  }
  replace(from, to, crlf);
}

void TextView::select_all() {
  anchor_ = 0;
  caret_ = text_->size();
  ensure_caret_visible();
  place_caret();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void TextView::copy() const {
  const size_t from = std::min(caret_, anchor_), to = std::max(caret_, anchor_);
  if (from == to) return;
  copy_to_clipboard(hwnd_, wide(std::string_view(*text_).substr(from, to - from)));
}

void TextView::paste() {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(hwnd_)) return;
  std::wstring w;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT))
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      w = p;
      GlobalUnlock(h);
    }
  // The clipboard is closed before the text goes in; type_text() evens out its line ends and
  // replaces the selection.
  CloseClipboard();
  type_text(narrow(w));
}

bool TextView::key(WPARAM vk) {
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const size_t line = line_of(caret_);
  switch (vk) {
    case VK_LEFT:
      if (!shift && caret_ != anchor_)
        move_caret(std::min(caret_, anchor_), false);
      else
        move_caret(prev_pos(caret_), shift);
      return true;
    case VK_RIGHT:
      if (!shift && caret_ != anchor_)
        move_caret(std::max(caret_, anchor_), false);
      else
        move_caret(next_pos(caret_), shift);
      return true;
    case VK_HOME:
      move_caret(ctrl ? 0 : starts_[line], shift);
      return true;
    case VK_END:
      move_caret(ctrl ? text_->size() : line_end(line), shift);
      return true;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
      const size_t step = vk == VK_UP || vk == VK_DOWN ? 1 : page_lines();
      const bool down = vk == VK_DOWN || vk == VK_NEXT;
      // Remembers the x the caret started from, so moving through a short line and on to a longer
      // one returns to it. Horizontal moves and edits reset it to -1.
      if (column_x_ < 0) column_x_ = x_of(caret_);
      const size_t to =
          down ? std::min(line + step, starts_.size() - 1) : (line >= step ? line - step : 0);
      // Paging scrolls first, since the row below is counted from the new top_.
      if (vk == VK_NEXT || vk == VK_PRIOR)
        scroll_to(down ? top_ + step : (top_ >= step ? top_ - step : 0), left_);
      const long long row = static_cast<long long>(to) - static_cast<long long>(top_);
      const int x = column_x_;
      move_caret(pos_at(POINT{kMargin + x - left_, static_cast<LONG>(row * line_height_)}), shift,
                 true);
      column_x_ = x;
      return true;
    }
    case VK_DELETE:
      if (caret_ != anchor_)
        replace(std::min(caret_, anchor_), std::max(caret_, anchor_), {});
      else if (caret_ < text_->size())
        replace(caret_, next_pos(caret_), {});
      return true;
    case VK_BACK:
      if (caret_ != anchor_)
        replace(std::min(caret_, anchor_), std::max(caret_, anchor_), {});
      else if (caret_ > 0)
        replace(prev_pos(caret_), caret_, {});
      return true;
    default:
      break;
  }
  if (ctrl) {
    switch (vk) {
      case 'A':
        select_all();
        return true;
      case 'C':
      case VK_INSERT:
        copy();
        return true;
      case 'X':
        copy();
        if (caret_ != anchor_) replace(std::min(caret_, anchor_), std::max(caret_, anchor_), {});
        return true;
      case 'V':
        paste();
        return true;
      default:
        break;
    }
  }
  return false;
}

void TextView::typed(wchar_t ch) {
  if (ch == L'\r') {
    type_text("\r\n");
    return;
  }
  if (ch < 0x20 && ch != L'\t') return;  // control keys were handled as keys
  // A character outside the basic plane arrives as two messages; the first half waits for the
  // second, because neither can be converted alone.
  if (IS_HIGH_SURROGATE(ch)) {
    high_surrogate_ = ch;
    return;
  }
  std::wstring w;
  if (IS_LOW_SURROGATE(ch) && high_surrogate_) w += high_surrogate_;
  high_surrogate_ = 0;
  w += ch;
  type_text(narrow(w));
}

// Draws into a bitmap and copies it over in one go, which avoids flicker; WM_ERASEBKGND is
// answered without erasing for the same reason.
void TextView::paint(HDC target) {
  RECT r{};
  GetClientRect(hwnd_, &r);
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bmp =
      CreateCompatibleBitmap(target, std::max<LONG>(1, r.right), std::max<LONG>(1, r.bottom));
  HGDIOBJ old_bmp = SelectObject(dc, bmp);
  const bool enabled = IsWindowEnabled(hwnd_);
  HBRUSH bg = enabled ? background_brush_ : GetSysColorBrush(COLOR_BTNFACE);
  FillRect(dc, &r, bg);
  HGDIOBJ old_font = SelectObject(dc, font_);
  SetBkMode(dc, TRANSPARENT);
  const size_t sel_from = std::min(caret_, anchor_), sel_to = std::max(caret_, anchor_);
  // One more than fit whole, for a line cut off at the bottom.
  const size_t rows = page_lines() + 1;
  const int widest_before = widest_;
  for (size_t i = 0; i < rows && top_ + i < starts_.size(); ++i) {
    const size_t line = top_ + i;
    const std::wstring t = line_text(line);
    const int y = static_cast<int>(i) * line_height_;
    const int x0 = kMargin - left_;
    SIZE whole{};
    GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &whole);
    widest_ = std::max<int>(widest_, whole.cx);
    const size_t a = starts_[line], e = line_end(line);
    if (sel_to > a && sel_from <= e && sel_from != sel_to) {
      // The selection's part of this line, on the highlight.
      const size_t s0 = std::max(sel_from, a), s1 = std::min(sel_to, e);
      // Byte offsets do not index the wide text, so the prefixes are converted to count UTF-16
      // units.
      const int xs = static_cast<int>(wide(std::string_view(*text_).substr(a, s0 - a)).size());
      const int xe = static_cast<int>(wide(std::string_view(*text_).substr(a, s1 - a)).size());
      SIZE p0{}, p1{};
      GetTextExtentPoint32W(dc, t.c_str(), xs, &p0);
      GetTextExtentPoint32W(dc, t.c_str(), xe, &p1);
      // Four pixels past the text stand for a selected line break, so that a selected empty line
      // is visible.
      RECT hl{x0 + p0.cx, y, x0 + p1.cx + (sel_to > e ? 4 : 0), y + line_height_};
      FillRect(dc, &hl, GetSysColorBrush(focused_ ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW));
      SetTextColor(dc, enabled ? foreground_ : GetSysColor(COLOR_GRAYTEXT));
      TextOutW(dc, x0, y, t.c_str(), static_cast<int>(t.size()));
      HRGN clip = CreateRectRgnIndirect(&hl);
      // The line is drawn a second time in the highlight's text colour, clipped to the highlight,
      // so the characters stay where the first pass put them.
      SelectClipRgn(dc, clip);
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      TextOutW(dc, x0, y, t.c_str(), static_cast<int>(t.size()));
      SelectClipRgn(dc, nullptr);
      DeleteObject(clip);
    } else {
      SetTextColor(dc, enabled ? foreground_ : GetSysColor(COLOR_GRAYTEXT));
      TextOutW(dc, x0, y, t.c_str(), static_cast<int>(t.size()));
    }
  }
  BitBlt(target, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
  // A wider line came into view: the horizontal scroll bar reaches it, once painting is over.
  if (widest_ > widest_before) PostMessageW(hwnd_, kWidened, 0, 0);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bmp);
  DeleteObject(bmp);
  DeleteDC(dc);
}

LRESULT CALLBACK TextView::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TextView*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (!self) return DefWindowProcW(h, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT TextView::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      paint(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
    case kWidened:
      update_scroll_bars();
      return 0;
    case WM_GETDLGCODE:
      // Keeps Enter, Tab and the arrows from being used by a dialog's keyboard navigation.
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_SETFOCUS:
      focused_ = true;
      // A thread's windows share one caret, so it is made on gaining the focus and destroyed on
      // losing it.
      CreateCaret(hwnd_, nullptr, 1, line_height_);
      place_caret();
      ShowCaret(hwnd_);
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_KILLFOCUS:
      focused_ = false;
      DestroyCaret();
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_ENABLE:
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_KEYDOWN:
      if (key(wp)) return 0;
      break;
    case WM_CHAR:
      if (!(GetKeyState(VK_CONTROL) & 0x8000) || wp == L'\t') typed(static_cast<wchar_t>(wp));
      return 0;
    case EM_REPLACESEL:
      if (lp) type_text(narrow(reinterpret_cast<const wchar_t*>(lp)));
      return 0;
    case WM_COPY:
      copy();
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd_);
      SetCapture(hwnd_);
      selecting_ = true;
      move_caret(pos_at(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}), (wp & MK_SHIFT) != 0);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (selecting_) move_caret(pos_at(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}), true);
      return 0;
    case WM_LBUTTONUP:
      if (selecting_) ReleaseCapture();
      selecting_ = false;
      return 0;
    case WM_CAPTURECHANGED:
      selecting_ = false;
      return 0;
    case WM_MOUSEWHEEL: {
      const int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
      // A notch moves three lines, forward meaning up; the signed value is limited to 0 before it
      // becomes a size_t.
      const long long top = static_cast<long long>(top_) - 3LL * notches;
      scroll_to(static_cast<size_t>(std::max<long long>(0, top)), left_);
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL: {
      const bool vert = msg == WM_VSCROLL;
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_ALL;
      GetScrollInfo(hwnd_, vert ? SB_VERT : SB_HORZ, &si);
      long long pos = vert ? static_cast<long long>(top_) : left_;
      const long long line = vert ? 1 : 20;
      const long long page = vert ? static_cast<long long>(page_lines()) : si.nPage;
      switch (LOWORD(wp)) {
        case SB_LINEUP:
          pos -= line;
          break;
        case SB_LINEDOWN:
          pos += line;
          break;
        case SB_PAGEUP:
          pos -= page;
          break;
        case SB_PAGEDOWN:
          pos += page;
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          pos = si.nTrackPos;
          break;
        case SB_TOP:
          pos = 0;
          break;
        case SB_BOTTOM:
          pos = LLONG_MAX / 2;
          break;
        default:
          return 0;
      }
      pos = std::max<long long>(0, pos);
      if (vert)
        scroll_to(static_cast<size_t>(pos), left_);
      else
        scroll_to(top_, static_cast<int>(std::min<long long>(pos, INT_MAX)));
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace kv::tk::win32
