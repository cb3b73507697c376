#pragma once
// A small painted line chart: one series, a title, a fixed value axis and an
// automatic time axis. It only draws what it is given; nothing is computed
// here beyond placing the points.
#include <QFrame>
#include <QPointF>

#include <vector>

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
