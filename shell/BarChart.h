#pragma once
// A small painted bar chart: a title, one series of bars (a value, a label
// and a colour each), optional value marks over the bars, value labels on the
// left axis and bar labels along the bottom. The module panels' cell bars, the
// monitoring page and the enlarged chart use it.
//
// Main thread only. The geometry lives in TBarChartLayout, which the painter
// calls and tests drive without a screen.
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

struct TBarPoint {
    double Value = 0;  // a non-finite value draws no bar and no mark
    QString Label;
    QColor Color;
};

// The value range shown. Automatic: from the finite values, always taking in
// 0, with a little head room above the largest bar; an empty or flat set
// shows 0 .. 1. Fixed: as set (a range with Max <= Min is taken as Min .. Min + 1).
struct TBarRange {
    double Min = 0;
    double Max = 1;
};
TBarRange AutoBarRange(const std::vector<TBarPoint> &bars);

// Where everything goes for a widget of `size`. Text sizes come from the
// fonts in force; Layout() is pure arithmetic.
struct TBarChartLayout {
    QRect Plot;        // the bars' area, axes along its left and bottom edges
    TBarRange Range;   // value range shown
    double Slot = 0;   // width of one bar's slot, px
    int LabelStep = 1; // every LabelStep-th bar label is written (they never overlap)

    static TBarChartLayout Make(QSize size, int titleHeight, int labelHeight, int leftAxisWidth,
                                int widestLabel, int count, TBarRange range);
    // The bar of index i with value v, from the zero line (or the range's
    // edge nearest to 0) to v, clipped to the plot; empty for a non-finite v.
    QRect BarRect(int i, double v) const;
    // y of a value, clipped to the plot.
    int YOf(double v) const;
    // Left-axis values: a 1-2-5 step leaving at least `minGapPx` between ticks.
    std::vector<double> Ticks(int minGapPx) const;
};

class TBarChart : public QWidget {
public:
    explicit TBarChart(QWidget *parent = nullptr);

    void SetTitle(const QString &title);
    const QString &Title() const { return title_; }

    // The series: replaced whole, cleared, or grown one bar at a time.
    void SetBars(std::vector<TBarPoint> bars);
    void ClearBars();
    void AddBar(double value, const QString &label, const QColor &color);
    const std::vector<TBarPoint> &Bars() const { return bars_; }

    // Value marks (the value written over each bar).
    void SetMarksVisible(bool on);
    bool MarksVisible() const { return marks_; }
    // Decimals of the value marks and the left-axis labels.
    void SetDecimals(int decimals);

    // Fixed range, or automatic (the default).
    void SetFixedRange(double min, double max);
    void SetAutoRange();
    bool AutoRange() const { return auto_; }
    TBarRange Range() const;

    // Background of the whole chart, and the colour of the title and axis labels.
    void SetBackColor(const QColor &c);
    void SetTextColor(const QColor &c);
    QColor BackColor() const { return back_; }
    QColor TextColor() const { return text_; }
    // Pixel sizes of the title and of the axis labels and marks.
    void SetFontSizes(int titlePx, int labelPx);
    int TitleFontPx() const { return titlePx_; }
    int LabelFontPx() const { return labelPx_; }

    // Takes over everything another chart shows: title, bars, marks, range,
    // colours and font sizes.
    void CopyFrom(const TBarChart &other);

    // The layout for the current size and contents.
    TBarChartLayout Layout() const;

    // Called when a press inside the chart is released inside it.
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QString Fmt(double v) const;

    QString title_;
    std::vector<TBarPoint> bars_;
    bool marks_ = false;
    int decimals_ = 2;
    bool auto_ = true;
    TBarRange fixed_;
    QColor back_ = Qt::black;
    QColor text_ = Qt::yellow;
    int titlePx_ = 13;
    int labelPx_ = 11;
    bool pressed_ = false;
};
