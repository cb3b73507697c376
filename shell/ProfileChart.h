#pragma once
// A small painted line chart: one series, a title, a fixed value axis and an
// automatic time axis. It only draws what it is given; nothing is computed
// here beyond placing the points.
#include <QFrame>
#include <QPointF>
#include <QString>

#include <vector>

#include <functional>

// An axis label: v with as many decimals as the step needs.
QString ProfileTickText(double v, double step);

// The step of the time axis over [x0, x1]: the finest of about five nice
// steps whose labels (as widthOf gives their width) keep a gap between
// them on a plot plotWidth pixels wide; a narrow chart gets fewer labels
// rather than labels run together.
double ProfileTimeStep(double x0, double x1, double plotWidth, const std::function<int(double v, double step)> &widthOf);

class TProfileChart : public QFrame {
public:
    explicit TProfileChart(const QString &title, QWidget *parent = nullptr);

    // Points in drawing order; the value axis fixed at [yMin, yMax].
    void SetSeries(std::vector<QPointF> points, double yMin, double yMax);
    // Background, and the colour of the title and axis labels.
    void SetColours(const QColor &background, const QColor &text);
    void SetLineColour(const QColor &c) { line_ = c; update(); }

    const std::vector<QPointF> &Points() const { return points_; }
    double AxisMin() const { return yMin_; }
    double AxisMax() const { return yMax_; }
    const QString &Title() const { return title_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString title_;
    std::vector<QPointF> points_;
    double yMin_ = 0, yMax_ = 0;
    QColor background_{Qt::black};
    QColor text_{Qt::white};
    QColor line_{Qt::red};
};
