// The bus: request framing in any chunking with resynchronisation, the
// request record, and every fault switch as it shows on the wire.
#include "SimTestUtil.h"

#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

using namespace simtest;

namespace {

// Two status requests to different addresses with different sequences, so their replies can be
// told apart by source.
const Bytes kStatus2 = sim::BuildRequest(2, 1, proto::cmdStatus);
const Bytes kStatus3 = sim::BuildRequest(3, 2, proto::cmdStatus);

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Collects every byte a link sends back, at once or later.
struct Collector {
    // Guards bytes. The fault test holds it across Feed so that pieces sent later cannot be stored
    // before the immediate ones.
    std::mutex mu;
    std::condition_variable cv;
    Bytes bytes;

    // Called from the link's reply callback, possibly on another thread, and wakes WaitFor so it
    // can recheck the size.
    void Add(const Bytes &b)
    {
        std::lock_guard lock(mu);
        bytes.insert(bytes.end(), b.begin(), b.end());
        cv.notify_all();
    }
    // Returns true once at least size bytes are in and false on timeout; the predicate keeps a
    // spurious wake from returning early.
    bool WaitFor(std::size_t size, int ms)
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return bytes.size() >= size; });
    }
};

}  // namespace

TEST(SimBus, RequestsAreFoundInAnyChunkingAndAfterJunk)
{
    Bytes badCrc = kStatus2;
    // Changing the last byte breaks the frame's check while its length stays the same.
    badCrc.back() ^= 0x55;
    Bytes cutOff(kStatus3.begin(), kStatus3.begin() + 4);  // header of a frame that never completes
    struct Row {
        const char *name;
        std::vector<Bytes> chunks;
        std::vector<uint8_t> addresses;  // of the requests that must be found
    };
    // Each row's addresses give both the recorded requests and the sources of the replies, in
    // order. Junk, broken frames and replies on the wire are skipped, and scanning resumes at the
    // next good frame.
    const Row rows[] = {
        {"two frames in one write", {Cat({kStatus2, kStatus3})}, {2, 3}},
        {"one byte at a time", {}, {2}},
        {"junk before", {Cat({Hex("00 FF A5 A5 13 5A 00"), kStatus2})}, {2}},
        {"bad CRC, then a good frame", {Cat({badCrc, kStatus3})}, {3}},
        {"length byte out of range", {Cat({Hex("A5 02 00 FA 00"), kStatus2})}, {2}},
        {"length byte below 2", {Cat({Hex("A5 02 00 01"), kStatus2})}, {2}},
        {"frame cut off by the next", {cutOff, kStatus2}, {2}},
        {"a reply on the wire is not a request", {Cat({sim::BuildReply(2, 0, 1, {}), kStatus3})}, {3}},
        {"split across writes", {Bytes(kStatus2.begin(), kStatus2.begin() + 3),
                                 Bytes(kStatus2.begin() + 3, kStatus2.end())}, {2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sim::SimBus bus;
        bus.AddModule(2);
        bus.AddModule(3);
        sim::SimInProcessLink link(bus);
        Bytes replies;
        auto chunks = row.chunks;
        // The byte-at-a-time row has no chunks of its own; they are built here from kStatus2, one
        // chunk per byte.
        if (chunks.empty())
            for (uint8_t b : kStatus2)
                chunks.push_back({b});
        for (const Bytes &c : chunks) {
            // No module has a delay fault, so every reply is returned by Feed itself.
            const Bytes r = link.Feed(c);
            replies.insert(replies.end(), r.begin(), r.end());
        }
        const auto requests = bus.Requests();
        ASSERT_EQ(requests.size(), row.addresses.size());
        const auto frames = Replies(replies);
        // One reply per found request shows that no request was lost or answered twice.
        ASSERT_EQ(frames.size(), row.addresses.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].address, row.addresses[i]);
            EXPECT_EQ(frames[i].src, row.addresses[i]);
        }
    }
}

