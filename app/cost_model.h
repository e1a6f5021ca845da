// The pump station's cost model: the modes, the hours window a pump count allows, the cost
// formula, and the walk over a range of pump counts and hours that builds the result texts.
// The window's procedures and the command-line tool both run this code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kv::app {

namespace detail {
class LineWriter;
}

// One entry of the mode list (combo1), by its position from 1.
struct CostMode {
  int number;
  double eff;  // efficiency; shown with 2 decimals (0.90)
  double qpc;  // flow of one pump
  int64_t min_pumps;
  int64_t max_pumps;
  std::string_view label;    // prefix of the history line
  std::string_view refusal;  // message when the pump range is outside the limits
  bool info_box;             // refusal in an information box (MSGINFO) rather than MSGBOX
};

// The mode at position n (1 to 3), or null.
const CostMode* cost_mode(int64_t n);

// Decimals that the arithmetic gives the shown numbers: a cost (86 * 12000 * p plus
// 52.7 * EFF * 12000 * h * p) has 1 + 2 = 3, an hours bound (a quotient) 2.
inline constexpr int kCostDecimals = 3;
inline constexpr int kBoundDecimals = 2;

// Hours past this magnitude cannot be walked one by one in double precision: from 2^53 on,
// h + 1 == h.
inline constexpr int64_t kMaxWalkHours = (int64_t{1} << 53) - 1;

// The range of daily hours that covers every month's demand with `pumps` pumps: the smallest
// and the largest of q * 24 / (qpc * pumps) over the twelve demand values. The caller
// guarantees qpc * pumps != 0.
struct HoursWindow {
  double hmin;
  double hmax;
  bool contains(double hours) const { return hmin <= hours && hours <= hmax; }
};
HoursWindow hours_window(double pumps, double qpc);

// Total cost of `pumps` pumps running `hours` a day at efficiency `eff`, in the formula's
// order of operations: (86 * 12000) * p + (((52.7 * eff) * 12000) * h) * p.
double pump_cost(double pumps, double hours, double eff);

// The lines of the result text one by one, without their line end, exactly as the window
// shows them (the writers below build the same lines faster).
std::string out_of_range_line(int64_t pumps, int64_t hours, const HoursWindow& w);
std::string cost_line(int64_t pumps, int64_t hours, double cost);
// A pump count or hours in plain decimal, as number_plain(v, 0) gives it.
std::string integer_text(int64_t v);

// The cheapest feasible combination of a run; with equal costs the later one of the walk.
struct RunMinimum {
  bool found = false;
  double cost = 0;
  int64_t pumps = 0;
  int64_t hours = 0;
  // "c = F ( p , h)", the text of text4.
  std::string text() const;
};

// The inputs of one run: a mode and the two ranges, walked from first to last in steps of 1
// (a first value above the last gives no combination). Hours must lie within
// +-kMaxWalkHours; pump counts must not be 0 and their range must be small enough to walk
// (the window's pump check limits it to at most 7 counts).
struct RunInput {
  const CostMode* mode = nullptr;
  int64_t pumps_first = 0;
  int64_t pumps_last = 0;
  int64_t hours_first = 0;
  int64_t hours_last = 0;
  // Number of combinations (pump counts times hours), saturated at UINT64_MAX.
  uint64_t combinations() const;
};

// Receives the combinations of a run in walk order: consecutive hours outside the window
// arrive as one span, feasible ones one by one.
class CombinationSink {
 public:
  virtual ~CombinationSink() = default;
  virtual void begin_pumps(int64_t pumps, const HoursWindow& w) = 0;
  virtual void out_of_range(int64_t pumps, int64_t first_hour, int64_t last_hour) = 0;
  virtual void feasible(int64_t pumps, int64_t hours, double cost) = 0;
};

// Called now and then with the share of combinations done (0 to 1); returning false stops the
// walk. May be empty.
using RunProgress = std::function<bool(double done)>;

// Walks the combinations of `in` into `sink` and returns the minimum. Returns false in
// `completed` when progress asked to stop (the sink then holds a part of the run).
RunMinimum walk_costs(const RunInput& in, CombinationSink& sink, const RunProgress& progress,
                      bool& completed);

// Receives text block by block: the writer fills the space it was handed out and asks for
// more. Implementations decide where the bytes go.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // The first `written` bytes of the last space handed out (none on the first call) are
  // text; returns fresh space of at least `min_bytes`.
  virtual std::span<char> next_space(size_t written, size_t min_bytes) = 0;
  // The first `written` bytes of the last space handed out end the text.
  virtual void end(size_t written) = 0;
};

// Collects text in a string. With `expected_size` the string is sized once up front, so a
// run whose size is known never moves its text. The string's earlier contents are reused as
// space and overwritten: it holds the text only once end() has been called.
class StringSink : public TextSink {
 public:
  explicit StringSink(std::string& out, uint64_t expected_size = 0);
  std::span<char> next_space(size_t written, size_t min_bytes) override;
  void end(size_t written) override;

 private:
  std::string& out_;
  size_t used_ = 0;
};

// Writes the result text of edit1 into a TextSink: the heading, then one line per
// combination. `line_end` ends every line: "\r\n" for the window, "\n" for a terminal, or the
// escaped "\\r\\n" to stream the text inside a JSON string (the lines hold no other character
// that JSON escapes).
class ResultTextWriter : public CombinationSink {
 public:
  ResultTextWriter(TextSink& sink, std::string_view line_end);
  ~ResultTextWriter() override;
  void begin_pumps(int64_t pumps, const HoursWindow& w) override;
  void out_of_range(int64_t pumps, int64_t first_hour, int64_t last_hour) override;
  void feasible(int64_t pumps, int64_t hours, double cost) override;
  // Hands the last bytes to the sink; call once after the walk.
  void finish();

 private:
  std::unique_ptr<detail::LineWriter> out_;
  std::string line_end_;
};

// Writes one CSV row per combination ("pumps,hours,feasible,hours_min,hours_max,cost", the
// cost empty when not feasible; numbers in the forms of the texts, LF line ends), header first.
class CsvWriter : public CombinationSink {
 public:
  explicit CsvWriter(TextSink& sink);
  ~CsvWriter() override;
  void begin_pumps(int64_t pumps, const HoursWindow& w) override;
  void out_of_range(int64_t pumps, int64_t first_hour, int64_t last_hour) override;
  void feasible(int64_t pumps, int64_t hours, double cost) override;
  void finish();

 private:
  std::unique_ptr<detail::LineWriter> out_;
  std::string bounds_;  // ",hmin,hmax," of the current pump count
};

// The exact size in bytes of the result text of `in` with the given line end, computed
// without walking (saturated at UINT64_MAX).
uint64_t result_text_size(const RunInput& in, std::string_view line_end);

// The result text as the window holds it (CR LF line ends), for small runs and tests.
struct RunTexts {
  std::string edit1;
  RunMinimum minimum;
};
RunTexts run_texts(const RunInput& in);

}  // namespace kv::app
