// The simulator over real file descriptors: loopback TCP (several clients,
// late replies, clean stop) and a pty pair opened raw like a serial port
// (address change, a vanished port), plus the k2sim-bus program itself.
#include "SimTestUtil.h"

#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>

using namespace simtest;

namespace {

// Also the default timeout of Exchange below. A read that has all the bytes it asked for returns
// long before this bound.
constexpr int kWaitMs = 15000;  // a bound for loaded sanitizer runs; normally milliseconds

// Owns one descriptor and closes it when it goes out of scope, so an early ASSERT return does not
// leak it. Copying is deleted so no two owners close the same descriptor. The value -1 means no
// descriptor, and nothing is closed.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int ConnectTcp(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the pty slave the way a program opens a serial port. O_NOCTTY keeps it from becoming the
// test's controlling terminal. cfmakeraw turns off the line discipline (echo, canonical lines,
// XON/XOFF flow control, CR/LF translation, signal characters). Without it, bytes such as 0x11,
// 0x13, 0x0D, 0x0A and 0x03 would be eaten or changed on their way to the bus.
int OpenRawSerial(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Writes one request, reads until replyBytes have come or the time is up, and splits what came
// into frames. With replyBytes 1 and a short timeout, an empty result shows that no reply was
// sent.
std::vector<sim::Frame> Exchange(int fd, const Bytes &request, std::size_t replyBytes,
                                 int timeoutMs = kWaitMs)
{
    WriteAll(fd, request);
    return Replies(ReadFor(fd, replyBytes, timeoutMs));
}

constexpr int kSilenceMs = 150;  // long enough for a reply that would come

// Whole reply lengths, so a read can stop as soon as one reply is in. 25 is the length of the
// status reply shown byte for byte in the module test, and 29 that of the user configuration reply
// there.
constexpr std::size_t kStatusReply = 25;
constexpr std::size_t kUserConfigReply = 29;

}  // namespace

// Two clients share one bus. Client a's request is cut in two around b's whole exchange, so the
// server must keep a separate partial frame per client. Each reply must reach only the client that
// asked, with its own source and sequence number.
TEST(SimTcp, ServesSeveralClientsEachWithItsOwnReplies)
{
    sim::SimBus bus;
    bus.AddModule(1);
    bus.AddModule(2);
    sim::SimTcpServer server(bus);
    ASSERT_TRUE(server.Start(0)) << server.Error();
    ASSERT_NE(server.Port(), 0);
    EXPECT_EQ(server.ConnectionString(), "LAN:127.0.0.1:" + std::to_string(server.Port()));

    Fd a(ConnectTcp(server.Port())), b(ConnectTcp(server.Port()));
    ASSERT_GE(a.get(), 0);
    ASSERT_GE(b.get(), 0);
    // Client a sends its request in two pieces; b sends a whole one between them.
    const Bytes req = sim::BuildRequest(1, 5, proto::cmdStatus);
    // Two bytes are not a whole frame, so nothing may be answered yet.
    WriteAll(a.get(), Bytes(req.begin(), req.begin() + 2));
    const auto rb = Exchange(b.get(), sim::BuildRequest(2, 6, proto::cmdStatus), kStatusReply);
    WriteAll(a.get(), Bytes(req.begin() + 2, req.end()));
    const auto ra = Replies(ReadFor(a.get(), kStatusReply, kWaitMs));
    ASSERT_EQ(ra.size(), 1u);
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_EQ(ra[0].src, 1);
    EXPECT_EQ(ra[0].seq, 5);
    EXPECT_EQ(rb[0].src, 2);
    EXPECT_EQ(rb[0].seq, 6);
    EXPECT_EQ(server.ClientCount(), 2);

    // Nothing extra is waiting for either client.
    EXPECT_TRUE(ReadFor(a.get(), 1, kSilenceMs).empty());
    EXPECT_TRUE(ReadFor(b.get(), 1, kSilenceMs).empty());
}

// The module delays its reply by 80 ms and sends it in 4 parts with 10 ms between them. That is 3
// gaps, so the reply cannot be complete before 80 + 3 × 10 = 110 ms. Reading for the full 25 bytes
// must still give one frame.
TEST(SimTcp, LateAndSplitRepliesArriveWhole)
{
    sim::SimBus bus;
    sim::Faults faults;
    faults.replyDelayMs = 80;
    faults.splitParts = 4;
    faults.splitGapMs = 10;
    bus.AddModule(3)->SetFaults(faults);
    sim::SimTcpServer server(bus);
    ASSERT_TRUE(server.Start(0)) << server.Error();
    Fd c(ConnectTcp(server.Port()));
    ASSERT_GE(c.get(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = Exchange(c.get(), sim::BuildRequest(3, 0, proto::cmdStatus), kStatusReply);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(ms, 80 + 30);
}

TEST(SimTcp, StopClosesClientsAndCanStartAgain)
{
    sim::SimBus bus;
    bus.AddModule(1);
    sim::SimTcpServer server(bus);
    ASSERT_TRUE(server.Start(0)) << server.Error();
    const uint16_t port = server.Port();
    Fd c(ConnectTcp(port));
    ASSERT_EQ(Exchange(c.get(), sim::BuildRequest(1, 0, proto::cmdStatus), kStatusReply).size(), 1u);
    // Stop must close the connected client, not only the listening socket.
    server.Stop();
    EXPECT_FALSE(server.Running());
    uint8_t byte;
    EXPECT_EQ(read(c.get(), &byte, 1), 0);  // the link is gone
    // With no listener, the connection is refused and ConnectTcp returns -1.
    EXPECT_LT(ConnectTcp(port), 0);

    // Starting again on the port it had before shows that Start takes a fixed port, not only 0.
    ASSERT_TRUE(server.Start(port)) << server.Error();
    Fd again(ConnectTcp(port));
    EXPECT_EQ(Exchange(again.get(), sim::BuildRequest(1, 1, proto::cmdStatus), kStatusReply).size(), 1u);
}

TEST(SimPty, SlaveOpenedRawCarriesEveryByteAndFollowsAnAddressChange)
{
    sim::SimBus bus;
    auto module = bus.AddModule(2);
    sim::SimPty pty(bus);
    ASSERT_TRUE(pty.Open()) << pty.Error();
    EXPECT_EQ(pty.SlavePath().rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(pty.ConnectionString(), "COM:" + pty.SlavePath());
    Fd port(OpenRawSerial(pty.SlavePath()));
    ASSERT_GE(port.get(), 0);

    // Coefficients holding XON, XOFF, CR, LF and ^C must pass untouched.
    sim::UserConfig c;
    // Flag value 2 asks for the address change without storing, so the module moves to address 7
    // at once.
    c.Flags = 0x02;
    c.Address = 7;
    c.K1Ic = 0x1311;
    c.K1U = 0x0A0D;
    c.BIc = 0x0303;
    const auto r = Exchange(port.get(), sim::BuildRequest(2, 0, proto::cmdUserConfig, c.ToBytes()),
                            kUserConfigReply);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].src, 2);
    const auto echoed = sim::UserConfig::FromBytes(r[0].data.data());
    EXPECT_EQ(echoed.Address, 7);
    EXPECT_EQ(echoed.K1Ic, 0x1311);
    EXPECT_EQ(echoed.K1U, 0x0A0D);
    EXPECT_EQ(echoed.BIc, 0x0303);
    // The bus recorded exactly the bytes that were sent, so the pty translated nothing on the way
    // in.
    EXPECT_EQ(bus.Requests().at(0).data, c.ToBytes());

    // After the move, address 2 is silent and address 7 answers.
    EXPECT_TRUE(Exchange(port.get(), sim::BuildRequest(2, 1, proto::cmdStatus), 1, kSilenceMs).empty());
    const auto moved = Exchange(port.get(), sim::BuildRequest(7, 2, proto::cmdStatus), kStatusReply);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].src, 7);
}

