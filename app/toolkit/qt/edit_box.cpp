/*
 * A text editor widget that works directly on the bytes of a std::string, its own or one the
 * caller shares, instead of a Qt text document. Positions are byte offsets, and starts_ holds the
 * offset at which each line begins. Key, mouse and input method events end in replace(), which
 * changes the text and patches starts_ to match, or in move_caret(). Painting decodes and lays out
 * just the visible lines. A caller can run prepare() on a large text first, so that reload() takes
 * over the finished line table instead of counting again.
 */
#include "app/toolkit/qt/edit_box.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <utility>

namespace kv::tk::qt {

namespace {

constexpr int kMargin = 3;         // pixels between the frame and the text
constexpr int kTabSpaces = 8;      // tab stops, in space widths
constexpr int kAutoscrollMs = 50;  // a drag outside the text scrolls this often
// Of a longer line only this many bytes are laid out and shown: a line of megabytes would
// otherwise cost seconds and gigabytes at each paint.
constexpr size_t kShownBytes = size_t{1} << 16;

// Continuation bytes have 10 as their top two bits, that is 0x80 to 0xBF.
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the UTF-8 sequence at `p` (before `end`) and its code point; a byte that starts no
// valid sequence is one character of its own, shown as U+FFFD.
size_t sequence(const std::string& t, size_t p, size_t end, char32_t* cp) {
  // Reads t[p] at once, so p must lie before end.
  const auto b = static_cast<unsigned char>(t[p]);
  size_t n = 0;
  char32_t c = 0, min = 0;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // min is the smallest code point that needs this many bytes; the check after the loop uses it
    // to refuse overlong forms.
    n = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07, min = 0x10000;
  }
  // n is still 0 for a stray continuation byte and for C0, C1 and F5 to FF. The second test
  // catches a sequence cut off by `end`.
  if (n == 0 || end - p < n) {
    *cp = 0xFFFD;
    return 1;
  }
  // Each further byte adds its low six bits: for E2 82 AC, c goes from 0x2 over 0x82 to 0x20AC,
  // and the length is 3.
  for (size_t i = 1; i < n; ++i) {
    const auto x = static_cast<unsigned char>(t[p + i]);
    if (!continuation(x)) {
      *cp = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (x & 0x3F);
  }
  // Overlong forms, surrogates and values past the Unicode range count as one bad byte, and the
  // caller then reads on at the next byte. ED A0 80 would be D800, so it ends up as three U+FFFD.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    *cp = 0xFFFD;
    return 1;
  }
  *cp = c;
  return n;
}

// Every byte of a non-ASCII character counts as part of a word, so letters with accents do not
// split one. The unsigned parameter matters: std::isalnum is undefined for negative values.
bool word_byte(unsigned char b) { return b >= 0x80 || std::isalnum(b) || b == '_'; }

// Typed or pasted line ends (CR LF, CR or LF) as the box keeps them: CR LF.
std::string crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += "\r\n";
      // Takes the LF of a pair along with its CR, so that "\r\n" stays one line end while "\r\r"
      // becomes two.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

EditBox::EditBox(QWidget* parent) : QAbstractScrollArea(parent) {
  // With both bars always shown, a new range does not change the viewport's size, from which
  // update_scroll_bars computes that range.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  update_scroll_bars();
}

EditBox::~EditBox() = default;

// The box keeps only the pointer, so a shared string must live as long as the box uses it. Null
// switches back to own_, which is emptied and gives its memory back in either case.
void EditBox::share_text(std::string* text) {
  text_ = text ? text : &own_;
  own_.clear();
  own_.shrink_to_fit();
  reload();
}

void EditBox::set_text(std::string text) {
  *text_ = std::move(text);
  reload();
}

void EditBox::count_lines(const std::string& t, std::vector<size_t>& starts) const {
  // Counted first, so that the table is allocated once at its size.
  const size_t lines = 1 + static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
  // Swapping with an empty vector frees the old table before the new one is allocated; clear()
  // would keep the old memory.
  std::vector<size_t>().swap(starts);
  starts.reserve(lines);
  starts.push_back(0);
  const char* base = t.data();
  const char* end = base + t.size();
  for (const char* p = base; p < end;) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!lf) break;
    p = static_cast<const char*>(lf) + 1;
    starts.push_back(static_cast<size_t>(p - base));
  }
}

