/*
 * Builds the enlarged-chart dialog: a fixed-size window with a black chart on top and a bottom
 * panel holding only the close button, which accepts the dialog. ShowChart fills the chart through
 * CopyChart, centres the window and runs it modally through the prompter.
 */
#include "app/AKParams.h"

#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/BarChart.h"
#include "shell/Boxes.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TfrmAKParams *frmAKParams = nullptr;

TfrmAKParams::TfrmAKParams(QWidget *parent) : QDialog(parent)
{
    setObjectName(u"frmAKParams"_s);
    setWindowTitle(u"Параметры аккумулятора"_s);
    // CustomizeWindowHint with only WindowTitleHint drops the default title-bar buttons, so the
    // window is left through "Закрыть".
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kWidth, kHeight);
    SetWidgetFont(this, u"DejaVu Sans"_s, 16);

    chart = new TBarChart(this);
    chart->setObjectName(u"chart"_s);
    chart->setFixedHeight(kChartHeight);
    chart->SetBackColor(Qt::black);

    panBottom = new QFrame(this);
    panBottom->setObjectName(u"panBottom"_s);
    obClose = new QPushButton(u"Закрыть"_s, panBottom);
    obClose->setObjectName(u"obClose"_s);
    KeepMinimumSize(obClose, QSize(150, 50));
    auto *bottom = new QHBoxLayout(panBottom);
    bottom->setContentsMargins(6, 4, 6, 6);
    bottom->addStretch(1);
    bottom->addWidget(obClose);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(chart);
    // The chart's height is fixed, so the panel's stretch takes what is left: 596 − 530 = 66 px.
    v->addWidget(panBottom, 1);
    connect(obClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAKParams::CopyChart(const TBarChart &tapped)
{
    chart->CopyFrom(tapped);
    // These are set after the copy, so the enlarged sizes and visible marks stand whatever the
    // copy brought in.
    chart->SetFontSizes(kEnlargedFontPx, kEnlargedFontPx);
    chart->SetMarksVisible(true);
}

void TfrmAKParams::ShowChart(const TBarChart &tapped)
{
    CopyChart(tapped);
    CentreOnScreen(*this);
    ThePrompter().RunModal(*this);
}
