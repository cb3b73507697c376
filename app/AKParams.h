#pragma once
// "Параметры аккумулятора": the enlarged copy of a module panel's capacity
// chart, opened by a tap on that chart, with "Закрыть". It shows what
// ShowChart put into it and has no behaviour of its own.
#include <QDialog>

class QFrame;
class QPushButton;
class TBarChart;

class TfrmAKParams : public QDialog {
public:
    static constexpr int kWidth = 903;
    static constexpr int kHeight = 596;
    static constexpr int kChartHeight = 530;
    static constexpr int kEnlargedFontPx = 19;  // 14 pt at 96 dpi

    explicit TfrmAKParams(QWidget *parent = nullptr);

    // Takes over the tapped chart (title, bars, range, colours), enlarges
    // its title and axis labels, shows the value marks, and shows the window
    // modally (through the prompter, so tests answer it).
    void ShowChart(const TBarChart &tapped);
    // The same without showing: what ShowChart puts into the chart.
    void CopyChart(const TBarChart &tapped);

    TBarChart *chart;
    QFrame *panBottom;
    QPushButton *obClose;
};

// Made by the start-up; null until then and after the end.
extern TfrmAKParams *frmAKParams;
