// The results of a run as a file: the window's "Save Results…" and pumpcost write them with
// this one writer, so that the same inputs give the same bytes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/cost_model.h"

namespace kv::app {

enum class ResultFormat {
  // The edit box's text with LF line ends; then, when there is a history, an empty line and
  // its lines, each ended by LF.
  Text,
  // One row per combination (CsvWriter), header first.
  Csv,
};

// The history lines to write after the text, given the run's minimum (the window's list1; for
// pumpcost the run's own line when it found a minimum).
using HistoryOf = std::function<std::vector<std::string>(const RunMinimum&)>;

// Walks `in` into `sink` in `format` and returns the run's minimum.
RunMinimum write_results(const RunInput& in, ResultFormat format, const HistoryOf& history,
                         TextSink& sink);

// The history pumpcost writes: the run's list line when it found a minimum, else none.
std::vector<std::string> run_history(const RunInput& in, const RunMinimum& m);

// A TextSink into an open C stream through a buffer. The first write that the stream refuses (a
// full device, a closed pipe) throws WriteFailed, so that a run of any size ends there.
class StreamSink : public TextSink {
 public:
  struct WriteFailed {};
  explicit StreamSink(std::FILE* out);
  std::span<char> next_space(size_t written, size_t min_bytes) override;
  void end(size_t written) override;
  // Appends `s` after what was written.
  void write(std::string_view s);
  // Hands everything to the stream and flushes it (throws WriteFailed as above).
  void close();

 private:
  void flush();

  std::FILE* out_;
  std::vector<char> buf_;
  size_t used_ = 0;
};

}  // namespace kv::app
