// k2sim-bus: serves a bus of simulated modules on loopback TCP or on a pty
// until SIGINT or SIGTERM. Prints the connection string to give the program.
#include "tools/sim/SimBus.h"
#include "tools/sim/SimPty.h"
#include "tools/sim/SimTcpServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <set>
#include <sstream>
#include <string>

namespace {

void Usage()
{
    std::cerr << "usage: k2sim-bus (--tcp PORT | --pty) [--addresses 1-4|1,3,5] [--cells N]\n"
                 "                 [--error CODE] [--baud N]\n"
                 "Serves simulated modules; prints the connection string to use.\n"
                 "--baud N: each reply leaves once its bytes would have crossed a serial\n"
                 "line at N baud (10 bits a byte), one after another on each link; 0: at once.\n";
}

// Takes only a whole decimal string inside lo..hi. Empty text, trailing characters or a value out
// of range give nothing; "12x" and "70000" for a port are both refused.
std::optional<long> Number(const std::string &text, long lo, long hi)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// "1-4", "1,3,5" or both mixed: "1-3,7".
std::optional<std::set<int>> Addresses(const std::string &text)
{
    std::set<int> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        const auto dash = part.find('-');
        // Without a dash, substr(0, npos) is the whole part and hi equals lo. "2-" leaves an empty
        // upper bound and is refused, and "1-3,7" gives {1, 2, 3, 7}.
        auto lo = Number(part.substr(0, dash), 0, 16);
        auto hi = dash == std::string::npos ? lo : Number(part.substr(dash + 1), 0, 16);
        if (!lo || !hi || *lo > *hi)
            return std::nullopt;
        for (long a = *lo; a <= *hi; ++a)
            out.insert(static_cast<int>(a));
    }
    // Empty text yields no parts and so no addresses, which is refused.
    if (out.empty())
        return std::nullopt;
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    std::optional<long> tcpPort;
    bool pty = false;
    std::set<int> addresses{1};
    long cells = 0;
    long error = 0;
    long baud = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but has none, or whose value fails Number, matches no
        // branch and ends in Usage. The ++i inside a failed condition does not matter, because
        // that path exits anyway.
        const bool hasValue = i + 1 < argc;
        std::optional<long> n;
        if (arg == "--tcp" && hasValue && (n = Number(argv[++i], 0, 65535))) {
            tcpPort = n;
        } else if (arg == "--pty") {
            pty = true;
        } else if (arg == "--addresses" && hasValue) {
            auto a = Addresses(argv[++i]);
            if (!a) {
                std::cerr << "k2sim-bus: addresses must lie in 0..16: " << argv[i] << "\n";
                return 2;
            }
            addresses = *a;
        } else if (arg == "--cells" && hasValue && (n = Number(argv[++i], 0, 255))) {
            cells = *n;
        } else if (arg == "--error" && hasValue && (n = Number(argv[++i], 0, 255))) {
            error = *n;
        } else if (arg == "--baud" && hasValue && (n = Number(argv[++i], 0, 100'000'000))) {
            baud = *n;
        } else {
            Usage();
            return 2;
        }
    }
    // Exactly one of --tcp and --pty must be given; giving both or neither is a usage error.
    if (tcpPort.has_value() == pty) {
        Usage();
        return 2;
    }

    // Signals are taken by sigwait below; block them before any thread starts
    // so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Nobody reads the request record of a served bus; a small ring keeps a
    // demo running for weeks at a fixed size.
    sim::SimBus bus(sim::RealClock(), 1024);
    bus.SetWireBaud(static_cast<int>(baud));
    for (int a : addresses) {
        auto m = bus.AddModule(static_cast<uint8_t>(a));
        m->SetCellCount(static_cast<int>(cells));
        // clearedByStop is false, so the given error stays reported through every stop.
        if (error != 0)
            m->SetError(static_cast<uint8_t>(error), false);
    }

    sim::SimTcpServer tcp(bus);
    // Both are built but only one is started. At the end, Stop and Close return at once on the one
    // that never ran.
    sim::SimPty port(bus);
    std::string connection;
    if (tcpPort) {
        if (!tcp.Start(static_cast<uint16_t>(*tcpPort))) {
            std::cerr << "k2sim-bus: " << tcp.Error() << "\n";
            return 1;
        }
        connection = tcp.ConnectionString();
    } else {
        if (!port.Open()) {
            std::cerr << "k2sim-bus: " << port.Error() << "\n";
            return 1;
        }
        connection = port.ConnectionString();
    }
    // endl flushes, so a script reading the output gets the connection string before the process
    // waits.
    std::cout << connection << std::endl;

    int sig = 0;
    // Because both signals are blocked in every thread, neither one kills the process. sigwait
    // takes the first to arrive, and then both servers are shut down in order.
    sigwait(&stopSignals, &sig);
    tcp.Stop();
    port.Close();
    return 0;
}