// Makes two passes over the text, one to count and one to fill the table, and each accounts for
// half of the reported share: 16 MiB report about 0.25 and 0.5 in the first pass. `report` is
// called without a check, so it must hold a function.
bool EditBox::prepare(const std::string& text, const std::function<bool(double)>& report) {
  prepared_ = Prepared{};
  // In slices, so that the caller hears of progress (and can cancel) every few megabytes; the
  // count of line ends comes first, so that the table is allocated once.
  constexpr size_t kSlice = size_t{8} << 20;
  const char* base = text.data();
  const size_t n = text.size();
  const double total = 2.0 * static_cast<double>(n) + 1;
  size_t lines = 1;
  for (size_t at = 0; at < n; at += kSlice) {
    const size_t len = std::min(kSlice, n - at);
    lines += static_cast<size_t>(std::count(base + at, base + at + len, '\n'));
    if (!report(static_cast<double>(at + len) / total)) return false;
  }
  // Built aside and moved into prepared_ at the end, so a cancel in either pass leaves prepared_
  // empty.
  Prepared p;
  p.starts.reserve(lines);
  p.starts.push_back(0);
  size_t next_report = kSlice;
  for (const char* q = base; q < base + n;) {
    const void* lf = std::memchr(q, '\n', static_cast<size_t>(base + n - q));
    if (!lf) break;
    q = static_cast<const char*>(lf) + 1;
    const size_t at = static_cast<size_t>(q - base);
    p.starts.push_back(at);
    if (at >= next_report) {
      next_report = at + kSlice;
      if (!report((static_cast<double>(n) + static_cast<double>(at)) / total)) return false;
    }
  }
  // Address and size tie the table to this one buffer. The bytes must not change between here and
  // reload(), which compares nothing else.
  p.data = base;
  p.size = n;
  prepared_ = std::move(p);
  return report(1.0);
}

void EditBox::forget_prepared() { prepared_ = Prepared{}; }

// Brings all state in line with a text that was exchanged as a whole: line table, caret,
// selection, undo, widths and scroll position. A prepared table is used once and then dropped,
// whether it matched or not.
void EditBox::reload() {
  const std::string& t = *text_;
  if (prepared_.data == t.data() && prepared_.size == t.size() && !prepared_.starts.empty())
    starts_ = std::move(prepared_.starts);
  else
    count_lines(t, starts_);
  prepared_ = Prepared{};
  caret_ = anchor_ = 0;
  column_x_ = -1;
  // The old edit's offsets refer to the previous text and would damage the new one.
  undo_ = Undo{};
  // Must precede update_scroll_bars, which derives the horizontal range from widest_.
  measure_widest();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  update_scroll_bars();
  viewport()->update();
}

// --- Lines and positions ----------------------------------------------------------------

size_t EditBox::line_of(size_t pos) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  return static_cast<size_t>(it - starts_.begin()) - 1;
}

size_t EditBox::line_end(size_t line) const {
  const std::string& t = *text_;
  if (line + 1 >= starts_.size()) return t.size();
  size_t e = starts_[line + 1] - 1;  // the LF
  if (e > starts_[line] && t[e - 1] == '\r') --e;
  return e;
}

// Converts a line to UTF-16 for Qt and records in byte_at the byte offset of each UTF-16 unit,
// plus one entry for the end. The characters U+0061, U+00E9 and U+1F600 take 1, 2 and 4 bytes and
// give 0, 1, 3, 3, 7. Positions and layout indexes are translated through this table.
EditBox::LineText EditBox::decode(size_t line) const {
  const std::string& t = *text_;
  const size_t start = line_start(line);
  size_t end = line_end(line);
  // The cut moves back to the start of a character, so that none is split.
  if (end - start > kShownBytes) {
    end = start + kShownBytes;
    while (end > start && continuation(static_cast<unsigned char>(t[end]))) --end;
  }
  LineText lt;
  lt.chars.reserve(static_cast<qsizetype>(end - start));
  lt.byte_at.reserve(end - start + 1);
  for (size_t p = start; p < end;) {
    char32_t cp = 0;
    const size_t n = sequence(t, p, end, &cp);
    const QString c = QString::fromUcs4(&cp, 1);
    // Both halves of a surrogate pair get the same offset, so a lower_bound search lands on the
    // first half.
    for (qsizetype i = 0; i < c.size(); ++i) lt.byte_at.push_back(p - start);
    lt.chars += c;
    p += n;
  }
  lt.byte_at.push_back(end - start);
  return lt;
}

