// Fills a fresh Methods.db in a program folder with the sample method
// library. Does nothing when the folder already has a Methods.db.
//   k2-sample-methods <program folder>
#include "data/dModule.h"
#include "methods/SampleLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <clocale>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (argc != 2) {
        std::fprintf(stderr, "usage: k2-sample-methods <program folder>\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (QFileInfo::exists(folder + QLatin1Char('/') + TDM::kMethodsFile)) {
        std::printf("%s: Methods.db exists, left as it is\n", qPrintable(folder));
        return 0;
    }
    auto dm = TDM::Create(folder);
    if (!dm) {
        std::fprintf(stderr, "%s\n", qPrintable(dm.error().message));
        return 1;
    }
    if (auto s = FillSampleLibrary(**dm); !s) {
        std::fprintf(stderr, "sample library not written: %s\n", qPrintable(s.error().message));
        return 1;
    }
    std::printf("%s: sample method library written\n", qPrintable(folder));
    return 0;
}
