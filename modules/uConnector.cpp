#include "modules/uConnector.h"

#include "modules/CommPort.h"
#include "modules/uFTD2XX.h"
#include "platform/Pump.h"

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
const QString kLan = QStringLiteral("LAN");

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

// ------------------------------------------------------------ TCP link

// A client TCP connection on a non-blocking socket. Not locked: the
// connector reaches it only under its link lock.
class TTcpLink {
public:
    ~TTcpLink() { Close(); }

    // Connects within timeoutMs; 0 or the errno of the failure.
    int Connect(const QString &host, int port, int timeoutMs)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *found = nullptr;
        const int gai = ::getaddrinfo(host.toUtf8().constData(), std::to_string(port).c_str(),
                                      &hints, &found);
        if (gai != 0 || !found) {
            qWarning("LAN link: cannot resolve host \"%s\": %s", qPrintable(host), ::gai_strerror(gai));
            return EHOSTUNREACH;
        }
        int err = ETIMEDOUT;
        for (addrinfo *a = found; a; a = a->ai_next) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - Clock::now()).count());
            if (left <= 0) {
                err = ETIMEDOUT;
                break;
            }
            err = TryAddress(a, left);
            if (err == 0)
                break;
        }
        ::freeaddrinfo(found);
        return err;
    }

    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Bytes received; 0 when none are waiting; -errno when the link failed
    // or the peer closed it (the link is then closed).
    int Receive(uint8_t *buf, size_t n)
    {
        if (fd_ < 0)
            return -ENOTCONN;
        for (;;) {
            const ssize_t r = ::recv(fd_, buf, n, MSG_DONTWAIT);
            if (r > 0)
                return int(r);
            if (r == 0)
                return Fail(ECONNRESET);  // the peer closed its end
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return Fail(errno);
        }
    }

    // Bytes the socket took; 0 when its buffer is full; -errno on failure.
    int SendBytes(const uint8_t *bytes, size_t n)
    {
        if (fd_ < 0)
            return -ENOTCONN;
        for (;;) {
            const ssize_t r = ::send(fd_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r >= 0)
                return int(r);
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return Fail(errno);
        }
    }

    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int Fail(int err)
    {
        Close();
        return -err;
    }

    // One address: a non-blocking connect, waited for at most timeoutMs with
    // the main thread's event loop running.
    int TryAddress(const addrinfo *a, int timeoutMs)
    {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                a->ai_protocol);
        if (fd < 0)
            return errno;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                const bool settled = PumpUntil(
                    [fd] {
                        pollfd p{fd, POLLOUT, 0};
                        return ::poll(&p, 1, 0) > 0;
                    },
                    timeoutMs);
                if (!settled) {
                    err = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof err;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                        err = errno;
                }
            }
        }
        if (err != 0) {
            ::close(fd);
            return err;
        }
        fd_ = fd;
        return 0;
    }

    int fd_ = -1;
};

// ------------------------------------------------------------ connection strings

const QStringList &InterfaceNames()
{
    static const QStringList names{kEmulator, kCom, kFtdi, kLan, QStringLiteral("CAN")};
    return names;
}

QString InterfaceOf(const QString &connection)
{
    const int colon = connection.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : connection.left(colon).trimmed();
}

QString AddressOf(const QString &connection)
{
    const int colon = connection.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : connection.mid(colon + 1).trimmed();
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
    std::lock_guard<std::mutex> g(linkLock_);
    return interfaceName_;
}

void TConnector::SetInterface(const QString &name)
{
    Close();
    std::lock_guard<std::mutex> g(linkLock_);
    interfaceName_ = name;
}

bool TConnector::Open(const QString &address)
{
    Close();
    const QString kind = InterfaceName();
    {
        std::lock_guard<std::mutex> g(linkLock_);
        linkAddress_ = address;
    }
    if (kind == kCom) {
        auto port = std::make_unique<TCommPort>();
        TCommPort *p = port.get();
        {
            std::lock_guard<std::mutex> g(linkLock_);
            comPort_ = std::move(port);
        }
        SetupPort();
        p->SetComName(address);
        p->OnDataReceived = [this](TCommPort *sender, uint32_t count) { ComDataReceived(sender, count); };
        p->SetOpen(true);
        return p->Open();
    }
    if (kind == kFtdi) {
        auto ftdi = std::make_unique<TFTD2XX>(ftdiApi_);
        TFTD2XX *f = ftdi.get();
        f->OnData = [this](TFTD2XX *sender, int count) { FtdiDataReceived(sender, count); };
        {
            std::lock_guard<std::mutex> g(linkLock_);
            ftdi_ = std::move(ftdi);
        }
        const bool ok = f->OpenBySerial(address);
        if (ok)
            SetupPort();  // the line settings need the open device
        return ok;
    }
    if (kind == kLan) {
        const QString host = HostOf(address);
        const int port = PortOf(address);
        if (port < 1 || port > 65535) {
            qWarning("LAN link %s: port %d is out of range", qPrintable(address), port);
            return false;
        }
        auto link = std::make_unique<TTcpLink>();
        SetupPort();
        // Connected before the connector thread can see it: the wait holds no
        // lock. The event loop runs meanwhile; whatever a nested call opened
        // on this connector is closed again, so one transport stays.
        int err = link->Connect(host, port, kLanConnectTimeoutMs);
        if (err != 0)
            SocketError(err);
        const bool ok = link->Connected();
        Close();
        {
            std::lock_guard<std::mutex> g(linkLock_);
            socket_ = std::move(link);
        }
        Wake();  // a connector thread waiting for work now also watches the socket
        return ok;
    }
    return false;
}