// Puts the whole text into a single QTextLine, with no wrapping and a width far beyond normal
// lines, which is why callers read just lineAt(0). The tab stops come from font(), so the layout
// must have been built with that font too.
void EditBox::lay_out(QTextLayout& layout) const {
  QTextOption opt;
  opt.setWrapMode(QTextOption::NoWrap);
  opt.setTabStopDistance(kTabSpaces * QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')));
  layout.setTextOption(opt);
  // Keeps the shaped glyphs after endLayout, since callers measure or draw right away.
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine l = layout.createLine();
  if (l.isValid()) l.setLineWidth(1e7);
  layout.endLayout();
}

// The result counts from the start of the text, without margin or scroll offset; pos_at_x takes
// the same kind of x.
qreal EditBox::x_of(size_t pos) const {
  const size_t line = line_of(pos);
  const LineText lt = decode(line);
  QTextLayout layout(lt.chars, font());
  lay_out(layout);
  const size_t rel = pos - line_start(line);
  auto it = std::lower_bound(lt.byte_at.begin(), lt.byte_at.end(), rel);
  return layout.lineAt(0).cursorToX(static_cast<int>(it - lt.byte_at.begin()));
}

size_t EditBox::pos_at_x(size_t line, qreal x) const {
  const LineText lt = decode(line);
  QTextLayout layout(lt.chars, font());
  lay_out(layout);
  int i = layout.lineAt(0).xToCursor(x);
  // The last entry of byte_at is the end of the text shown, so an x far to the right gives that
  // position and not one inside the line end.
  i = std::clamp(i, 0, static_cast<int>(lt.byte_at.size()) - 1);
  return line_start(line) + lt.byte_at[static_cast<size_t>(i)];
}

size_t EditBox::pos_at(QPoint p) const {
  // Integer division rounds towards zero and would put a point just above the text into row 0. Row
  // -1 instead names the line above the view, which lets a drag there scroll upwards.
  const int row = (p.y() - kMargin) < 0 ? -1 : (p.y() - kMargin) / line_height();
  const int64_t want = static_cast<int64_t>(first_visible_line()) + row;
  const size_t line =
      static_cast<size_t>(std::clamp<int64_t>(want, 0, static_cast<int64_t>(starts_.size()) - 1));
  return pos_at_x(line, p.x() - kMargin + horizontalScrollBar()->value());
}

size_t EditBox::next_pos(size_t pos) const {
  const size_t line = line_of(pos);
  const size_t end = line_end(line);
  // From a line's end the step goes over CR and LF together; at the end of the text pos comes back
  // unchanged.
  if (pos >= end) return line + 1 < starts_.size() ? starts_[line + 1] : pos;
  char32_t cp = 0;
  return pos + sequence(*text_, pos, end, &cp);
}

size_t EditBox::prev_pos(size_t pos) const {
  const size_t line = line_of(pos);
  const size_t start = line_start(line);
  // From a line's start the step goes to the end of the line above, in front of its CR LF.
  if (pos <= start) return line > 0 ? line_end(line - 1) : pos;
  const std::string& t = *text_;
  size_t q = pos - 1;
  while (q > start && pos - q < 4 && continuation(static_cast<unsigned char>(t[q]))) --q;
  char32_t cp = 0;
  // The bytes from q count as one character only if they decode to exactly this length. E2 82 AC
  // is stepped over whole; for a stray 82 AC the decoded length is 1, not 2, so the step is a
  // single byte.
  return sequence(t, q, pos, &cp) == pos - q ? q : pos - 1;
}

// Skips the rest of the word and then the gap behind it: in "foo bar", offset 1 leads to 4. The
// search stays in its line, and from the line's end it moves on to the next line.
size_t EditBox::next_word(size_t pos) const {
  const std::string& t = *text_;
  const size_t end = line_end(line_of(pos));
  if (pos >= end) return next_pos(pos);
  while (pos < end && word_byte(static_cast<unsigned char>(t[pos]))) ++pos;
  while (pos < end && !word_byte(static_cast<unsigned char>(t[pos]))) ++pos;
  return pos;
}

// Skips the gap first and then the word: in "foo bar", offset 7 leads to 4, and 4 leads to 0.
size_t EditBox::prev_word(size_t pos) const {
  const std::string& t = *text_;
  const size_t start = line_start(line_of(pos));
  if (pos <= start) return prev_pos(pos);
  while (pos > start && !word_byte(static_cast<unsigned char>(t[pos - 1]))) --pos;
  while (pos > start && word_byte(static_cast<unsigned char>(t[pos - 1]))) --pos;
  return pos;
}

// At least 1, since other methods divide by it.
int EditBox::line_height() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

int EditBox::page_lines() const {
  return std::max(1, (viewport()->height() - 2 * kMargin) / line_height());
}

// The vertical bar counts lines, not pixels, so its value is the line number itself.
size_t EditBox::first_visible_line() const {
  return static_cast<size_t>(std::max(0, verticalScrollBar()->value()));
}

// --- Caret and selection -----------------------------------------------------------------

void EditBox::set_caret(size_t pos, bool select) {
  // Accepts any offset, unlike move_caret, which stores what it is given.
  pos = std::min(pos, text_->size());
  // A valid offset: not inside a line end, at a character's start.
  const size_t line = line_of(pos);
  const size_t start = line_start(line), end = line_end(line);
  if (pos > end) pos = end;
  const std::string& t = *text_;
  size_t q = pos;
  while (q > start && pos - q < 3 && continuation(static_cast<unsigned char>(t[q]))) --q;
  char32_t cp = 0;
  // Moves back to q if the character that starts there reaches beyond pos. With E2 82 AC at offset
  // 0, pos 2 becomes 0.
  if (q < pos && q < end && q + sequence(t, q, end, &cp) > pos) pos = q;
  move_caret(pos, select);
}

// pos must already be a valid character position. Without `select` the anchor follows the caret,
// and equal values mean no selection. Only move_lines asks to keep the column.
void EditBox::move_caret(size_t pos, bool select, bool keep_column) {
  caret_ = pos;
  if (!select) anchor_ = pos;
  if (!keep_column) column_x_ = -1;
  restart_blink();
  ensure_caret_visible();
  viewport()->update();
}

void EditBox::select_all() {
  anchor_ = 0;
  move_caret(text_->size(), true);
}

std::string EditBox::selected_text() const {
  const size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  return text_->substr(a, b - a);
}

void EditBox::setOverwriteMode(bool overwrite) {
  overwrite_ = overwrite;
  viewport()->update();
}

void EditBox::ensure_caret_visible() {
  const size_t line = line_of(caret_);
  QScrollBar* v = verticalScrollBar();
  const size_t first = first_visible_line();
  const size_t page = static_cast<size_t>(page_lines());
  if (line < first)
    v->setValue(static_cast<int>(line));
  else if (line >= first + page)
    v->setValue(static_cast<int>(line - page + 1));

  const qreal x = x_of(caret_);
  // A line wider than any measured so far must extend the range first, because setValue clamps to
  // it.
  if (x + 2 > widest_) {
    widest_ = x + 2;
    update_scroll_bars();
  }
  QScrollBar* h = horizontalScrollBar();
  // When the caret leaves the view sideways, a quarter of the width is kept as context. With room
  // 400 and x 1000 the bar goes to 700 and the caret stands 300 pixels in, so the next few keys
  // need no scrolling.
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  if (x < h->value())
    h->setValue(static_cast<int>(x) - room / 4);
  else if (x > h->value() + room - 2)
    h->setValue(static_cast<int>(std::ceil(x)) - room + room / 4);
}

void EditBox::restart_blink() {
  caret_on_ = true;
  // The flash time covers a whole on-and-off cycle, hence the half below. When it is 0 or less,
  // the caret stays on.
  const int flash = QApplication::cursorFlashTime();
  if (hasFocus() && flash > 0)
    blink_.start(flash / 2, this);
  else
    blink_.stop();
}

// --- Editing ------------------------------------------------------------------------------

void EditBox::replace(size_t from, size_t to, std::string_view s, bool typed) {
  // Characters typed one after another undo together, as one edit.
  if (typed && undo_.typed && undo_.valid && from == undo_.pos + undo_.inserted) {
    // The removed bytes must be saved before the text changes. Typing on in overwrite mode
    // collects the overwritten characters here in order.
    undo_.removed.append(*text_, from, to - from);
    undo_.inserted += s.size();
  } else {
    undo_.valid = true;
    undo_.typed = typed;
    undo_.pos = from;
    undo_.removed.assign(*text_, from, to - from);
    undo_.inserted = s.size();
  }
  // Both lines are looked up while the table still describes the old text.
  const size_t la = line_of(from), lb = line_of(to);
  // `s` must not view *text_ itself, as it is read again below after the change.
  text_->replace(from, to - from, s);
  // Lines la+1..lb started inside the replaced range; the new text brings its own.
  std::vector<size_t> fresh;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n') fresh.push_back(from + i + 1);
  // Inserting "\r\n" at offset 1 of "ab\ncd" (starts 0 and 3) erases nothing, adds the start 3,
  // and moves the old 3 to 5, giving 0, 3, 5.
  auto first = starts_.begin() + static_cast<std::ptrdiff_t>(la + 1);
  first = starts_.erase(first, starts_.begin() + static_cast<std::ptrdiff_t>(lb + 1));
  first = starts_.insert(first, fresh.begin(), fresh.end());
  // Later lines move by the change of length (unsigned arithmetic wraps as it should).
  const size_t delta = s.size() - (to - from);
  for (auto it = first + static_cast<std::ptrdiff_t>(fresh.size()); it != starts_.end(); ++it)
    *it += delta;

  caret_ = anchor_ = from + s.size();
  column_x_ = -1;
  const size_t last = line_of(caret_);
  // Measures the lines the edit touched. widest_ can only grow here; a removed long line leaves
  // the range wide until the next measure_widest.
  for (size_t l = la; l <= last; ++l) {
    const LineText lt = decode(l);
    QTextLayout layout(lt.chars, font());
    lay_out(layout);
    widest_ = std::max(widest_, layout.lineAt(0).naturalTextWidth());
  }
  // The new ranges come before ensure_caret_visible, whose scrolling is clamped to them.
  update_scroll_bars();
  restart_blink();
  ensure_caret_visible();
  viewport()->update();
  // Comes last, when text, line table, caret and scroll bars agree, so that a slot can query the
  // box.
  emit edited();
}

void EditBox::undo() {
  if (!undo_.valid) return;
  // Undoing is an edit too: a second undo brings the change back.
  const size_t pos = undo_.pos;
  // Taken out of undo_ first, because replace() overwrites undo_ with the reverse edit while it
  // still reads this text. If "abc" was typed over "x" at 5, bytes 5 to 8 become "x" again, and
  // undo_ then holds "abc" with inserted 1.
  const std::string removed = std::move(undo_.removed);
  const size_t inserted = undo_.inserted;
  replace(pos, pos + inserted, removed);
  // Leaves the text that came back selected.
  anchor_ = pos;
  viewport()->update();
}

void EditBox::erase_selection() {
  if (!has_selection()) return;
  replace(std::min(caret_, anchor_), std::max(caret_, anchor_), {});
}

// A selection is replaced in either mode. Overwriting applies only without one, and the typed
// characters join the running undo step.
void EditBox::type_text(std::string_view typed) {
  const std::string s = crlf(typed);
  if (s.empty()) return;
  size_t from = std::min(caret_, anchor_), to = std::max(caret_, anchor_);
  if (overwrite_ && from == to) {
    // One character of the line goes for each one typed; the line end stays.
    const size_t end = line_end(line_of(from));
    for (size_t i = 0; i < s.size() && to < end; ++i) {
      // Counts characters, not bytes: the two bytes of U+00E9 take one character away, and a CR LF
      // counts once, by its LF.
      if (s[i] == '\r' || continuation(static_cast<unsigned char>(s[i]))) continue;
      to = next_pos(to);
    }
  }
  replace(from, to, s, true);
}

void EditBox::copy() const {
  if (!has_selection()) return;
  std::string s = selected_text();
  // The clipboard gets a lone LF for each CR LF, which paste() turns back through crlf(). A CR on
  // its own stays.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  QGuiApplication::clipboard()->setText(QString::fromStdString(out));
}

void EditBox::cut() {
  copy();
  erase_selection();
}

void EditBox::paste() {
  const QString q = QGuiApplication::clipboard()->text();
  if (q.isEmpty()) return;
  // Pasting inserts in either mode, and undoes on its own.
  replace(std::min(caret_, anchor_), std::max(caret_, anchor_), crlf(q.toStdString()));
}

// --- Input ----------------------------------------------------------------------------------

bool EditBox::event(QEvent* e) {
  // Comes before any handler, as these use offsets that may no longer fit a shared text.
  guard_stale();
  if (e->type() == QEvent::ShortcutOverride) {
    // Keys the box uses itself go to it before the window's shortcuts.
    auto* k = static_cast<QKeyEvent*>(e);
    const bool ctrl = k->modifiers() & Qt::ControlModifier;
    const bool typing = !k->text().isEmpty() && k->text().at(0).isPrint() && !ctrl;
    if (typing || k == QKeySequence::Copy || k == QKeySequence::Cut || k == QKeySequence::Paste ||
        k == QKeySequence::SelectAll || k == QKeySequence::Undo ||
        (ctrl && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Home || k->key() == Qt::Key_End ||
                  k->key() == Qt::Key_Left || k->key() == Qt::Key_Right))) {
      // Accepting the override makes Qt deliver the key as a normal key press, which then reaches
      // keyPressEvent, instead of firing a shortcut.
      e->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(e);
}

bool EditBox::viewportEvent(QEvent* e) {
  // Paint and mouse events of the viewport arrive here and not through event(), so they need the
  // same check.
  guard_stale();
  return QAbstractScrollArea::viewportEvent(e);
}

// A key press as the handlers below read it.
struct KeyPress {
  int key;
  bool shift, ctrl, alt;
  // Borrowed from Qt, so a KeyPress must not outlive the key event.
  const QKeyEvent* event;
  bool is(QKeySequence::StandardKey k) const { return event->matches(k); }
};

void EditBox::keyPressEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers();
  // The keypad flag is masked out, so that Insert on the number pad counts as well.
  if (e->key() == Qt::Key_Insert && (mods & ~Qt::KeypadModifier) == Qt::NoModifier) {
    e->ignore();  // the window switches the insert state
    return;
  }
  if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
    if (!(mods & Qt::ControlModifier)) {
      e->ignore();  // Tab leaves the box
      return;
    }
  }
  const KeyPress k{e->key(), (mods & Qt::ShiftModifier) != 0, (mods & Qt::ControlModifier) != 0,
                   (mods & Qt::AltModifier) != 0, e};
  // The order matters. Shift+Delete and Alt+Backspace must reach clipboard_key first, since
  // editing_key looks at the key alone and would simply delete. typed_key comes last and takes
  // what is left if it is printable.
  if (clipboard_key(k) || editing_key(k) || moving_key(k) || typed_key(e->text(), k)) {
    e->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

bool EditBox::clipboard_key(const KeyPress& k) {
  // The standard keys, and the keys of the other desktop (Ctrl+Insert, Shift+Delete, ...).
  struct Binding {
    QKeySequence::StandardKey standard;
    bool (*also)(const KeyPress&);
    // This pointer type does not accept a const method such as copy(), which is why the table
    // names copy_now.
    void (EditBox::*run)();
  };
  static const Binding kBindings[] = {
      {QKeySequence::Copy,
       [](const KeyPress& p) {
         return (p.ctrl && p.key == Qt::Key_C) || (p.ctrl && !p.shift && p.key == Qt::Key_Insert);
       },
       &EditBox::copy_now},
      {QKeySequence::Cut,
       [](const KeyPress& p) {
         return (p.ctrl && p.key == Qt::Key_X) || (p.shift && !p.ctrl && p.key == Qt::Key_Delete);
       },
       &EditBox::cut},
      {QKeySequence::Paste,
       [](const KeyPress& p) {
         return (p.ctrl && p.key == Qt::Key_V) || (p.shift && !p.ctrl && p.key == Qt::Key_Insert);
       },
       &EditBox::paste},
      {QKeySequence::SelectAll, [](const KeyPress& p) { return p.ctrl && p.key == Qt::Key_A; },
       &EditBox::select_all},
      {QKeySequence::Undo,
       [](const KeyPress& p) {
         return (p.ctrl && p.key == Qt::Key_Z) || (p.alt && p.key == Qt::Key_Backspace);
       },
       &EditBox::undo},
  };
  for (const Binding& b : kBindings)
    if (k.is(b.standard) || b.also(k)) {
      (this->*b.run)();
      return true;
    }
  return false;
}

bool EditBox::editing_key(const KeyPress& k) {
  switch (k.key) {
    case Qt::Key_Tab:  // with Ctrl: a tab character
      type_text("\t");
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // The line end goes in whatever the mode: overwriting never takes a line's end.
      const bool overwrite = std::exchange(overwrite_, false);
      type_text("\r\n");
      overwrite_ = overwrite;
      return true;
    }
    case Qt::Key_Backspace:
      // Without a selection one character goes, or with Ctrl everything back to the start of the
      // word. At a line's start prev_pos gives the end of the line above, so CR and LF go together
      // and the lines join. At offset 0 the key is used up without effect.
      if (has_selection())
        erase_selection();
      else if (caret_ > 0)
        replace(k.ctrl ? prev_word(caret_) : prev_pos(caret_), caret_, {});
      return true;
    case Qt::Key_Delete:
      if (has_selection())
        erase_selection();
      else if (caret_ < text_->size())
        replace(caret_, k.ctrl ? next_word(caret_) : next_pos(caret_), {});
      return true;
    default:
      return false;
  }
}

bool EditBox::moving_key(const KeyPress& k) {
  switch (k.key) {
    case Qt::Key_Left:
      // A plain arrow key first collapses a selection to the end on its side; with Ctrl or Shift
      // the caret moves on from where it is.
      if (!k.shift && has_selection() && !k.ctrl)
        move_caret(std::min(caret_, anchor_), false);
      else
        move_caret(k.ctrl ? prev_word(caret_) : prev_pos(caret_), k.shift);
      return true;
    case Qt::Key_Right:
      if (!k.shift && has_selection() && !k.ctrl)
        move_caret(std::max(caret_, anchor_), false);
      else
        move_caret(k.ctrl ? next_word(caret_) : next_pos(caret_), k.shift);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      move_lines(k.key, k.shift);
      return true;
    case Qt::Key_Home:
      move_caret(k.ctrl ? 0 : line_start(line_of(caret_)), k.shift);
      return true;
    case Qt::Key_End:
      move_caret(k.ctrl ? text_->size() : line_end(line_of(caret_)), k.shift);
      return true;
    default:
      return false;
  }
}

void EditBox::move_lines(int key, bool select) {
  const bool page = key == Qt::Key_PageUp || key == Qt::Key_PageDown;
  const int64_t direction = key == Qt::Key_Up || key == Qt::Key_PageUp ? -1 : 1;
  const int64_t step = direction * (page ? page_lines() : 1);
  const int64_t line = static_cast<int64_t>(line_of(caret_));
  const int64_t last = static_cast<int64_t>(starts_.size()) - 1;
  const int64_t to = std::clamp<int64_t>(line + step, 0, last);
  // The pixel column is taken at the first vertical step and kept through the following ones, so
  // that passing a short line does not lose it. Any other move resets it to -1.
  if (column_x_ < 0) column_x_ = x_of(caret_);
  if (page)
    verticalScrollBar()->setValue(verticalScrollBar()->value() + static_cast<int>(to - line));
  if (to != line) move_caret(pos_at_x(static_cast<size_t>(to), column_x_), select, true);
}

bool EditBox::typed_key(const QString& typed, const KeyPress& k) {
  // Printable text, also through AltGr (Ctrl+Alt) where a layout puts characters there.
  if (typed.isEmpty() || (k.ctrl && !k.alt)) return false;
  // Control characters, such as the one Escape carries, fail here, and the key goes on to the base
  // class.
  if (!std::all_of(typed.begin(), typed.end(),
                   [](QChar c) { return c.isPrint() || c == QLatin1Char('\t'); }))
    return false;
  type_text(typed.toStdString());
  return true;
}

void EditBox::inputMethodEvent(QInputMethodEvent* e) {
  if (!e->commitString().isEmpty()) type_text(e->commitString().toStdString());
  e->accept();
}

QVariant EditBox::inputMethodQuery(Qt::InputMethodQuery q) const {
  switch (q) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle: {
      const size_t line = line_of(caret_);
      // The difference is signed, as the caret's line may lie above the view. The rectangle is
      // moved by the viewport's position because the answer is in the widget's coordinates.
      const int y = kMargin + static_cast<int>(static_cast<int64_t>(line) -
                                               static_cast<int64_t>(first_visible_line())) *
                                  line_height();
      const int x = kMargin + static_cast<int>(x_of(caret_)) - horizontalScrollBar()->value();
      return QRect(x, y, 1, line_height()).translated(viewport()->pos());
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(q);
  }
}

void EditBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  selecting_ = true;
  move_caret(pos_at(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void EditBox::mouseMoveEvent(QMouseEvent* e) {
  // The button may have been released without this box hearing of it; the drag then ends here.
  if (!selecting_ || !(e->buttons() & Qt::LeftButton)) {
    selecting_ = false;
    autoscroll_.stop();
    return;
  }
  move_caret(pos_at(e->position().toPoint()), true);
  // Outside the text the selection goes on growing while the button is held.
  if (viewport()->rect().contains(e->position().toPoint()))
    autoscroll_.stop();
  else if (!autoscroll_.isActive())
    autoscroll_.start(kAutoscrollMs, this);
}

void EditBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    selecting_ = false;
    autoscroll_.stop();
  }
  QAbstractScrollArea::mouseReleaseEvent(e);
}

void EditBox::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const size_t at = pos_at(e->position().toPoint());
  const std::string& t = *text_;
  const size_t start = line_start(line_of(at)), end = line_end(line_of(at));
  // Grows both ways over word bytes: in "foo bar", offset 5 selects 4 to 7. Between two other
  // characters a and b stay equal and nothing is selected. selecting_ is not set, so moving the
  // mouse before the release keeps the word.
  size_t a = at, b = at;
  while (a > start && word_byte(static_cast<unsigned char>(t[a - 1]))) --a;
  while (b < end && word_byte(static_cast<unsigned char>(t[b]))) ++b;
  anchor_ = a;
  move_caret(b, true);
}

