/*
 * Turns a run's ranges into chart series by pricing each pump count afresh with the cost model, so
 * no walk has to come first; in.mode must not be null.
 */
#include "app/cost_chart.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kv::app {

tk::Chart cost_chart(const RunInput& in) {
  tk::Chart chart;
  // The label "Design Mode : " is cut at " :" to leave "Design Mode".
  chart.title = std::string("Total cost by daily working hours (") +
                std::string(in.mode->label.substr(0, in.mode->label.find(" :"))) + ")";
  chart.x_title = "Daily working hours";
  chart.y_title = "Total cost";
  if (in.pumps_first > in.pumps_last || in.hours_first > in.hours_last) return chart;
  for (int64_t p = in.pumps_first; p <= in.pumps_last; ++p) {
    const HoursWindow w = hours_window(static_cast<double>(p), in.mode->qpc);
    // Only the hours inside the window are feasible: walk those alone.
    const double lo = std::max(static_cast<double>(in.hours_first), std::ceil(w.hmin));
    const double hi = std::min(static_cast<double>(in.hours_last), std::floor(w.hmax));
    if (lo > hi) continue;
    const double count = hi - lo + 1;
    // Rounded up to whole hours: 4500 feasible hours give ceil(2.25) = 3.
    const double step = std::max(1.0, std::ceil(count / static_cast<double>(kMaxChartPoints)));
    tk::ChartSeries s;
    s.name = std::to_string(p) + " pumps";
    for (double h = lo; h <= hi; h += step)
      s.points.emplace_back(h, pump_cost(static_cast<double>(p), h, in.mode->eff));
    // Steps of 3 from 1 stop at 4498, so an hi of 4500 is added here; lo <= hi guarantees that
    // back() has a point.
    if (s.points.back().first != hi)
      s.points.emplace_back(hi, pump_cost(static_cast<double>(p), hi, in.mode->eff));
    chart.series.push_back(std::move(s));
  }
  return chart;
}

}  // namespace kv::app
