#include "app/cost_model.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/number_text.h"

namespace kv::app {

namespace {

constexpr CostMode kModes[] = {
    {1, 0.90, 16.7, 16, 18, "Design Mode : ", "Number of pumps is out of range (16-18)", false},
    {2, 0.93, 25, 12, 18, "Max. Discharge : ", "Number of pumps is out of range (12 to 18)", false},
    {3, 0.97, 21, 14, 18, "Max. Efficiency : ", "Number of pumps is out of range (14 to 18)", true},
};

constexpr double kDemand[12] = {92.59,  128.82, 163.08, 163.08, 199.31, 265.63,
                                259.61, 233.45, 159.03, 128.82, 120.72, 92.59};
constexpr double kC1 = 86;
constexpr double kC2 = 52.7;
constexpr double kPrated = 12000;

constexpr std::string_view kHeading = "Total cost = F ( Pumps , Hours )";
constexpr std::string_view kOutOfRange = ") hours out of range  (";

// Room asked for before each line: every line of a run is far shorter (the longest numbers
// are 17 characters of hours and a cost field of 24).
constexpr size_t kLineRoom = 256;
// Lines of a template are copied in one fixed-size move, which the compiler inlines.
constexpr size_t kFixedCopy = 64;
// Lines are made in a block that stays in the cache, then handed to the sink.
constexpr size_t kStage = 32 * 1024;
// Space this large will not be read soon: blocks go there with streaming stores, which do not
// first read each line of the destination into the cache, halving the memory traffic.
constexpr size_t kStreamFrom = size_t{4} << 20;

void copy_block(char* to, const char* from, size_t n, bool stream) {
#if defined(__SSE2__)
  if (stream) {
    size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
    head = std::min(head, n);
    std::memcpy(to, from, head);
    to += head, from += head, n -= head;
    for (; n >= 64; n -= 64, to += 64, from += 64) {
      const __m128i* f = reinterpret_cast<const __m128i*>(from);
      __m128i* t = reinterpret_cast<__m128i*>(to);
      _mm_stream_si128(t, _mm_loadu_si128(f));
      _mm_stream_si128(t + 1, _mm_loadu_si128(f + 1));
      _mm_stream_si128(t + 2, _mm_loadu_si128(f + 2));
      _mm_stream_si128(t + 3, _mm_loadu_si128(f + 3));
    }
    for (; n >= 16; n -= 16, to += 16, from += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(to),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
#else
  (void)stream;
#endif
  std::memcpy(to, from, n);
}

void end_streaming() {
#if defined(__SSE2__)
  _mm_sfence();  // the streamed bytes are in memory before the text is handed over
#endif
}

uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r = a + b;
  return r < a ? std::numeric_limits<uint64_t>::max() : r;
}
uint64_t sat_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}
// Count of first..last, 0 when empty.
uint64_t span_count(int64_t first, int64_t last) {
  if (first > last) return 0;
  uint64_t n = static_cast<uint64_t>(last) - static_cast<uint64_t>(first);
  return sat_add(n, 1);
}

size_t write_int(char* p, int64_t v) {
  return static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

// Sum of the lengths of the plain texts of first..last (both >= 0).
uint64_t digit_sum_nonneg(int64_t first, int64_t last) {
  uint64_t sum = 0;
  int64_t lo = 0;
  int64_t hi = 9;
  for (int k = 1; k <= 19 && lo <= last; ++k) {
    int64_t a = std::max(first, lo);
    int64_t b = std::min(last, hi);
    if (a <= b) sum = sat_add(sum, sat_mul(span_count(a, b), static_cast<uint64_t>(k)));
    lo = hi + 1;
    hi = hi > std::numeric_limits<int64_t>::max() / 10 ? std::numeric_limits<int64_t>::max()
                                                       : hi * 10 + 9;
  }
  return sum;
}

// Sum of the lengths of the plain texts of first..last (|values| <= kMaxWalkHours).
uint64_t digit_sum(int64_t first, int64_t last) {
  if (first > last) return 0;
  uint64_t sum = 0;
  if (first < 0) {
    int64_t neg_last = std::min<int64_t>(last, -1);
    // -x has the length of x plus the sign.
    sum = sat_add(digit_sum_nonneg(-neg_last, -first), span_count(first, neg_last));
  }
  if (last >= 0) sum = sat_add(sum, digit_sum_nonneg(std::max<int64_t>(first, 0), last));
  return sum;
}

// The first and last whole hours inside a window, as int64 (clamped well inside the range, so
// that first - 1 and last + 1 cannot overflow).
void window_hours(const HoursWindow& w, int64_t& lo, int64_t& hi) {
  constexpr double kClamp = 4e18;
  double a = std::ceil(w.hmin);
  double b = std::floor(w.hmax);
  lo = a > kClamp    ? static_cast<int64_t>(kClamp)
       : a < -kClamp ? -static_cast<int64_t>(kClamp)
                     : static_cast<int64_t>(a);
  hi = b > kClamp    ? static_cast<int64_t>(kClamp)
       : b < -kClamp ? -static_cast<int64_t>(kClamp)
                     : static_cast<int64_t>(b);
}

std::string bounds_text(const HoursWindow& w) {
  return number_plain(w.hmin, kBoundDecimals) + "," + number_plain(w.hmax, kBoundDecimals);
}

}  // namespace

const CostMode* cost_mode(int64_t n) { return n >= 1 && n <= 3 ? &kModes[n - 1] : nullptr; }

HoursWindow hours_window(double pumps, double qpc) {
  double denom = qpc * pumps;
  HoursWindow w{kDemand[0] * 24 / denom, kDemand[0] * 24 / denom};
  for (size_t i = 1; i < 12; ++i) {
    double h = kDemand[i] * 24 / denom;
    if (h < w.hmin) w.hmin = h;
    if (h > w.hmax) w.hmax = h;
  }
  return w;
}

double pump_cost(double pumps, double hours, double eff) {
  return (kC1 * kPrated) * pumps + (((kC2 * eff) * kPrated) * hours) * pumps;
}

std::string integer_text(int64_t v) {
  char buf[24];
  return std::string(buf, write_int(buf, v));
}

std::string out_of_range_line(int64_t pumps, int64_t hours, const HoursWindow& w) {
  return " F ( " + integer_text(pumps) + "," + integer_text(hours) + std::string(kOutOfRange) +
         bounds_text(w) + ")";
}

std::string cost_line(int64_t pumps, int64_t hours, double cost) {
  std::string s;
  append_number_text(s, cost, kCostDecimals);
  s += " =  F ( ";
  s += integer_text(pumps);
  s += " , ";
  s += integer_text(hours);
  s += ")";
  return s;
}

std::string RunMinimum::text() const {
  return number_plain(cost, kCostDecimals) + " = F ( " + integer_text(pumps) + " , " +
         integer_text(hours) + ")";
}

uint64_t RunInput::combinations() const {
  return sat_mul(span_count(pumps_first, pumps_last), span_count(hours_first, hours_last));
}

RunMinimum walk_costs(const RunInput& in, CombinationSink& sink, const RunProgress& progress,
                      bool& completed) {
  completed = true;
  RunMinimum m;
  if (in.pumps_first > in.pumps_last || in.hours_first > in.hours_last) return m;
  const double total = static_cast<double>(in.combinations());
  double done = 0;
  // Out-of-range spans go out in chunks, so that progress is asked about every so often.
  constexpr int64_t kChunk = int64_t{1} << 18;
  auto out_span = [&](int64_t p, int64_t a, int64_t b) {
    while (a <= b) {
      int64_t e = b - a >= kChunk ? a + kChunk - 1 : b;
      sink.out_of_range(p, a, e);
      done += static_cast<double>(e - a) + 1;
      if (progress && !progress(done / total)) return false;
      if (e == b) break;
      a = e + 1;
    }
    return true;
  };
  for (int64_t p = in.pumps_first;; ++p) {
    const HoursWindow w = hours_window(static_cast<double>(p), in.mode->qpc);
    sink.begin_pumps(p, w);
    int64_t lo, hi;
    window_hours(w, lo, hi);
    const int64_t a = in.hours_first;
    const int64_t b = in.hours_last;
    if (!out_span(p, a, std::min(b, lo - 1))) return completed = false, m;
    for (int64_t h = std::max(a, lo); h <= std::min(b, hi); ++h) {
      const double c = pump_cost(static_cast<double>(p), static_cast<double>(h), in.mode->eff);
      if (!m.found) {
        m.found = true;
        m.cost = c;
      }
      if (c <= m.cost) {
        m.pumps = p;
        m.hours = h;
      }
      m.cost = std::min(m.cost, c);
      sink.feasible(p, h, c);
      done += 1;
    }
    if (!out_span(p, std::max(a, hi + 1), b)) return completed = false, m;
    if (p == in.pumps_last) break;
  }
  return m;
}

uint64_t result_text_size(const RunInput& in, std::string_view line_end) {
  const uint64_t le = line_end.size();
  uint64_t size = kHeading.size() + le;
  if (in.pumps_first > in.pumps_last || in.hours_first > in.hours_last) return size;
  const int64_t a = in.hours_first;
  const int64_t b = in.hours_last;
  for (int64_t p = in.pumps_first;; ++p) {
    const HoursWindow w = hours_window(static_cast<double>(p), in.mode->qpc);
    int64_t lo, hi;
    window_hours(w, lo, hi);
    const uint64_t fixed =
        5 + integer_text(p).size() + 1 + kOutOfRange.size() + bounds_text(w).size() + 1 + le;
    const int64_t below_last = std::min(b, lo - 1);
    const int64_t above_first = std::max(a, hi + 1);
    uint64_t out_lines = sat_add(span_count(a, below_last), span_count(above_first, b));
    size = sat_add(size, sat_mul(out_lines, fixed));
    size = sat_add(size, digit_sum(a, below_last));
    size = sat_add(size, digit_sum(above_first, b));
    for (int64_t h = std::max(a, lo); h <= std::min(b, hi); ++h) {
      const double c = pump_cost(static_cast<double>(p), static_cast<double>(h), in.mode->eff);
      size = sat_add(size, cost_line(p, h, c).size() + le);
    }
    if (p == in.pumps_last || size == std::numeric_limits<uint64_t>::max()) break;
  }
  return size;
}

// ---------------------------------------------------------------------------------------------

StringSink::StringSink(std::string& out, uint64_t expected_size) : out_(out) {
  // The string's old bytes serve as space to write into: clearing it first would have resize
  // fill the whole text with zeros just before the writer overwrites them. The slack lets the
  // writer's fixed-size moves run past the last line.
  const size_t want = expected_size > 0 ? static_cast<size_t>(expected_size) + 2 * kLineRoom : 0;
  if (out_.size() < want) out_.resize(want);
}

std::span<char> StringSink::next_space(size_t written, size_t min_bytes) {
  used_ += written;
  if (out_.size() - used_ < min_bytes)
    out_.resize(std::max(used_ + min_bytes, std::max<size_t>(out_.size() * 2, 1 << 16)));
  return {out_.data() + used_, out_.size() - used_};
}

void StringSink::end(size_t written) {
  used_ += written;
  out_.resize(used_);
}

namespace detail {

// Writes lines into a TextSink. Runs of lines that differ only in a whole number (the hours)
// come from a template: a prefix, the number's digits and a suffix, kept in one buffer whose
// digits are counted up in place, so that each line is one move of the buffer.
class LineWriter {
 public:
  explicit LineWriter(TextSink& sink) : sink_(sink) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void put(std::string_view s) {
    room(s.size());
    std::memcpy(cur_, s.data(), s.size());
    cur_ += s.size();
  }
  void put_int(int64_t v) {
    room(24);
    cur_ += write_int(cur_, v);
  }
  void put_cost(double c) {
    scratch_.clear();
    append_number_text(scratch_, c, kCostDecimals);
    put(scratch_);
  }