void EditBox::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  const bool sel = has_selection();
  menu.addAction(tr("&Undo"), this, &EditBox::undo)->setEnabled(undo_.valid);
  menu.addSeparator();
  menu.addAction(tr("Cu&t"), this, &EditBox::cut)->setEnabled(sel);
  menu.addAction(tr("&Copy"), this, &EditBox::copy)->setEnabled(sel);
  menu.addAction(tr("&Paste"), this, &EditBox::paste)
      ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  menu.addAction(tr("&Delete"), this, &EditBox::erase_selection)->setEnabled(sel);
  menu.addSeparator();
  menu.addAction(tr("Select &All"), this, &EditBox::select_all)->setEnabled(!text_->empty());
  // exec() returns once the menu has closed, so the menu can live on the stack.
  menu.exec(e->globalPos());
}

void EditBox::focusInEvent(QFocusEvent* e) {
  restart_blink();
  viewport()->update();
  QAbstractScrollArea::focusInEvent(e);
}

void EditBox::focusOutEvent(QFocusEvent* e) {
  blink_.stop();
  // Losing the focus ends a running drag too, or its timer would go on moving the caret.
  autoscroll_.stop();
  selecting_ = false;
  viewport()->update();
  QAbstractScrollArea::focusOutEvent(e);
}