bool TConnector::IsOpenLocked() const
{
    if (interfaceName_ == kCom)
        return comPort_ && comPort_->Open() && comPort_->Alive();
    if (interfaceName_ == kFtdi)
        return ftdi_ && ftdi_->IsOpen();
    if (interfaceName_ == kLan)
        return socket_ && socket_->Connected();
    return false;
}

bool TConnector::IsOpen()
{
    std::lock_guard<std::mutex> g(linkLock_);
    return IsOpenLocked();
}

void TConnector::Close()
{
    std::unique_ptr<TCommPort> port;
    std::unique_ptr<TFTD2XX> ftdi;
    std::unique_ptr<TTcpLink> link;
    {
        std::lock_guard<std::mutex> g(linkLock_);
        port = std::move(comPort_);
        ftdi = std::move(ftdi_);
        link = std::move(socket_);
    }
    Wake();
    // Freed outside the lock: no other thread can reach them any more.
    if (port)
        port->SetOpen(false);
    if (ftdi)
        ftdi->CloseDevice();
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
    int err = 0;
    bool sent = false;
    {
        std::lock_guard<std::mutex> g(linkLock_);
        if (!IsOpenLocked())
            return false;
        if (interfaceName_ == kCom) {
            sent = comPort_->PutBlock(bytes, uint32_t(count)) > 0;
        } else if (interfaceName_ == kFtdi) {
            sent = ftdi_->FtdiWrite(bytes, count) > 0;
        } else if (interfaceName_ == kLan) {
            const int n = socket_->SendBytes(bytes, size_t(count));
            sent = n > 0;
            err = n < 0 ? -n : 0;
        }
    }
    if (err)
        SocketError(err);
    return sent;
}

void TConnector::PollSocket()
{
    if (!OnData || pollBusy_.exchange(true))
        return;
    for (;;) {
        int n = 0;
        {
            std::lock_guard<std::mutex> g(linkLock_);
            if (interfaceName_ != kLan || !socket_)
                break;
            n = socket_->Receive(rxBuffer_.data(), rxBuffer_.size());
        }
        if (n < 0) {
            int err = -n;
            SocketError(err);
            break;
        }
        if (n == 0)
            break;
        Guarded("LAN link receive handler", [&] { OnData(this, rxBuffer_.data(), n); });
        if (size_t(n) < rxBuffer_.size())
            break;  // took all that was waiting
    }
    pollBusy_ = false;
}

void TConnector::ComDataReceived(TCommPort *sender, uint32_t count)
{
    if (!OnData || rxBusy_ || count == 0)
        return;
    rxBusy_ = true;
    std::vector<uint8_t> block;
    {
        std::lock_guard<std::mutex> g(linkLock_);
        if (comPort_ && comPort_.get() == sender) {
            block.resize(count);
            block.resize(comPort_->GetBlock(block.data(), count));
        }
    }
    if (!block.empty())
        Guarded("COM link receive handler", [&] { OnData(this, block.data(), int(block.size())); });
    rxBusy_ = false;
}

void TConnector::FtdiDataReceived(TFTD2XX *sender, int count)
{
    if (!OnData || rxBusy_ || count <= 0)
        return;
    rxBusy_ = true;
    std::vector<uint8_t> block;
    {
        std::lock_guard<std::mutex> g(linkLock_);
        if (ftdi_ && ftdi_.get() == sender) {
            block.resize(size_t(count));
            block.resize(size_t(ftdi_->FtdiRead(block.data(), count)));
        }
    }
    if (!block.empty())
        Guarded("FTDI link receive handler", [&] { OnData(this, block.data(), int(block.size())); });
    rxBusy_ = false;
}

void TConnector::SocketError(int &errorCode)
{
    QString address;
    {
        std::lock_guard<std::mutex> g(linkLock_);
        address = linkAddress_;
    }
    qWarning("LAN link %s: %s", qPrintable(address), std::strerror(errorCode));
    errorCode = 0;  // a lost connection shows as IsOpen turning false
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

void TConnector::Wake()
{
    wake_.Signal();
}

void TConnector::WaitForWork(int ms, bool watchSocket)
{
    if (terminated_.load())
        return;
    int socketFd = -1;
    if (watchSocket) {
        std::lock_guard<std::mutex> g(linkLock_);
        if (interfaceName_ == kLan && socket_ && socket_->Connected())
            socketFd = socket_->Fd();
    }
    // Should Close free the socket meanwhile, it also writes the eventfd, so
    // this wait ends at once.
    pollfd p[2] = {{wake_.Fd(), POLLIN, 0}, {socketFd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, socketFd >= 0 ? 2 : 1, ms < 0 ? -1 : ms);
    } while (r < 0 && errno == EINTR);
    if (p[0].revents & POLLIN)
        wake_.Drain();
}
