// The faults of a real line, armed once and used up by it: a request lost on
// the way, one damaged reply byte, a burst of noise before a reply. Each is
// driven through the in-process transport and through the TCP server, and
// what comes back is compared byte for byte with a clean twin bus that got
// only the requests the device took.
#include "SimTestUtil.h"

#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace simtest;

namespace {

constexpr int kWaitMs = 15000;   // a bound for loaded sanitizer runs; normally milliseconds
constexpr int kSilenceMs = 150;  // long enough for a reply that would come

const Bytes kNoise = Hex("5A 00 01 F0");
constexpr int kDamageByte = proto::kOffLen;
constexpr uint8_t kDamageMask = 0x80;

// One end of a link to the bus, as the program holds it.
class Line {
public:
    virtual ~Line() = default;
    virtual bool Ready() const = 0;
    virtual void Send(const Bytes &bytes) = 0;
    // What arrives until want bytes came or the time is up.
    virtual Bytes Receive(std::size_t want, int timeoutMs) = 0;
};

class TransportLine final : public Line {
public:
    explicit TransportLine(sim::SimBus &bus)
        : transport_(bus, std::make_shared<sim::SimLinkControl>()), open_(transport_.Open("SIM:line"))
    {
    }
    bool Ready() const override { return open_; }
    void Send(const Bytes &bytes) override
    {
        transport_.Write(bytes.data(), static_cast<int>(bytes.size()));
    }
    Bytes Receive(std::size_t want, int timeoutMs) override
    {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now()).count();
            pollfd p{transport_.ReadableFd(), POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            uint8_t buf[512];
            const int n = transport_.Read(buf, sizeof buf);
            if (n < 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    sim::SimTransport transport_;
    bool open_;
};

class TcpLine final : public Line {
public:
    explicit TcpLine(sim::SimBus &bus) : server_(bus)
    {
        if (!server_.Start(0))
            return;
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server_.Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~TcpLine() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ready() const override { return fd_ >= 0; }
    void Send(const Bytes &bytes) override { WriteAll(fd_, bytes); }
    Bytes Receive(std::size_t want, int timeoutMs) override { return ReadFor(fd_, want, timeoutMs); }

private:
    sim::SimTcpServer server_;
    int fd_ = -1;
};

Bytes SetMode(uint8_t address, uint8_t seq, uint8_t mode)
{
    Bytes data = Hex("00 00 F4 01 A0 05");  // 5.00 A, 14.40 V
    data[0] = mode;
    return sim::BuildRequest(address, seq, proto::cmdStatus, data);
}

}  // namespace

TEST(SimLineFaults, EachFaultActsOnceOnEveryLink)
{
    enum class Expect {
        Clean,    // what a clean device answers (nothing, for a request it has no answer to)
        Lost,     // nothing: the device never took it
        Damaged,  // the clean reply with the one byte changed
        Noisy,    // the noise, then the clean reply
    };
    struct Step {
        Bytes request;
        Expect expect;
        int modeAfter;  // module 2's mode once the step is done
    };
    struct Row {
        const char *name;
        std::function<void(sim::SimModule &)> arm;
        std::vector<Step> steps;
    };
    const Bytes read2 = sim::BuildRequest(2, 7, proto::cmdStatus);
    const Bytes read3 = sim::BuildRequest(3, 8, proto::cmdStatus);
    const Bytes charge2 = SetMode(2, 9, proto::mdCharge);
    const Bytes stop2 = SetMode(2, 10, proto::mdStopOpen);
    const Bytes version2 = sim::BuildRequest(2, 11, proto::cmdVersion);
    const Bytes unknown2 = sim::BuildRequest(2, 12, 9);  // the device has no answer to it
    const Bytes cells2 = sim::BuildRequest(2, 13, proto::cmdCellData);  // two reply frames
    const Row rows[] = {
        {"a lost stop leaves the module charging",
         [](sim::SimModule &m) { m.LoseRequests(1, sim::RequestFilter::StopMode); },
         {{charge2, Expect::Clean, proto::mdCharge},
          {read2, Expect::Clean, proto::mdCharge},
          {stop2, Expect::Lost, proto::mdCharge},
          {read2, Expect::Clean, proto::mdCharge},
          {stop2, Expect::Clean, proto::mdStopOpen},
          {charge2, Expect::Clean, proto::mdCharge},
          {stop2, Expect::Clean, proto::mdStopOpen}}},
        {"a lost set-mode passes reads by",
         [](sim::SimModule &m) { m.LoseRequests(1, sim::RequestFilter::SetMode); },
         {{read2, Expect::Clean, proto::mdStopOpen},
          {charge2, Expect::Lost, proto::mdStopOpen},
          {read2, Expect::Clean, proto::mdStopOpen},
          {charge2, Expect::Clean, proto::mdCharge}}},
        {"lost status reads pass set modes and cell sets by",
         [](sim::SimModule &m) { m.LoseRequests(2, sim::RequestFilter::StatusRead); },
         {{read2, Expect::Lost, proto::mdStopOpen},
          {cells2, Expect::Clean, proto::mdStopOpen},
          {charge2, Expect::Clean, proto::mdCharge},
          {read2, Expect::Lost, proto::mdCharge},
          {read2, Expect::Clean, proto::mdCharge},
          {stop2, Expect::Clean, proto::mdStopOpen}}},
        {"any two requests lost, to this module only",
         [](sim::SimModule &m) { m.LoseRequests(2); },
         {{read3, Expect::Clean, proto::mdStopOpen},
          {version2, Expect::Lost, proto::mdStopOpen},
          {charge2, Expect::Lost, proto::mdStopOpen},
          {read2, Expect::Clean, proto::mdStopOpen}}},
        {"one damaged length byte, in this module's next reply frame",
         [](sim::SimModule &m) { m.DamageNextReply(kDamageByte, kDamageMask); },
         {{read3, Expect::Clean, proto::mdStopOpen},
          {unknown2, Expect::Clean, proto::mdStopOpen},
          {cells2, Expect::Damaged, proto::mdStopOpen},
          {read2, Expect::Clean, proto::mdStopOpen},
          {cells2, Expect::Clean, proto::mdStopOpen}}},
        {"noise once, before this module's next reply",
         [](sim::SimModule &m) { m.NoiseBeforeNextReply(kNoise); },
         {{read3, Expect::Clean, proto::mdStopOpen},
          {unknown2, Expect::Clean, proto::mdStopOpen},
          {cells2, Expect::Noisy, proto::mdStopOpen},
          {version2, Expect::Clean, proto::mdStopOpen},
          {cells2, Expect::Clean, proto::mdStopOpen}}},
    };
    const std::pair<const char *, std::function<std::unique_ptr<Line>(sim::SimBus &)>> links[] = {
        {"in-process", [](sim::SimBus &b) { return std::make_unique<TransportLine>(b); }},
        {"TCP", [](sim::SimBus &b) { return std::make_unique<TcpLine>(b); }},
    };
    for (const auto &[linkName, makeLine] : links) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(linkName) + ": " + row.name);
            // The clock stands still, so the twin's replies are the device's to the byte.
            sim::ManualClock clock(5000);
            sim::SimBus bus(clock.AsClock()), twin(clock.AsClock());
            for (sim::SimBus *b : {&bus, &twin}) {
                const auto m = b->AddModule(2);
                m->SetStopDelayMs(0);
                m->SetCellCount(30);
                b->AddModule(3);
            }
            const auto module = bus.Module(2);
            auto line = makeLine(bus);
            ASSERT_TRUE(line->Ready());
            row.arm(*module);  // while the link's thread runs

            for (std::size_t i = 0; i < row.steps.size(); ++i) {
                const Step &step = row.steps[i];
                SCOPED_TRACE("step " + std::to_string(i));
                Bytes expected;
                if (step.expect != Expect::Lost)
                    for (const auto &e : twin.Dispatch(sim::FrameParser(proto::kRequestStart).Push(step.request).at(0)))
                        expected.insert(expected.end(), e.bytes.begin(), e.bytes.end());
                if (step.expect == Expect::Damaged) {
                    ASSERT_GT(expected.size(), std::size_t(kDamageByte));
                    expected[kDamageByte] ^= kDamageMask;
                }
                if (step.expect == Expect::Noisy)
                    expected.insert(expected.begin(), kNoise.begin(), kNoise.end());

                line->Send(step.request);
                const Bytes got = line->Receive(expected.empty() ? 1 : expected.size(),
                                                expected.empty() ? kSilenceMs : kWaitMs);
                EXPECT_EQ(got, expected);
                ASSERT_EQ(bus.RequestCount(), i + 1);
                EXPECT_EQ(bus.Requests().back().lost, step.expect == Expect::Lost);
                EXPECT_EQ(module->Status().DeviceMode, step.modeAfter);
            }
            EXPECT_TRUE(line->Receive(1, kSilenceMs).empty());  // nothing came twice
            const sim::Faults left = module->GetFaults();
            EXPECT_EQ(left.loseRequests, 0);
            EXPECT_EQ(left.damageByte, -1);
            EXPECT_TRUE(left.noiseOnce.empty());
        }
    }
}