TEST(SimPty, ClosingTheMasterMakesThePortVanish)
{
    sim::SimBus bus;
    bus.AddModule(1);
    sim::SimPty pty(bus);
    ASSERT_TRUE(pty.Open()) << pty.Error();
    Fd port(OpenRawSerial(pty.SlavePath()));
    ASSERT_GE(port.get(), 0);
    ASSERT_EQ(Exchange(port.get(), sim::BuildRequest(1, 0, proto::cmdStatus), kStatusReply).size(), 1u);

    // After the master is closed, poll on the slave must report a hangup or an error within
    // kWaitMs. A read then returns 0 or -1, never data.
    pty.Close();
    EXPECT_FALSE(pty.IsOpen());
    pollfd p{port.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    uint8_t byte;
    EXPECT_LE(read(port.get(), &byte, 1), 0);
}

TEST(SimProgram, ServesOnTcpUntilTerminated)
{
    char self[4096];
    // readlink does not terminate the string, so one byte is kept free for the '\0' set below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The program is looked for two directories up from the test binary's own directory. The test
    // is skipped, not failed, when that file is absent.
    const auto program = std::filesystem::path(self).parent_path().parent_path() / "tools/sim/k2sim-bus";
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "k2sim-bus not built at " << program;

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The child turns the pipe's write end into its stdout. dup2 clears close-on-exec on the new
    // descriptor, so only stdout survives the exec. If exec fails, _exit(127) keeps the child from
    // running the rest of the test.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(program.c_str(), "k2sim-bus", "--tcp", "0", "--addresses", "1,3-4", "--cells", "5",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent closes its copy of the write end, so the read end reports end of file once the
    // child exits.
    close(out[1]);
    Fd reader(out[0]);
    // Whatever happens below, the program does not outlive the test.
    struct Reaper {
        pid_t pid;
        // Kills and reaps the child on any early return, so no process is left behind.
        ~Reaper()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};
    std::string line;
    // Reads one byte at a time until the first line is complete. An empty read means a timeout or
    // end of file and ends the loop, and the prefix check below then fails.
    while (line.find('\n') == std::string::npos) {
        const Bytes got = ReadFor(reader.get(), 1, kWaitMs);
        if (got.empty())
            break;
        line.append(got.begin(), got.end());
    }
    line = line.substr(0, line.find('\n'));
    ASSERT_EQ(line.rfind("LAN:127.0.0.1:", 0), 0u) << line;
    const auto port = static_cast<uint16_t>(std::stoi(line.substr(14)));

    Fd c(ConnectTcp(port));
    ASSERT_GE(c.get(), 0);
    // "1,3-4" gives modules 1, 3 and 4. Each cell reply with 5 cells is 7 + 2 + 5 × 4 = 29 bytes,
    // and data[1] holds the cell count. Address 2 was not given and stays silent.
    for (uint8_t address : {1, 3, 4}) {
        const auto r = Exchange(c.get(), sim::BuildRequest(address, 0, proto::cmdCellData), 7 + 2 + 5 * 4);
        ASSERT_EQ(r.size(), 1u) << int(address);
        EXPECT_EQ(r[0].data[1], 5);
    }
    EXPECT_TRUE(Exchange(c.get(), sim::BuildRequest(2, 0, proto::cmdStatus), 1, kSilenceMs).empty());

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child is already reaped, so the Reaper must not kill or wait on that pid again.
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
