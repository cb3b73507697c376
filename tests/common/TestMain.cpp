// Every test executable runs inside a QApplication on the offscreen platform,
// so widget, timer and event-loop code behaves as in the program. Its one
// screen is the smallest the program serves, 1024 x 768, so every form is
// tried where it is tightest. A platform named on the command line (the
// screenshots under Xvfb) takes its place.
#include <QApplication>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <clocale>
#include <cstring>

namespace {

bool PlatformOnCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    // Read while the application is made; gone with main.
    QTemporaryFile screens;
    if (!PlatformOnCommandLine(argc, argv) && screens.open()) {
        screens.write(R"({"screens": [{"name": "K2", "x": 0, "y": 0, "width": 1024, "height": 768}]})");
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    } else if (!PlatformOnCommandLine(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