  // Prefix and suffix of the lines written by `numbered`.
  void set_template(std::string_view prefix, std::string_view suffix) {
    prefix_ = prefix;
    suffix_ = suffix;
  }

  // One line per number first..last: prefix, the number, suffix.
  void numbered(int64_t first, int64_t last) {
    int64_t h = first;
    for (; h <= last && h < 0; ++h) {
      put(prefix_);
      put_int(h);
      put(suffix_);
    }
    if (h > last) return;
    // The template; its digits start at prefix_.size().
    const size_t dpos = prefix_.size();
    char digits[24];
    size_t ndig = write_int(digits, h);
    tmpl_.assign(prefix_);
    tmpl_.append(digits, ndig);
    tmpl_.append(suffix_);
    size_t len = tmpl_.size();
    tmpl_.resize(std::max(len + 32, kFixedCopy));  // room to grow and for the fixed move
    char* t = tmpl_.data();
    // The eight bytes ending with the last digit are kept in a register and counted up there:
    // a byte store into the template just before the next line's wide load of it would stall
    // that load. The template catches up before each carry.
    size_t wpos = 0;
    uint64_t w = 0;
    auto take_word = [&] {
      if (dpos + ndig < 8) return false;
      wpos = dpos + ndig - 8;
      std::memcpy(&w, t + wpos, 8);
      return true;
    };
    bool word = std::endian::native == std::endian::little && take_word();
    // In locals: the text's stores could alias the members, which would be read again per line.
    char* out = cur_;
    char* end = end_;
    for (;;) {
      if (static_cast<size_t>(end - out) < kLineRoom) {
        cur_ = out;
        refill(kLineRoom);
        out = cur_;
        end = end_;
      }
      if (len <= kFixedCopy)
        std::memcpy(out, t, kFixedCopy);
      else
        std::memcpy(out, t, len);
      if (word) std::memcpy(out + wpos, &w, 8);
      out += len;
      if (h == last) break;
      ++h;
      if constexpr (std::endian::native == std::endian::little) {
        if (word && static_cast<char>(w >> 56) != '9') {
          w += uint64_t{1} << 56;
          continue;
        }
      }
      if (word) std::memcpy(t + wpos, &w, 8);
      char* d = t + dpos + ndig - 1;
      for (;;) {
        if (*d != '9') {
          ++*d;
          break;
        }
        *d = '0';
        if (d == t + dpos) {  // one more digit: 99 -> 100
          if (len + 1 > tmpl_.size()) {
            tmpl_.resize(tmpl_.size() + 32);
            t = tmpl_.data();
            d = t + dpos;
          }
          std::memmove(d + 1, d, len - dpos);
          *d = '1';
          ++ndig;
          ++len;
          break;
        }
        --d;
      }
      word = std::endian::native == std::endian::little && take_word();
    }
    cur_ = out;
  }

