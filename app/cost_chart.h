// The picture of a run: total cost against daily working hours, one line per pump count, over
// the feasible hours of the run's ranges. The window's chart and pumpcost --chart draw it.
#pragma once

#include <cstddef>

#include "app/cost_model.h"
#include "app/toolkit/chart.h"

namespace kv::app {

// Points per line at most: a wider hours range is sampled at even steps, its last feasible
// hour included, so that the picture stays quick to draw whatever the range.
inline constexpr size_t kMaxChartPoints = 2000;

// One series per pump count of the range that has a feasible hour, named "N pumps", in the
// order of the walk; a run without a feasible combination gives no series.
tk::Chart cost_chart(const RunInput& in);

}  // namespace kv::app
