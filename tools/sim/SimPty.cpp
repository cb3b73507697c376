/*
 * Serves the simulated bus through a pseudo-terminal master. Open makes the pair, puts both ends
 * in raw mode, keeps its own handle on the slave and starts one thread running Run. Run hands the
 * master to an io::Endpoint over the bus and polls it together with a wake descriptor. Close sets
 * the stop flag, signals that descriptor and joins the thread before it closes any descriptor,
 * because Run uses master_ until it returns.
 */
#include "tools/sim/SimPty.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

SimPty::SimPty(SimBus &bus) : bus_(bus) {}

SimPty::~SimPty()
{
    Close();
}

bool SimPty::Open()
{
    // A pty that is already serving is kept; no second pair is made.
    if (thread_.joinable())
        return true;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error_ = io::ErrnoText("posix_openpt");
        return false;
    }
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        error_ = io::ErrnoText("pty set-up");
        close(master_);
        master_ = -1;
        return false;
    }
    slavePath_ = name;
    // Raw both ways: no echo, no line editing, no translation of CR/LF.
    termios t{};
    if (tcgetattr(master_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
    }
    // A failed open here is tolerated: heldSlave_ stays negative and Close skips it.
    heldSlave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (heldSlave_ >= 0 && tcgetattr(heldSlave_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(heldSlave_, TCSANOW, &t);
    }
    // Non-blocking, so a read or write by the endpoint returns at once instead of stalling the
    // serving thread.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SimPty::Close()
{
    if (thread_.joinable()) {
        // The flag is set before the signal, so Run sees it as soon as poll wakes.
        stop_ = true;
        wake_.Signal();
        thread_.join();
    }
    if (master_ >= 0)
        close(master_);
    if (heldSlave_ >= 0)
        close(heldSlave_);
    master_ = heldSlave_ = -1;
}

void SimPty::Run()
{
    io::Endpoint end(master_, false, bus_);
    bool readable = true;
    while (!stop_) {
        pollfd fds[2] = {{wake_.Fd(), POLLIN, 0},
                         {readable ? master_ : -1,
                          static_cast<short>(POLLIN | (end.WantsWrite() ? POLLOUT : 0)), 0}};
        // Once the master is given up, its descriptor is -1, which poll ignores, and the wait has
        // no timeout. Only Close's signal can then end the loop.
        const int timeout = readable ? io::PollTimeoutMs(end.NextDue()) : -1;
        // An interrupted poll just runs the loop again; any other poll failure ends the thread.
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            wake_.Drain();
        if (stop_)
            break;
        // A master that fails is left alone until Close, rather than spin on it.
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !end.ReadAvailable())
            readable = false;
        if (readable && !end.Flush())
            readable = false;
    }
}

}  // namespace sim