void EditBox::timerEvent(QTimerEvent* e) {
  if (e->timerId() == autoscroll_.timerId()) {
    if (!selecting_ || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
      selecting_ = false;
      autoscroll_.stop();
      return;
    }
    // A mouse held still sends no events, so the timer asks for its position. Outside the view
    // pos_at names a line beyond the edge, move_caret scrolls to it, and the next tick reaches
    // further.
    move_caret(pos_at(viewport()->mapFromGlobal(QCursor::pos())), true);
    return;
  }
  if (e->timerId() != blink_.timerId()) return QAbstractScrollArea::timerEvent(e);
  caret_on_ = !caret_on_;
  viewport()->update();
}

void EditBox::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    // Line height, page size and text widths all depend on the font.
    measure_widest();
    update_scroll_bars();
    viewport()->update();
  }
}

// --- View -----------------------------------------------------------------------------------

void EditBox::measure_widest() {
  // The longest line in bytes stands for the widest; lines measured later can widen it.
  size_t best = 0, best_len = 0;
  // Comparing byte lengths needs no layout per line, so just one line is laid out. Twelve narrow
  // letters win over ten wide ones here; replace() and ensure_caret_visible() correct widest_
  // later.
  for (size_t l = 0; l < starts_.size(); ++l) {
    const size_t len = (l + 1 < starts_.size() ? starts_[l + 1] : text_->size()) - starts_[l];
    if (len > best_len) best = l, best_len = len;
  }
  const LineText lt = decode(best);
  QTextLayout layout(lt.chars, font());
  lay_out(layout);
  widest_ = layout.lineAt(0).naturalTextWidth();
}

