/*
 * Turns a Chart into Qt Charts objects and either shows them in a window or writes them to an SVG
 * or PNG file. Both ways build the chart through make_chart, so the window and the saved picture
 * share lines, titles and axis ranges. While the points are copied into line series, one Span per
 * axis collects the extremes, and the axes are scaled from them after the last series. The
 * finished chart is then handed to a view or a scene.
 */
#include "app/toolkit/qt/chart_view.h"

#include <QChart>
#include <QChartView>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QShortcut>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <limits>

namespace kv::tk::qt {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The range of the points on one axis, widened a little so that no line runs along the frame.
struct Span {
  // The ends start the wrong way round, so the first add() sets both, and lo > hi means that no
  // point came in.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  void apply(QValueAxis* axis) const {
    if (lo > hi) return;  // no points
    // Points from 10 to 30 give a pad of 1 and the range 9 to 31. A single value has no width of
    // its own: 100 gives 95 to 105, and 0 gives -1 to 1.
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(1.0, std::abs(lo) * 0.05);
    axis->setRange(lo - pad, hi + pad);
    axis->applyNiceNumbers();  // round ticks
  }
  // Whole numbers on the axis (hours): one tick per value where few, else round ticks.
  void apply_whole(QValueAxis* axis) const {
    if (lo > hi) return;
    // Values 3 to 7 give the range 2 to 8 with seven ticks, one per whole number. Values 1 to 12
    // give 0 to 13, more than 12 steps, and fall back to apply().
    const double first = std::floor(lo) - 1, last = std::ceil(hi) + 1;
    if (last - first > 12) return apply(axis);
    axis->setRange(first, last);
    axis->setTickCount(static_cast<int>(last - first) + 1);
  }
};

}  // namespace

QChart* make_chart(const Chart& chart) {
  auto* c = new QChart;
  c->setTitle(qs(chart.title));
  c->legend()->setAlignment(Qt::AlignBottom);
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  x->setTitleText(qs(chart.x_title));
  y->setTitleText(qs(chart.y_title));
  x->setLabelFormat(QStringLiteral("%.0f"));
  y->setLabelFormat(QStringLiteral("%.0f"));
  // The axes must belong to the chart before a series can attach to them, and the same holds for
  // each series in the loop.
  c->addAxis(x, Qt::AlignBottom);
  c->addAxis(y, Qt::AlignLeft);
  Span xs, ys;
  for (const ChartSeries& s : chart.series) {
    auto* line = new QLineSeries;
    line->setName(qs(s.name));
    line->setPointsVisible(s.points.size() < 40);
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(s.points.size()));
    for (const auto& [px, py] : s.points) {
      points.append(QPointF(px, py));
      xs.add(px);
      ys.add(py);
    }
    // Handing over the whole list raises one change signal instead of one per point.
    line->replace(points);
    c->addSeries(line);
    line->attachAxis(x);
    line->attachAxis(y);
  }
  xs.apply_whole(x);
  ys.apply(y);
  return c;
}

ChartWindow::ChartWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("chart"));
  // Closing only hides the window, so view_ is still there for the next show_chart.
  setAttribute(Qt::WA_DeleteOnClose, false);
  view_ = new QChartView(this);
  view_->setObjectName(QStringLiteral("chart view"));
  view_->setRenderHint(QPainter::Antialiasing);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  resize(720, 480);
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
}

void ChartWindow::show_chart(const Chart& chart) {
  // Fetched before setChart, as the view returns only the new chart afterwards.
  QChart* old = view_->chart();
  view_->setChart(make_chart(chart));
  delete old;  // the view gives up a chart it no longer shows
  setWindowTitle(qs(chart.title));
  view_->setAccessibleName(qs(chart.title));
  // What the lines are, for those who cannot see them.
  QStringList names;
  for (const ChartSeries& s : chart.series) names << qs(s.name);
  view_->setAccessibleDescription(
      chart.series.empty()
          ? QStringLiteral("No lines: no combination is feasible")
          : QStringLiteral("%1 lines: %2").arg(names.size()).arg(names.join(QStringLiteral(", "))));
}

bool save_chart(const Chart& chart, const std::string& path, int width, int height,
                std::string& why) {
  const QString file = qs(path);
  // Lower case lets "plot.SVG" through; a name without a suffix is refused before anything is
  // built.
  const QString suffix = QFileInfo(file).suffix().toLower();
  if (suffix != QLatin1String("svg") && suffix != QLatin1String("png")) {
    why = path + " must end in .svg or .png";
    return false;
  }
  // On the stack, so that each return below frees the chart along with the scene.
  QGraphicsScene scene;
  QChart* c = make_chart(chart);
  scene.addItem(c);  // the scene owns the chart
  // No view gives the chart a size here, so it is set by hand to fill the picture.
  c->setGeometry(0, 0, width, height);
  const QRectF area(0, 0, width, height);
  if (suffix == QLatin1String("svg")) {
    QSvgGenerator svg;
    svg.setFileName(file);
    svg.setSize(QSize(width, height));
    svg.setViewBox(area);
    svg.setTitle(qs(chart.title));
    QPainter p;
    if (!p.begin(&svg)) {
      why = "cannot write " + path;
      return false;
    }
    scene.render(&p, area, area);
    // The generator writes its output when the painter ends, so this must come before the file is
    // looked at.
    p.end();
    // The generator reports no failed write: a file that is not there was not written.
    if (!QFileInfo(file).isFile() || QFileInfo(file).size() == 0) {
      why = "cannot write " + path;
      return false;
    }
    return true;
  }
  // A new QImage holds undefined pixels, hence the fill before painting.
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is saved.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    scene.render(&p, area, area);
  }
  if (!image.save(file, "PNG")) {
    why = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kv::tk::qt