  void finish() {
    flush();
    sink_.end(handed_);
    handed_ = 0;
    end_streaming();
  }

 private:
  void room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) refill(n);
  }
  void refill(size_t n) {
    flush();
    // The fixed-size moves may run up to kFixedCopy bytes past a line.
    const size_t want = std::max(n, kLineRoom) + kFixedCopy;
    if (stage_.size() < std::max(want, kStage)) stage_.resize(std::max(want, kStage));
    begin_ = cur_ = stage_.data();
    end_ = begin_ + stage_.size() - kFixedCopy;
  }
  void flush() {
    const size_t n = static_cast<size_t>(cur_ - begin_);
    if (n == 0) return;
    std::span<char> s = sink_.next_space(handed_, n);
    copy_block(s.data(), begin_, n, s.size() >= kStreamFrom);
    handed_ = n;
    cur_ = begin_;
  }

  TextSink& sink_;
  std::vector<char> stage_;
  size_t handed_ = 0;  // bytes of the sink's last space that hold text
  char* begin_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::string prefix_;
  std::string suffix_;
  std::string tmpl_;
  std::string scratch_;
};

}  // namespace detail

ResultTextWriter::ResultTextWriter(TextSink& sink, std::string_view line_end)
    : out_(std::make_unique<detail::LineWriter>(sink)), line_end_(line_end) {
  out_->put(kHeading);
  out_->put(line_end_);
}