void EditBox::update_scroll_bars() {
  QScrollBar* v = verticalScrollBar();
  const int page = page_lines();
  // With 100 lines and a page of 20 the range is 0 to 80, so the last line can reach the bottom of
  // the view. A text shorter than a page gives a negative value, clamped to 0.
  const int64_t top = static_cast<int64_t>(starts_.size()) - page;
  v->setRange(0, static_cast<int>(std::clamp<int64_t>(top, 0, INT32_MAX)));
  v->setPageStep(page);
  QScrollBar* h = horizontalScrollBar();
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  // The 2 extra pixels leave space for a caret behind the widest line: width 1000 and room 400
  // give 602.
  h->setRange(0, std::max(0, static_cast<int>(std::ceil(widest_)) + 2 - room));
  h->setPageStep(room);
  h->setSingleStep(std::max(1, QFontMetrics(font()).averageCharWidth() * 2));
}

void EditBox::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  update_scroll_bars();
}

// The vertical bar counts lines, so its change is no pixel distance to shift the picture by; the
// visible part is painted anew.
void EditBox::scrollContentsBy(int, int) { viewport()->update(); }

// The starts ascend, so if the last one fits into the text, all of them do.
void EditBox::guard_stale() {
  // A text shortened behind the box's back must not be read past its end.
  if (starts_.back() > text_->size()) reload();
}

