#pragma once
// The simulated bus behind a pseudo-terminal pair.
#include "tools/sim/SimBus.h"
#include "tools/sim/SimIo.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace sim {

// A pseudo-terminal pair: the program opens the slave (/dev/pts/N) as its
// serial port; the simulator serves the master side.
class SimPty {
public:
    explicit SimPty(SimBus &bus);
    ~SimPty();
    SimPty(const SimPty &) = delete;
    SimPty &operator=(const SimPty &) = delete;

    bool Open();
    // Stops serving and closes the master: the port vanishes under its user.
    void Close();
    bool IsOpen() const { return thread_.joinable(); }
    std::string SlavePath() const { return slavePath_; }
    std::string ConnectionString() const { return "COM:" + slavePath_; }
    std::string Error() const { return error_; }

private:
    void Run();

    SimBus &bus_;
    int master_ = -1;
    int heldSlave_ = -1;  // keeps the master from hanging up while no one has the port open
    std::string slavePath_;
    std::string error_;
    io::WakeFd wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
