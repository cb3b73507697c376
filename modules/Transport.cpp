/*
 * Builds the transport for a link kind and keeps the table of link kinds. The program's own kinds
 * are a fixed ordered list; extra kinds registered at run time map a name to a maker function.
 * LinkKind gives every name one spelling, so lookup, registration and removal agree whatever the
 * letter case. The serial and FTDI transports push received bytes: each device's data callback
 * calls Take, which reads the waiting bytes into a reused buffer and hands them to the receiver.
 */
#include "modules/Transport.h"

#include "modules/CommPort.h"
#include "modules/TcpLink.h"
#include "modules/uFTD2XX.h"

#include <QtGlobal>

#include <map>
#include <vector>

namespace {

// The serial port. Its bytes come on the main thread, from the port's own
// hand-over, and go to the receiver from there.
class TComTransport final : public ITransport {
public:
    TComTransport() : port_(std::make_unique<TCommPort>()) {}
    ~TComTransport() override { Close(); }

    // The port is configured from line_, so SetLineSettings must come before Open to take effect;
    // DTR and RTS start low and flow control is off.
    bool Open(const QString &address) override
    {
        port_->SetBaud(uint32_t(line_.Baud));
        port_->SetControl(ccNone);
        port_->SetParity(TParity(line_.Parity));
        port_->SetStopBits(TStopBits(line_.StopBits));
        port_->SetDataBits(uint16_t(line_.DataBits));
        port_->SetMonitorEvents(EventBit(evRxChar) | EventBit(evTxEmpty) | EventBit(evBreak) | EventBit(evError));
        port_->SetDTR(false);
        port_->SetRTS(false);
        port_->SetComName(address);
        port_->OnDataReceived = [this](TCommPort *, uint32_t count) { Take(count); };
        port_->SetOpen(true);
        return port_->Open();
    }
    bool IsOpen() const override { return port_->Open() && !port_->Lost(); }
    int Write(const uint8_t *bytes, int count) override
    {
        return int(port_->PutBlock(bytes, uint32_t(count)));
    }
    void SetReceiver(Receiver r) override { receiver_ = std::move(r); }
    void SetLineSettings(const TLineSettings &s) override { line_ = s; }
    void Close() override { port_->SetOpen(false); }

private:
    void Take(uint32_t count)
    {
        if (!receiver_ || count == 0)
            return;
        block_.resize(count);
        // The second resize keeps only what GetBlock returned, which may be fewer than count; if
        // none came back, Take returns without calling the receiver.
        block_.resize(port_->GetBlock(block_.data(), count));
        if (block_.empty())
            return;
        // Last: the receiver may close and free this transport.
        const Receiver r = receiver_;
        r(block_.data(), int(block_.size()));
    }

    std::unique_ptr<TCommPort> port_;
    Receiver receiver_;
    TLineSettings line_;
    std::vector<uint8_t> block_;  // kept between blocks: no allocation per block
};

// The FTDI bridge. Its poll thread tells the main thread how many bytes
// wait; they are read and handed to the receiver there.
class TFtdiTransport final : public ITransport {
public:
    explicit TFtdiTransport(std::shared_ptr<IFtdiApi> api) : ftdi_(std::make_unique<TFTD2XX>(std::move(api))) {}
    ~TFtdiTransport() override { Close(); }

    bool Open(const QString &address) override
    {
        ftdi_->OnData = [this](TFTD2XX *, int count) { Take(count); };
        if (!ftdi_->OpenBySerial(address))
            return false;
        // The line settings need the open device.
        if (ftdi_->FtdiSetBaudRate(line_.Baud))
            ftdi_->SetDataCharacteristics(line_.DataBits, line_.StopBits, line_.Parity);
        // Open reports true once the device opened, whatever the settings calls returned; the data
        // characteristics are set only after the baud rate call succeeds.
        return true;
    }
    bool IsOpen() const override { return ftdi_->IsOpen(); }
    int Write(const uint8_t *bytes, int count) override { return ftdi_->FtdiWrite(bytes, count); }
    void SetReceiver(Receiver r) override { receiver_ = std::move(r); }
    void SetLineSettings(const TLineSettings &s) override { line_ = s; }
    void Close() override { ftdi_->CloseDevice(); }

private:
    void Take(int count)
    {
        if (!receiver_ || count <= 0)
            return;
        block_.resize(size_t(count));
        // FtdiRead's result sets the final size; if zero bytes were read, nothing is handed to the
        // receiver.
        block_.resize(size_t(ftdi_->FtdiRead(block_.data(), count)));
        if (block_.empty())
            return;
        const Receiver r = receiver_;  // last: the receiver may free this transport
        r(block_.data(), int(block_.size()));
    }

    std::unique_ptr<TFTD2XX> ftdi_;
    Receiver receiver_;
    TLineSettings line_;
    std::vector<uint8_t> block_;
};

std::map<QString, TransportMaker> &ExtraKinds()
{
    // As a function-local static, the map exists before the first registration whatever the order
    // of static initialisation; its keys are in LinkKind's spelling.
    static std::map<QString, TransportMaker> kinds;
    return kinds;
}

bool OwnKind(const QString &kind)
{
    // The comparison is exact, so callers pass a name already read through LinkKind.
    return InterfaceNames().contains(kind);
}

}  // namespace

const QStringList &InterfaceNames()
{
    static const QStringList names{QStringLiteral("Emulator"), QStringLiteral("COM"), QStringLiteral("FTD232"),
                                   QStringLiteral("LAN"), QStringLiteral("CAN")};
    return names;
}

QString LinkKind(const QString &name)
{
    const QString trimmed = name.trimmed();
    // The stored spelling is returned: " lan " gives "LAN", and a kind registered as "Sim" is
    // found from "SIM".
    for (const QString &k : InterfaceNames())
        if (k.compare(trimmed, Qt::CaseInsensitive) == 0)
            return k;
    for (const auto &entry : ExtraKinds())
        if (entry.first.compare(trimmed, Qt::CaseInsensitive) == 0)
            return entry.first;
    // A name known nowhere is only trimmed, so MakeTransport gives nothing for it.
    return trimmed;
}

TransportPtr MakeTransport(const QString &name, const std::shared_ptr<IFtdiApi> &api)
{
    const QString kind = LinkKind(name);
    if (kind == QLatin1String("COM"))
        return std::make_unique<TComTransport>();
    // Without an FTDI api there is no FTDI transport.
    if (kind == QLatin1String("FTD232"))
        return api ? std::make_unique<TFtdiTransport>(api) : nullptr;
    if (kind == QLatin1String("LAN"))
        return std::make_unique<TTcpLink>();
    // Emulator and CAN are own kinds with no transport here, and this check keeps them from
    // reaching the extra table.
    if (OwnKind(kind))
        return nullptr;
    const auto it = ExtraKinds().find(kind);
    // A registered kind whose maker is empty also gives no transport.
    return it != ExtraKinds().end() && it->second ? it->second() : nullptr;
}

void RegisterLinkKind(const QString &name, TransportMaker maker)
{
    // A kind is one whatever its letter case: a second spelling replaces it.
    const QString kind = LinkKind(name);
    if (OwnKind(kind)) {
        qWarning("Link kind %s is the program's own and stays as it is", qPrintable(name));
        return;
    }
    // Registering the same kind again in another letter case replaces the maker under the first
    // spelling.
    ExtraKinds()[kind] = std::move(maker);
}

void UnregisterLinkKind(const QString &name)
{
    // Erasing a kind that was never registered does nothing.
    ExtraKinds().erase(LinkKind(name));
}