void EditBox::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QPalette& pal = palette();
  p.fillRect(e->rect(), pal.brush(QPalette::Base));
  p.setPen(pal.color(QPalette::Text));
  p.setFont(font());

  const int lh = line_height();
  const qreal left = kMargin - horizontalScrollBar()->value();
  const size_t first = first_visible_line();
  // The division drops a partly visible row, so 2 more are drawn: height 100 and line height 16
  // give 8.
  const size_t rows = static_cast<size_t>(viewport()->height() / lh + 2);
  const size_t last = std::min(starts_.size(), first + rows);
  const size_t sa = std::min(caret_, anchor_), sb = std::max(caret_, anchor_);
  const qreal space = QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));
  const QColor highlight = pal.color(QPalette::Highlight);

  for (size_t line = first; line < last; ++line) {
    const qreal y = kMargin + static_cast<qreal>(line - first) * lh;
    const size_t start = line_start(line), end = line_end(line);
    const LineText lt = decode(line);
    QTextLayout layout(lt.chars, font());
    lay_out(layout);
    const QTextLine tl = layout.lineAt(0);
    // Translates a text offset into a UTF-16 index of this line's layout. pos must not lie before
    // the line's start, as the unsigned subtraction would wrap; the callers below clamp to the
    // line or know that the caret is on it.
    auto index_of = [&lt, start](size_t pos) {
      auto it = std::lower_bound(lt.byte_at.begin(), lt.byte_at.end(), pos - start);
      return static_cast<int>(it - lt.byte_at.begin());
    };

    QList<QTextLayout::FormatRange> sel;
    // A selection that starts exactly at `end` passes too: it has no characters to mark here, but
    // its line end may still need the mark below.
    if (sa != sb && sa <= end && sb > start) {
      const size_t a = std::max(sa, start), b = std::min(sb, end);
      if (b > a) {
        QTextLayout::FormatRange r;
        r.start = index_of(a);
        r.length = index_of(b) - r.start;
        r.format.setBackground(highlight);
        r.format.setForeground(pal.color(QPalette::HighlightedText));
        sel.push_back(r);
      }
      // A selected line end shows as a space's width after the line.
      if (sb > end && line + 1 < starts_.size())
        p.fillRect(QRectF(left + tl.naturalTextWidth(), y, space, lh), highlight);
    }
    layout.draw(&p, QPointF(left, y), sel);

    if (hasFocus() && caret_on_ && line_of(caret_) == line) {
      const int i = index_of(caret_);
      const qreal x = left + tl.cursorToX(i);
      if (overwrite_) {
        // Overwriting: a block over the character the next key replaces.
        const qreal w = caret_ < end ? tl.cursorToX(i + 1) - tl.cursorToX(i) : space;
        p.save();
        // XOR with white inverts the pixels below, so the character under the block stays
        // readable. save() and restore() keep this mode from reaching the lines drawn next.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(QRectF(x, y, std::max<qreal>(w, 2), lh), Qt::white);
        p.restore();
      } else {
        p.fillRect(QRectF(x, y, 1, lh), pal.color(QPalette::Text));
      }
    }
  }
}

}  // namespace kv::tk::qt