TEST(SimBus, RecordsEveryValidRequest)
{
    // The manual clock starts at 1000 ms and moves only on Advance, so the recorded times are
    // exact.
    sim::ManualClock clock(1000);
    sim::SimBus bus(clock.AsClock());
    bus.AddModule(1);
    sim::SimInProcessLink link(bus);
    // The data bytes must be recorded verbatim with the request.
    link.Feed(sim::BuildRequest(1, 9, proto::cmdStatus, Hex("01 00 E8 03 D0 07")));
    clock.Advance(250);
    link.Feed(sim::BuildRequest(4, 10, proto::cmdSysConfig));  // nobody there: recorded, unanswered
    link.Feed(Hex("A5 01 00 02 00 01 00"));                      // bad CRC: not recorded

    const auto r = bus.Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].timeMs, 1000);
    EXPECT_EQ(r[0].address, 1);
    EXPECT_EQ(r[0].command, proto::cmdStatus);
    EXPECT_EQ(r[0].sequence, 9);
    EXPECT_EQ(r[0].data, Hex("01 00 E8 03 D0 07"));
    EXPECT_EQ(r[1].timeMs, 1250);
    EXPECT_EQ(r[1].address, 4);
    // RequestsTo filters the record by address.
    EXPECT_EQ(bus.RequestsTo(4).size(), 1u);
    bus.ClearRequests();
    // ClearRequests resets the count as well as the record.
    EXPECT_EQ(bus.RequestCount(), 0u);
}

