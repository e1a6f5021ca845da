/*
 * Streams a run's combinations into a TextSink as text or CSV and returns the run's minimum.
 * StreamSink lends out room in its buffer and learns how much was filled from the next request or
 * from end; the bytes reach the C stream when room runs short or at close.
 */
#include "app/results_file.h"

#include <algorithm>
#include <utility>

namespace kv::app {

RunMinimum write_results(const RunInput& in, ResultFormat format, const HistoryOf& history,
                         TextSink& sink) {
  bool completed = false;
  if (format == ResultFormat::Csv) {
    CsvWriter writer(sink);
    const RunMinimum m = walk_costs(in, writer, {}, completed);
    writer.finish();
    return m;
  }
  RunMinimum m;
  {
    ResultTextWriter writer(sink, "\n");
    m = walk_costs(in, writer, {}, completed);
    writer.finish();
  }
  const std::vector<std::string> lines = history ? history(m) : std::vector<std::string>{};
  if (lines.empty()) return m;
  std::string tail = "\n";
  for (const std::string& line : lines) tail += line + "\n";
  // The writer ended the sink's text; what follows goes in fresh space of its own.
  std::span<char> space = sink.next_space(0, tail.size());
  std::copy(tail.begin(), tail.end(), space.data());
  sink.end(tail.size());
  return m;
}

std::vector<std::string> run_history(const RunInput& in, const RunMinimum& m) {
  if (!m.found) return {};
  return {std::string(in.mode->label) + m.text()};
}

StreamSink::StreamSink(std::FILE* out) : out_(out), buf_(size_t{1} << 20) {}

std::span<char> StreamSink::next_space(size_t written, size_t min_bytes) {
  used_ += written;
  // With 1,048,000 of 1,048,576 bytes used, a request for 1,000 finds 576 left and flushes. A
  // request above the whole buffer flushes too, so the resize below never has pending text to
  // carry.
  if (buf_.size() - used_ < min_bytes) flush();
  if (buf_.size() < min_bytes) buf_.resize(min_bytes);
  return {buf_.data() + used_, buf_.size() - used_};
}

void StreamSink::end(size_t written) { used_ += written; }

void StreamSink::write(std::string_view s) {
  std::span<char> space = next_space(0, s.size());
  std::copy(s.begin(), s.end(), space.data());
  used_ += s.size();
}

void StreamSink::flush() {
  // Zeroed before the write, so bytes the stream refused are not sent again.
  const size_t n = std::exchange(used_, 0);
  if (n > 0 && std::fwrite(buf_.data(), 1, n, out_) != n) throw WriteFailed{};
}

void StreamSink::close() {
  flush();
  if (std::fflush(out_) != 0) throw WriteFailed{};
}

}  // namespace kv::app
