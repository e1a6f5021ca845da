// The toolkit's charts on Qt Charts: a window that shows one, and the same chart saved as a
// picture (SVG or PNG) for programs without a window.
#pragma once

#include <QWidget>
#include <string>

#include "app/toolkit/chart.h"

class QChart;
class QChartView;

namespace kv::tk::qt {

// A new QChart of `chart`: one line per series, titled axes, the legend below. The caller owns
// it (a view or scene that takes it owns it then).
QChart* make_chart(const Chart& chart);

// A top-level window with the chart; its object name is "chart".
class ChartWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ChartWindow(QWidget* owner);
  // Replaces the chart shown.
  void show_chart(const Chart& chart);
  QChartView* view() const { return view_; }

 private:
  QChartView* view_;
};

// Saves `chart` as a picture of width x height pixels: SVG when `path` ends in ".svg", PNG when
// it ends in ".png" (any case). Needs a QApplication. Returns false with the reason in `why`.
bool save_chart(const Chart& chart, const std::string& path, int width, int height,
                std::string& why);

}  // namespace kv::tk::qt