// A demo bus runs for days: the record keeps the newest requests in a ring of
// fixed size, while the count goes on.
TEST(SimBus, RequestRecordIsARingOfTheNewest)
{
    struct Row {
        const char *name;
        std::size_t capacity, sent;
    } rows[] = {
        {"not yet full", 4, 3},
        {"exactly full", 4, 4},
        {"wrapped once", 4, 6},
        {"wrapped many times", 4, 41},
        {"one slot", 1, 5},
        {"the default, a long run", sim::SimBus::kDefaultRequestCapacity, sim::SimBus::kDefaultRequestCapacity + 7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        sim::ManualClock clock;
        // The second constructor argument bounds how many requests the record keeps.
        sim::SimBus bus(clock.AsClock(), r.capacity);
        EXPECT_EQ(bus.RequestCapacity(), r.capacity);
        for (std::size_t i = 0; i < r.sent; ++i) {
            clock.Advance(1);
            // Addresses alternate between 3 and 4, so RequestsTo(3) picks out only part of a
            // wrapped record. No module is added, yet Dispatch still records every request.
            const uint8_t address = i % 2 ? 3 : 4;
            // Dispatch takes one parsed frame directly, with no link involved; Push returns the
            // frames found in the bytes, and at(0) is the only one.
            bus.Dispatch(sim::FrameParser(proto::kRequestStart)
                             .Push(sim::BuildRequest(address, static_cast<uint8_t>(i), proto::cmdStatus,
                                                     Bytes(i % 3, static_cast<uint8_t>(i))))
                             .at(0));
        }
        // The count keeps growing past capacity; only the record wraps.
        EXPECT_EQ(bus.RequestCount(), r.sent);
        // With every request already in, a zero timeout must succeed even when sent exceeds
        // capacity, so the wait is measured against the count and not against the record's size.
        EXPECT_TRUE(bus.WaitForRequests(r.sent, 0));
        const auto kept = bus.Requests();
        ASSERT_EQ(kept.size(), std::min(r.capacity, r.sent));
        for (std::size_t k = 0; k < kept.size(); ++k) {
            // Example: capacity 4 and 6 sent keeps i = 2, 3, 4, 5 with timeMs 3 to 6, because the
            // clock advances before each send.
            const std::size_t i = r.sent - kept.size() + k;  // oldest kept first
            ASSERT_EQ(kept[k].timeMs, static_cast<int64_t>(i + 1));
            ASSERT_EQ(kept[k].sequence, static_cast<uint8_t>(i));
            ASSERT_EQ(kept[k].data, Bytes(i % 3, static_cast<uint8_t>(i)));
        }
        for (const auto &q : bus.RequestsTo(3))
            EXPECT_EQ(q.address, 3);
        bus.ClearRequests();
        EXPECT_EQ(bus.RequestCount(), 0u);
        EXPECT_TRUE(bus.Requests().empty());
    }
}

// With wire time each reply leaves once its bytes have crossed the line, and
// replies on one link queue behind each other as on a shared line.
TEST(SimBus, WireTimeHoldsRepliesForTheirBytesOnTheLine)
{
    using namespace std::chrono;
    using TimePoint = sim::SimStream::TimePoint;
    // The wire time depends on the status reply's real length, measured here from a built reply.
    const std::size_t statusReply = sim::BuildReply(2, 0, proto::cmdStatus, sim::StatusBlock{}.ToBytes()).size();
    // 10 bits a byte.
    auto wire = [](int baud, std::size_t bytes) { return nanoseconds(int64_t(bytes) * 10 * 1'000'000'000 / baud); };

    struct Row {
        const char *name;
        int baud;
        int lateMs;  // module 3's reply delay
    } rows[] = {{"off", 0, 0}, {"9600 baud", 9600, 0}, {"115200 baud", 115200, 0}, {"late reply", 9600, 100}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        sim::SimBus bus;
        bus.SetWireBaud(r.baud);
        bus.AddModule(2);
        // Only module 3 is late, so the first reply on the line is never held by a delay.
        sim::Faults late;
        late.replyDelayMs = r.lateMs;
        bus.AddModule(3)->SetFaults(late);
        // Two streams on one bus show that each link has a separate line.
        sim::SimStream line(bus), other(bus);
        // The stream is driven by the time points it is given, so any fixed start works.
        const TimePoint t0{seconds(1000)};
        // With wire time off, a reply takes no time on the line.
        const auto one = r.baud ? wire(r.baud, statusReply) : nanoseconds(0);

        // Two requests at once on one link: the second reply follows the first
        // on the wire (or its own delay, whichever ends later).
        line.Receive(Cat({kStatus2, kStatus3}).data(), kStatus2.size() + kStatus3.size(), t0);
        const TimePoint first = t0 + one;
        // The second reply starts after the first has left or after its own delay, whichever is
        // later, and then needs its own bytes on the line. With 100 ms late at 9600 baud it is due
        // at t0 + 100 ms + one.
        const TimePoint second = std::max(first, t0 + milliseconds(r.lateMs)) + one;
        if (r.baud) {
            // One nanosecond early, nothing is due yet.
            EXPECT_TRUE(line.TakeDue(first - nanoseconds(1)).empty());
        }
        EXPECT_EQ(line.NextDue(), std::optional<TimePoint>(first));
        // The two times are equal only with baud 0 and no delay; then both replies come out of one
        // TakeDue.
        if (first == second) {
            EXPECT_EQ(line.TakeDue(first).size(), 2 * statusReply);
        } else {
            EXPECT_EQ(line.TakeDue(first).size(), statusReply);
            EXPECT_EQ(line.NextDue(), std::optional<TimePoint>(second));
            EXPECT_EQ(line.TakeDue(second).size(), statusReply);
        }
        // Once both replies have been taken, nothing more is due on the line.
        EXPECT_FALSE(line.NextDue().has_value());

        // Another link has a line of its own.
        other.Receive(kStatus2.data(), kStatus2.size(), t0);
        EXPECT_EQ(other.NextDue(), std::optional<TimePoint>(t0 + one));

        // A request after the line has gone quiet waits for its own bytes only.
        const TimePoint t1 = second + seconds(1);
        line.Receive(kStatus2.data(), kStatus2.size(), t1);
        EXPECT_EQ(line.NextDue(), std::optional<TimePoint>(t1 + one));
    }
    // 25 bytes at 115200 baud: about 2.2 ms, the rate a real station polls at.
    EXPECT_EQ(duration_cast<microseconds>(wire(115200, 25)).count(), 2170);
}

TEST(SimBus, WaitForRequestsWakesWhenTheyArrive)
{
    sim::SimBus bus;
    sim::SimInProcessLink link(bus);
    // With nothing sent, the wait must time out and return false.
    EXPECT_FALSE(bus.WaitForRequests(1, 20));
    std::thread sender([&] {
        for (uint8_t i = 0; i < 3; ++i)
            link.Feed(sim::BuildRequest(1, i, proto::cmdStatus));
    });
    // The main thread waits while the sender thread feeds, so the wait has to notice requests that
    // arrive during it.
    EXPECT_TRUE(bus.WaitForRequests(3, 5000));
    sender.join();
}

TEST(SimBus, FaultSwitchesShapeTheReply)
{
    const Bytes plain = sim::BuildReply(2, 1, proto::cmdSysConfig, sim::SysConfig{}.ToBytes());
    Bytes badCrc = plain;
    // Inverting the last byte spoils the check. fromNine is the same reply as it would come from
    // address 9.
    badCrc.back() = static_cast<uint8_t>(~badCrc.back());
    const Bytes fromNine = sim::BuildReply(9, 1, proto::cmdSysConfig, sim::SysConfig{}.ToBytes());
    const Bytes junk = Hex("00 5A 00 FF");

    struct Row {
        const char *name;
        sim::Faults faults;
        Bytes expected;          // everything that comes back
        std::size_t immediate;   // bytes Feed itself returns; the rest comes later
        int minDelayMs;          // before the last byte
    };
    // Builds a Faults value with one setting changed and the rest left at their defaults.
    auto f = [](auto set) {
        sim::Faults x;
        set(x);
        return x;
    };
    // In the split row, Feed returns the first third at once and two more parts follow 15 ms
    // apart, so the last byte comes no sooner than 2 x 15 = 30 ms.
    const Row rows[] = {
        {"none", {}, plain, plain.size(), 0},
        {"silent", f([](sim::Faults &x) { x.silent = true; }), {}, 0, 0},
        {"bad CRC", f([](sim::Faults &x) { x.badCrc = true; }), badCrc, plain.size(), 0},
        {"junk before", f([&](sim::Faults &x) { x.junkBefore = junk; }), Cat({junk, plain}), junk.size() + plain.size(), 0},
        {"from another address", f([](sim::Faults &x) { x.replyFromAddress = 9; }), fromNine, plain.size(), 0},
        {"late", f([](sim::Faults &x) { x.replyDelayMs = 120; }), plain, 0, 120},
        {"split in three", f([](sim::Faults &x) { x.splitParts = 3; x.splitGapMs = 15; }), plain, plain.size() / 3, 30},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sim::SimBus bus;
        bus.AddModule(2)->SetFaults(row.faults);
        sim::SimInProcessLink link(bus);
        Collector got;
        // Pieces that come later arrive through this callback, possibly on another thread, so they
        // go into the locked Collector.
        link.SetReplyCallback([&](const Bytes &b) { got.Add(b); });
        const auto t0 = std::chrono::steady_clock::now();
        Bytes now;
        {
            // Held so that pieces sent later queue up behind the immediate ones.
            std::lock_guard hold(got.mu);
            now = link.Feed(sim::BuildRequest(2, 1, proto::cmdSysConfig));
            // Assigning rather than appending is correct because the held lock kept the callback
            // from adding anything before this.
            got.bytes = now;
        }
        EXPECT_EQ(now.size(), row.immediate);
        const bool complete = got.WaitFor(row.expected.size(), 10000);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0).count();
        if (row.expected.empty()) {
            // For the silent row, 150 ms more with no byte shows that nothing arrives late either.
            EXPECT_FALSE(got.WaitFor(1, 150));  // nothing, not even late
        } else {
            EXPECT_TRUE(complete);
            // ms runs from before Feed until the last byte was seen, so it covers the whole delay.
            EXPECT_GE(ms, row.minDelayMs);
        }
        std::lock_guard lock(got.mu);
        EXPECT_EQ(got.bytes, row.expected);
    }
}

TEST(SimBus, SilentModuleTakesNothing)
{
    sim::SimBus bus;
    auto m = bus.AddModule(2);
    sim::Faults silent;
    silent.silent = true;
    m->SetFaults(silent);
    sim::SimInProcessLink link(bus);
    // A silent module sends nothing back, yet the bus still records the request.
    EXPECT_TRUE(link.Feed(sim::BuildRequest(2, 0, proto::cmdStatus, Hex("01 00 E8 03 D0 07"))).empty());
    // The mode is still mdStopOpen, so the command's data was not applied.
    EXPECT_EQ(m->Status().DeviceMode, proto::mdStopOpen);
    EXPECT_EQ(bus.RequestCount(), 1u);
}

TEST(SimBus, ModulesAtOneAddressBothAnswer)
{
    sim::SimBus bus;
    bus.AddModule(4);
    bus.AddModule(4);
    sim::SimInProcessLink link(bus);
    // Two modules at one address give two reply frames to one request. The empty reply after
    // RemoveModule shows both were removed.
    EXPECT_EQ(Replies(link.Feed(sim::BuildRequest(4, 0, proto::cmdVersion))).size(), 2u);
    bus.RemoveModule(4);
    EXPECT_TRUE(link.Feed(sim::BuildRequest(4, 1, proto::cmdVersion)).empty());
}

// Replies late by a spread: each reply its own delay within the range,
// spread over it.
TEST(SimBus, JitterSpreadsEachReplysDelayOverItsRange)
{
    // The module is tested without a bus; TakeReplyFaults draws the delay for one reply.
    sim::SimModule module(2);
    sim::Faults f;
    f.replyDelayMs = 100;
    // Delay 100 plus jitter 200 puts each reply's delay between 100 and 300 ms.
    f.replyJitterMs = 200;
    module.SetFaults(f);
    const std::vector<Bytes> frame{sim::BuildReply(2, 1, proto::cmdStatus, {})};
    int low = 1 << 30, high = 0;
    for (int i = 0; i < 100; ++i) {
        const int delay = module.TakeReplyFaults(frame).replyDelayMs;
        EXPECT_GE(delay, 100);
        EXPECT_LE(delay, 300);
        low = std::min(low, delay);
        high = std::max(high, delay);
    }
    // Over 100 draws, at least one below 140 and one above 260 show the delays spread across the
    // range rather than sitting at one end.
    EXPECT_LT(low, 140);
    EXPECT_GT(high, 260);
}
