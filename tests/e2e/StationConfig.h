#pragma once
// config.ini sections of a station whose modules sit on one link.
#include <QByteArray>

// The connection of modules 1..`modules` at addresses 1..n on `connect`,
// and, with `calibrated`, a calibration every set point converts with (as
// if read from the module).
inline QByteArray StationModuleSections(int modules, const QByteArray &connect, bool calibrated = true)
{
    QByteArray out;
    for (int n = 1; n <= modules; ++n) {
        const QByteArray i = QByteArray::number(n);
        out += "[Connection" + i + "]\nConnectString=" + connect + "\naddress=" + i + "\n";
        if (calibrated)
            out += "[UserConf " + i +
                   "]\nK1Ic=10000\nK1Id=10000\nK1U=10000\nK1Add=10000\nBIc=0\nBId=0\nBU=0\nBAdd=0\n"
                   "DIc=6\nDId=6\nDU=6\nDAdd=6\n";
    }
    return out;
}
