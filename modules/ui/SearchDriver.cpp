/*
 * Searches for modules over one link object. It empties the connection table, then walks the
 * chosen link kinds in a fixed order: serial ports, then FTDI devices, then one TCP host. Each
 * link is opened in turn and addresses 1..15 are probed on it. Every probe goes through
 * ISearchLink, and WaitProbe keeps the event loop running until the link reports Found, an abort
 * or the time-out. Each module found fills the next free table row with its address and
 * "kind:name".
 */
#include "modules/ui/SearchDriver.h"

#include "platform/Pump.h"
#include "shell/Settings.h"

namespace search {

namespace {

// "Прервать", or the program is ending: the walk stops at its next step.
bool IsAborted(const TSearchUi &ui)
{
    return ShuttingDown || (ui.Aborted && ui.Aborted());
}

void Show(const TSearchUi &ui, const QString &text)
{
    if (ui.Info)
        ui.Info(text);
}

}  // namespace

bool WaitProbe(ISearchLink &link, int address, const TSearchUi &ui, int timeoutMs)
{
    // The result is Found after the wait, so an abort or a time-out gives false unless the module
    // answered in time.
    link.Probe(address);
    PumpUntil([&] { return link.Found() || IsAborted(ui); }, timeoutMs);
    return link.Found();
}

int Run(conn::TConnectTable &table, const TChoice &choice, const conn::TDeviceLister &devices, ISearchLink &link,
        const TSearchUi &ui, int timeoutMs)
{
    Show(ui, QStringLiteral("Очищаем таблицу"));
    // Row count 17 with rows 1..16 cleared allows at most 16 modules, and j is always the next
    // free row.
    table.SetRowCount(17);
    for (int r = 1; r <= 16; ++r)
        table.Row(r) = {};
    int j = 1;

    // Probes 1..15 on the open link; a module already in the table is not asked again.
    auto probeAll = [&](const QString &kind, const QString &name, int triesFor1) {
        for (int k = kFirstAddress; k <= kLastAddress && !IsAborted(ui); ++k) {
            // The table was cleared at the start, so a hit here is a module found earlier in this
            // same run on another link. An address that answered on one port is not probed on
            // later ports.
            if (table.FindRowByAddress(k) != 0)
                continue;
            Show(ui, QStringLiteral("Ищем устройство с адресом %1 на интерфейсе %2").arg(k).arg(name));
            bool found = false;
            // Only address 1 gets more than one try. COM and USB pass 1 and TCP passes
            // kLanTriesAddress1, so on TCP address 1 is probed up to 3 times.
            const int tries = k == 1 ? triesFor1 : 1;
            for (int t = 0; t < tries && !found && !IsAborted(ui); ++t)
                found = WaitProbe(link, k, ui, timeoutMs);
            // A module found after the 16th row is filled is not recorded.
            if (found && j <= 16) {
                Show(ui, QStringLiteral("Устройство с адресом %1 на интерфейсе %2 найдено.").arg(k).arg(name));
                table.Row(j).Address = QString::number(k);
                table.Row(j).Connection = kind + u':' + name;
                ++j;
            }
        }
    };

    if (choice.Com) {
        const QStringList ports = devices.ComPorts ? devices.ComPorts() : QStringList();
        for (const QString &p : ports) {
            if (IsAborted(ui))
                break;
            Show(ui, QStringLiteral("Ищем подключенные устройства на интерфейсе ") + p);
            if (link.OpenLink(QStringLiteral("COM"), p)) {
                probeAll(QStringLiteral("COM"), p, 1);
            } else {
                Show(ui, QStringLiteral("Открыть порт ") + p + QStringLiteral(" не удалось."));
                if (ui.Wait)
                    ui.Wait(kPortFailShowMs);
            }
            // Closed after every port, whether or not it opened.
            link.CloseLink();
        }
    }
    if (choice.Usb && !IsAborted(ui)) {
        const QStringList serials = devices.FtdiDevices ? devices.FtdiDevices() : QStringList();
        for (const QString &p : serials) {
            if (IsAborted(ui))
                break;
            Show(ui, QStringLiteral("Ищем подключенные устройства на интерфейсе ") + p);
            if (link.OpenLink(QStringLiteral("FTD232"), p))
                probeAll(QStringLiteral("FTD232"), p, 1);
            link.CloseLink();
        }
    }
    if (choice.Lan && !IsAborted(ui)) {
        const std::optional<QString> host = ui.AskHostPort ? ui.AskHostPort() : std::nullopt;
        if (host) {
            Show(ui, QStringLiteral("Ищем подключенные устройства на интерфейсе ") + *host);
            if (link.OpenLink(QStringLiteral("LAN"), *host))
                probeAll(QStringLiteral("LAN"), *host, kLanTriesAddress1);
            link.CloseLink();
        }
    }

    // Example: three modules found leave j at 4, so the table gets rows 0..3 and 3 is returned.
    // None found leaves one empty row and returns 1.
    if (j > 1) {
        table.SetRowCount(j);
        return j - 1;
    }
    table.SetRowCount(2);
    return 1;
}

}  // namespace search
