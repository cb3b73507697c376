#include "modules/uFTD2XX.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace {

// The bridge has no readiness event to wait on: it is polled about once a
// millisecond, the pause being a condition wait that a close ends at once.
constexpr auto kPollInterval = std::chrono::milliseconds(1);
constexpr int kSerialChars = 16;
constexpr int kReadChunk = 4096;
// Beyond this much unread input the poll stops reading, leaving the rest to
// the bridge, until the main thread takes some.
constexpr size_t kRxCapacity = 64 * 1024;

}  // namespace

TFTD2XX::TFTD2XX(std::shared_ptr<IFtdiApi> api) : api_(std::move(api)) {}

TFTD2XX::~TFTD2XX()
{
    CloseDevice();
    {
        std::lock_guard<std::mutex> g(devLock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (poller_.joinable())
        poller_.join();
}

bool TFTD2XX::OpenBySerial(const QString &serial)
{
    // Any handle still held goes first, also that of a bridge that was
    // unplugged (which no longer counts as open but still holds its handle).
    CloseDevice();
    serialNumber_ = serial;
    std::string arg;
    for (int i = 0; i < std::min<int>(serial.size(), kSerialChars); ++i)
        arg.push_back(char(serial.at(i).unicode() & 0xFF));
    {
        std::lock_guard<std::mutex> g(devLock_);
        handle_ = api_->OpenBySerial(arg);
        openSerial_ = arg;
        opened_ = handle_ != 0;
        lost_ = false;
        uint16_t status = 0;
        linkUp_ = opened_ && api_->ModemStatus(handle_, status);
    }
    wake_.notify_all();
    if (!poller_.joinable())
        poller_ = std::thread(&TFTD2XX::Execute, this);
    return IsOpen();
}

void TFTD2XX::CloseDevice()
{
    {
        std::lock_guard<std::mutex> g(devLock_);  // waits for a poll under way
        linkUp_ = false;
        opened_ = false;
        lost_ = false;
        if (handle_ != 0)
            api_->Close(handle_);
        handle_ = 0;
    }
    std::lock_guard<std::mutex> g(rxLock_);
    rx_.clear();
    rxCount_ = 0;
}

bool TFTD2XX::Opened() const
{
    std::lock_guard<std::mutex> g(devLock_);
    return opened_;
}

bool TFTD2XX::FtdiSetBaudRate(int rate)
{
    std::lock_guard<std::mutex> g(devLock_);
    return handle_ != 0 && api_->SetBaudRate(handle_, rate);
}

bool TFTD2XX::SetDataCharacteristics(int dataBits, int stopBits, int parity)
{
    std::lock_guard<std::mutex> g(devLock_);
    return handle_ != 0 && api_->SetDataCharacteristics(handle_, dataBits, stopBits, parity);
}

int TFTD2XX::FtdiWrite(const uint8_t *bytes, int n)
{
    if (!bytes || n <= 0)
        return 0;
    std::lock_guard<std::mutex> g(devLock_);
    if (handle_ == 0)
        return 0;
    return std::max(api_->Write(handle_, bytes, n), 0);
}

int TFTD2XX::FtdiRead(uint8_t *bytes, int n)
{
    if (!bytes || n <= 0)
        return 0;
    std::lock_guard<std::mutex> g(rxLock_);
    const int k = std::min<int>(n, int(rx_.size()));
    std::copy_n(rx_.begin(), k, bytes);
    rx_.erase(rx_.begin(), rx_.begin() + k);
    return k;
}

int TFTD2XX::RxQueueCount()
{
    std::lock_guard<std::mutex> g(rxLock_);
    return int(rx_.size());
}

// The poll: while a device is open, read what it holds into the receive
// buffer and hand the count to the main thread; a failed read means the
// bridge went away, and polling stops until the next open.
void TFTD2XX::Execute()
{
    std::vector<uint8_t> chunk(kReadChunk);
    auto nextStatus = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lk(devLock_);
    while (!stop_) {
        if (!opened_ || lost_ || handle_ == 0) {
            wake_.wait(lk);
            continue;
        }
        if (const auto now = std::chrono::steady_clock::now(); now >= nextStatus) {
            nextStatus = now + std::chrono::milliseconds(kStatusCheckMs);
            uint16_t status = 0;
            if (!api_->ModemStatus(handle_, status)) {
                MarkLost();
                continue;
            }
        }
        size_t room;
        {
            std::lock_guard<std::mutex> g(rxLock_);
            room = kRxCapacity - std::min(rx_.size(), kRxCapacity);
        }
        if (room > 0) {
            const int n = api_->Read(handle_, chunk.data(), int(std::min(room, chunk.size())));
            if (n < 0) {
                MarkLost();
                continue;
            }
            if (n > 0) {
                std::lock_guard<std::mutex> g(rxLock_);
                rx_.insert(rx_.end(), chunk.begin(), chunk.begin() + n);
            }
        }
        {
            std::lock_guard<std::mutex> g(rxLock_);
            rxCount_ = int(rx_.size());
        }
        if (rxCount_.load() > 0)
            PostData();
        wake_.wait_for(lk, kPollInterval, [this] { return stop_; });
    }
}

void TFTD2XX::MarkLost()
{
    // Under devLock_.
    lost_ = true;
    linkUp_ = false;
    qWarning("FTDI %s: the bridge stopped answering", openSerial_.c_str());
}

void TFTD2XX::PostData()
{
    if (dataPosted_.exchange(true))
        return;  // one hand-over at a time; it reports the count as it is then
    mailbox_.Post([this] {
        dataPosted_ = false;
        const int count = RxQueueCount();
        if (count > 0 && OnData) {
            const TDataEvent handler = OnData;  // the handler may free this object
            handler(this, count);
        }
    });
}

void EnumFtdiDevices(QStringList *list, IFtdiApi &api)
{
    if (!list)
        return;
    std::vector<std::string> serials;
    if (!api.ListSerials(serials))
        return;
    for (const auto &s : serials)
        list->append(QString::fromLatin1(s.data(), int(std::min<size_t>(s.size(), kSerialChars))));
}
