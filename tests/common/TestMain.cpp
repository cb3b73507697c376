// Every test executable runs inside a QApplication on the offscreen platform,
// so widget, timer and event-loop code behaves as in the program.
#include <QApplication>
#include <gtest/gtest.h>
#include <clocale>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
