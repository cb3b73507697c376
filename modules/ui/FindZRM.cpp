/*
 * Probes one module address at a time over the connector's transport and decides from the reply
 * bytes whether that address answered. Probe resets TProbeParser to the address and then sends a
 * ProbeFrame. Received bytes reach OnProbeReceive through OnData and are fed to the parser under
 * parserLock_. A match sets the atomic found_, which the main thread reads through Found.
 */
#include "modules/ui/FindZRM.h"

#include "modules/Protocol.h"

#include <cstring>

std::array<uint8_t, 7> ProbeFrame(uint8_t address, uint8_t sequence)
{
    std::array<uint8_t, 7> f = {proto::kRequestStart, address, 0, 2, sequence, proto::cmdSysConfig, 0};
    // The last byte is the Crc8 of the six bytes before it.
    f[6] = Crc8(f.data(), 6);
    return f;
}

void TProbeParser::Reset(int probeAddress)
{
    count_ = 0;
    probeAddress_ = probeAddress;
    found_ = false;
}

void TProbeParser::Feed(const uint8_t *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        // When the buffer is full, everything held is discarded before the new byte is stored.
        if (count_ >= kBufferSize)
            count_ = 0;
        rx_[static_cast<std::size_t>(count_++)] = bytes[i];
        Examine();
    }
}

void TProbeParser::Examine()
{
    using namespace proto;
    while (count_ >= 4) {
        const int n = rx_[kOffLen];
        const int length = FrameSize(n);
        // A header that cannot start a valid reply costs one byte, and the loop retries at once
        // from the next byte.
        if (n > kMaxReplyN || rx_[kOffStart] != kReplyStart || rx_[kOffDst] != 0) {
            std::memmove(rx_.data(), rx_.data() + 1, static_cast<std::size_t>(--count_));
            continue;
        }
        // A plausible header whose frame is not complete yet waits for more bytes.
        if (count_ < length)
            return;
        if (Crc8(rx_.data(), static_cast<std::size_t>(length - 1)) != rx_[static_cast<std::size_t>(length - 1)]) {
            std::memmove(rx_.data(), rx_.data() + 1, static_cast<std::size_t>(--count_));
            continue;
        }
        // found_ stays true until Reset. A reset to -1 can never match, since the source byte is
        // 0..255.
        if (length > kOffCmd && rx_[kOffCmd] == cmdSysConfig && rx_[kOffSrc] == probeAddress_)
            found_ = true;
        // Keep what follows the frame.
        count_ -= length;
        std::memmove(rx_.data(), rx_.data() + length, static_cast<std::size_t>(count_));
    }
}

TFindZRMConnector::TFindZRMConnector()
{
    OnData = [this](TConnector *, const uint8_t *bytes, int count) { OnProbeReceive(bytes, count); };
    Start();
}

TFindZRMConnector::~TFindZRMConnector()
{
    // The loop goes before the parser it feeds.
    Retire();
    OnData = nullptr;
}

void TFindZRMConnector::Execute()
{
    while (!Terminated()) {
        WaitForWork(50);
        PollSocket();
    }
}

void TFindZRMConnector::SetupPort(ITransport &t)
{
    t.SetLineSettings(TLineSettings{});  // 115200 8N1, no flow control
}

bool TFindZRMConnector::OpenLink(const QString &kind, const QString &address)
{
    SetInterface(kind);
    {
        std::lock_guard<std::mutex> lock(parserLock_);
        // The lock is needed because the connector thread may be feeding the parser at the same
        // time.
        parser_.Reset(-1);
    }
    found_ = false;
    return Open(address) && IsOpen();
}

void TFindZRMConnector::CloseLink()
{
    Close();
}

void TFindZRMConnector::Probe(int address)
{
    {
        std::lock_guard<std::mutex> lock(parserLock_);
        parser_.Reset(address);
    }
    found_ = false;
    const auto frame = ProbeFrame(static_cast<uint8_t>(address), sequence_);
    Send(frame.data(), static_cast<int>(frame.size()));
    // sequence_ wraps from 255 to 0.
    ++sequence_;
}

void TFindZRMConnector::OnProbeReceive(const uint8_t *bytes, int count)
{
    std::lock_guard<std::mutex> lock(parserLock_);
    parser_.Feed(bytes, count);
    if (parser_.Found())
        found_ = true;
}