ResultTextWriter::~ResultTextWriter() = default;

void ResultTextWriter::begin_pumps(int64_t pumps, const HoursWindow& w) {
  out_->set_template(" F ( " + integer_text(pumps) + ",",
                     std::string(kOutOfRange) + bounds_text(w) + ")" + line_end_);
}

void ResultTextWriter::out_of_range(int64_t, int64_t first_hour, int64_t last_hour) {
  out_->numbered(first_hour, last_hour);
}

void ResultTextWriter::feasible(int64_t pumps, int64_t hours, double cost) {
  out_->put_cost(cost);
  out_->put(" =  F ( ");
  out_->put_int(pumps);
  out_->put(" , ");
  out_->put_int(hours);
  out_->put(")");
  out_->put(line_end_);
}

void ResultTextWriter::finish() { out_->finish(); }

CsvWriter::CsvWriter(TextSink& sink) : out_(std::make_unique<detail::LineWriter>(sink)) {
  out_->put("pumps,hours,feasible,hours_min,hours_max,cost\n");
}

CsvWriter::~CsvWriter() = default;

void CsvWriter::begin_pumps(int64_t pumps, const HoursWindow& w) {
  // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on short literal copies here.
  bounds_.clear();
  bounds_ += ',';
  bounds_ += bounds_text(w);
  bounds_ += ',';
  std::string prefix = integer_text(pumps);
  prefix += ',';
  std::string suffix(1, ',');
  suffix.append("false", 5);
  suffix += bounds_;
  suffix += '\n';
  out_->set_template(prefix, suffix);
}

void CsvWriter::out_of_range(int64_t, int64_t first_hour, int64_t last_hour) {
  out_->numbered(first_hour, last_hour);
}

void CsvWriter::feasible(int64_t pumps, int64_t hours, double cost) {
  out_->put_int(pumps);
  out_->put(",");
  out_->put_int(hours);
  out_->put(",true");
  out_->put(bounds_);
  out_->put(number_plain(cost, kCostDecimals));
  out_->put("\n");
}

void CsvWriter::finish() { out_->finish(); }

RunTexts run_texts(const RunInput& in) {
  RunTexts t;
  StringSink sink(t.edit1, result_text_size(in, "\r\n"));
  ResultTextWriter writer(sink, "\r\n");
  bool completed = false;
  t.minimum = walk_costs(in, writer, {}, completed);
  writer.finish();
  return t;
}

}  // namespace kv::app
