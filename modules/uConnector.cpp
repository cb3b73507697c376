#include "modules/uConnector.h"

#include "modules/CommPort.h"
#include "modules/LinkAddress.h"
#include "modules/uFTD2XX.h"

#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kEmulator = QStringLiteral("Emulator");
const QString kCom = QStringLiteral("COM");
const QString kFtdi = QStringLiteral("FTD232");

constexpr int kDefaultPort = 12345;
constexpr int kPortDigits = 6;
constexpr size_t kSocketChunk = 4096;

// Runs f; an exception is logged and goes no further.
template <typename F>
void Guarded(const char *what, F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        qWarning("%s failed: %s", what, e.what());
    } catch (...) {
        qWarning("%s failed", what);
    }
}

}  // namespace

// ------------------------------------------------------------ connection strings

QString InterfaceOf(const QString &connection)
{
    const int colon = connection.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : LinkKind(connection.left(colon));
}

QString AddressOf(const QString &connection)
{
    const int colon = connection.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : connection.mid(colon + 1).trimmed();
}

QString LinkString(const QString &connection)
{
    if (!connection.contains(QLatin1Char(':')))
        return connection.trimmed();
    const QString kind = InterfaceOf(connection);
    const QString address = AddressOf(connection);
    return kind + QLatin1Char(':') + (kind == QLatin1String("LAN") ? LanAddressForm(address) : address);
}

QString HostOf(const QString &address)
{
    const int colon = address.indexOf(QLatin1Char(':'));
    return colon < 0 ? QStringLiteral("127.0.0.1") : address.left(colon).trimmed();
}

int PortOf(const QString &address)
{
    const int colon = address.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return kDefaultPort;
    bool ok = false;
    const int port = address.mid(colon + 1, kPortDigits).trimmed().toInt(&ok, 10);
    return ok ? port : kDefaultPort;
}

// ------------------------------------------------------------ TConnector

TConnector::TConnector() : ftdiApi_(LibFtdiApi()), rxBuffer_(kSocketChunk) {}

TConnector::~TConnector()
{
    // The thread goes before the transport it may be using.
    StopThread();
    OnData = nullptr;
    Close();
}

QString TConnector::InterfaceName() const
{
    std::lock_guard<std::mutex> g(stateLock_);
    return interfaceName_;
}

void TConnector::SetInterface(const QString &name)
{
    Close();
    std::lock_guard<std::mutex> g(stateLock_);
    interfaceName_ = LinkKind(name);
}

bool TConnector::Open(const QString &address)
{
    // A TCP connect runs the event loop: whatever runs meanwhile may drop the
    // last other holder of this connector, which then goes after this call.
    const std::shared_ptr<TConnector> keep = weak_from_this().lock();
    Close();
    if (Retired())
        return false;
    const uint64_t open = ++opens_;
    TransportPtr t = MakeTransport(InterfaceName(), ftdiApi_);
    {
        std::lock_guard<std::mutex> g(stateLock_);
        linkAddress_ = address;
    }
    if (!t)
        return false;  // a kind without transport never opens
    SetupPort(*t);
    t->SetReceiver([this](const uint8_t *bytes, int count) { Received(bytes, count); });
    ++opening_;
    const bool ok = t->Open(address);
    --opening_;
    if (Retired() || open != opens_) {
        // Retired, or opened again by a call made during the wait: that one
        // holds the link now.
        t->Close();
        return !Retired() && IsOpen();
    }
    Close();  // whatever a nested call left
    {
        std::lock_guard<std::mutex> link(linkLock_);
        std::lock_guard<std::mutex> state(stateLock_);
        transport_ = std::move(t);
    }
    Wake();  // a connector thread waiting for work now also watches the link
    return ok;
}

bool TConnector::IsOpen()
{
    std::lock_guard<std::mutex> g(stateLock_);
    return transport_ && transport_->IsOpen();
}

void TConnector::Close()
{
    TransportPtr t;
    {
        std::lock_guard<std::mutex> link(linkLock_);
        std::lock_guard<std::mutex> state(stateLock_);
        t = std::move(transport_);
    }
    Wake();
    // Closed and freed outside the locks: no other thread can reach it any more.
    if (t)
        t->Close();
}

void TConnector::ListPorts(QStringList *list)
{
    if (!list)
        return;
    list->clear();
    const QString kind = InterfaceName();
    if (kind == kEmulator)
        list->append(QStringLiteral("Эмулятор"));
    else if (kind == kCom)
        EnumComPorts(*list);
    else if (kind == kFtdi && ftdiApi_)
        EnumFtdiDevices(list, *ftdiApi_);
}

bool TConnector::Send(const uint8_t *bytes, int count)
{
    if (!bytes || count <= 0)
        return false;
    std::lock_guard<std::mutex> g(linkLock_);
    return transport_ && transport_->IsOpen() && transport_->Write(bytes, count) > 0;
}

void TConnector::PollSocket()
{
    if (!OnData || pollBusy_.exchange(true))
        return;
    for (;;) {
        int n = 0;
        {
            std::lock_guard<std::mutex> g(linkLock_);
            if (!transport_ || transport_->ReadableFd() < 0)
                break;
            n = transport_->Read(rxBuffer_.data(), int(rxBuffer_.size()));
        }
        if (n <= 0)
            break;  // none waiting, or the link failed (it now reports closed)
        Guarded("Link receive handler", [&] { OnData(this, rxBuffer_.data(), n); });
        if (size_t(n) < rxBuffer_.size())
            break;  // took all that was waiting
    }
    pollBusy_ = false;
}

void TConnector::Received(const uint8_t *bytes, int count)
{
    if (!OnData || rxBusy_ || count <= 0)
        return;
    rxBusy_ = true;
    Guarded("Link receive handler", [&] { OnData(this, bytes, count); });
    rxBusy_ = false;
}

// ------------------------------------------------------------ thread

void TConnector::Start()
{
    if (!thread_.joinable())
        thread_ = std::thread(&TConnector::Run, this);
}

void TConnector::Run()
{
    Guarded("Connector thread", [this] { Execute(); });
}

void TConnector::Terminate()
{
    terminated_ = true;
    Wake();
}

void TConnector::StopThread()
{
    Terminate();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TConnector::Retire()
{
    retired_ = true;
    StopThread();
    Close();
}

void TConnector::Wake()
{
    wake_->Fd.Signal();
}

void TConnector::WaitForWork(int ms, bool watchLink)
{
    if (terminated_.load())
        return;
    int linkFd = -1;
    if (watchLink) {
        std::lock_guard<std::mutex> g(linkLock_);
        if (transport_ && transport_->IsOpen())
            linkFd = transport_->ReadableFd();
    }
    // Should Close free the transport meanwhile, it also writes the eventfd,
    // so this wait ends at once.
    pollfd p[2] = {{wake_->Fd.Fd(), POLLIN, 0}, {linkFd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, linkFd >= 0 ? 2 : 1, ms < 0 ? -1 : ms);
    } while (r < 0 && errno == EINTR);
    if (p[0].revents & POLLIN)
        wake_->Fd.Drain();
}
