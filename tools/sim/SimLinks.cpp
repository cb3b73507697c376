/*
 * A test-steered transport over the in-process link. SimLinkControl's mutex and condition variable
 * let a test hold writers and check whether one is actually waiting. SimTransport feeds writes to
 * the bus and gathers both immediate and later replies into a buffer marked by an eventfd. It
 * reads a change in the control's hang-up count as a closed peer. Close joins the link thread
 * before clearing the buffer.
 */
#include "tools/sim/SimLinks.h"

#include "platform/Pump.h"

namespace sim {

// ---- SimLinkControl ----

void SimLinkControl::StallWrites()
{
    std::lock_guard lock(mu_);
    stall_ = true;
}

void SimLinkControl::ReleaseWrites()
{
    {
        std::lock_guard lock(mu_);
        stall_ = false;
    }
    cv_.notify_all();
}

bool SimLinkControl::WriteStalled() const
{
    std::lock_guard lock(mu_);
    // This reports a writer really waiting, not just the switch being set; blocked_ counts the
    // waiters.
    return blocked_ > 0;
}

void SimLinkControl::WaitWhileStalled()
{
    std::unique_lock lock(mu_);
    ++blocked_;
    cv_.wait(lock, [this] { return !stall_; });
    --blocked_;
}

// ---- SimTransport ----

SimTransport::SimTransport(SimBus &bus, std::shared_ptr<SimLinkControl> control)
    : bus_(bus), control_(std::move(control))
{
}

SimTransport::~SimTransport()
{
    Close();
}

bool SimTransport::Open(const QString &)
{
    Close();
    ++control_->opens;
    if (const int delay = control_->openDelayMs; delay > 0)
        PumpUntil([] { return false; }, delay);
    if (control_->refuseOpen)
        return false;
    auto link = std::make_unique<SimInProcessLink>(bus_);
    link->SetReplyCallback([this](const Bytes &b) {
        std::lock_guard order(orderMu_);
        Arrived(b);
    });
    link_ = std::move(link);
    // Saving the count here means only hang-ups after this Open close this link, while links
    // opened later start fresh.
    hangUpsAtOpen_ = control_->hangUps;
    open_ = true;
    ++control_->live;
    return true;
}

bool SimTransport::IsOpen() const
{
    return open_ && control_->hangUps == hangUpsAtOpen_;
}

int SimTransport::Write(const uint8_t *bytes, int count)
{
    // The stall wait comes before the open check and before orderMu_, so a blocked writer holds no
    // lock the link thread needs to deliver replies.
    control_->WaitWhileStalled();
    if (!IsOpen() || !link_)
        return -1;
    std::lock_guard order(orderMu_);
    const Bytes now = link_->Feed(bytes, static_cast<std::size_t>(count));
    if (!now.empty())
        Arrived(now);
    return count;
}

void SimTransport::Arrived(const Bytes &bytes)
{
    {
        std::lock_guard lock(mu_);
        replies_.insert(replies_.end(), bytes.begin(), bytes.end());
    }
    ready_.Signal();
}

int SimTransport::Read(uint8_t *buf, int size)
{
    if (!IsOpen()) {
        open_ = false;
        return -1;  // hung up: read as a peer's close
    }
    std::lock_guard lock(mu_);
    const int n = std::min<int>(size, static_cast<int>(replies_.size()));
    std::copy_n(replies_.begin(), n, buf);
    replies_.erase(replies_.begin(), replies_.begin() + n);
    // Draining only when empty keeps the fd readable after a partial read, so the rest is read
    // next time.
    if (replies_.empty())
        ready_.Drain();
    return n;
}

void SimTransport::Close()
{
    open_ = false;
    if (link_)
        --control_->live;
    link_.reset();  // joins its thread: no reply arrives after this
    std::lock_guard lock(mu_);
    replies_.clear();
}

std::shared_ptr<SimLinkControl> RegisterSimLinkKind(const QString &kind, SimBus &bus)
{
    auto control = std::make_shared<SimLinkControl>();
    RegisterLinkKind(kind, [&bus, control] { return std::make_unique<SimTransport>(bus, control); });
    return control;
}

}  // namespace sim
