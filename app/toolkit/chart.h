// A line chart as the toolkit shows it: titled axes and named series of points, drawn in a
// window of its own or saved as a picture. Backends draw it with a charting library.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kv::tk {

struct ChartSeries {
  std::string name;
  std::vector<std::pair<double, double>> points;  // (x, y) in the order drawn
};

struct Chart {
  std::string title;
  std::string x_title;
  std::string y_title;
  std::vector<ChartSeries> series;
};

}  // namespace kv::tk
