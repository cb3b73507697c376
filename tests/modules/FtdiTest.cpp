// The FTDI bridge object on a fake library, and the real library's answers
// on a machine without bridges.
#include "modules/uFTD2XX.h"

#include "common/FakeFtdiApi.h"
#include "modules/LinkTestKit.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using linktest::Pattern;
using linktest::PumpUntil;

namespace {

TEST(Ftd2xx, PollsIntoItsBufferAndReportsTheCountOnTheMainThread)
{
    auto api = std::make_shared<FakeFtdiApi>();
    api->AddDevice("A1B2C3D4");
    TFTD2XX dev(api);
    EXPECT_FALSE(dev.Opened());
    // Before any open, FtdiWrite reports zero bytes written instead of failing in some other way.
    EXPECT_EQ(dev.FtdiWrite(reinterpret_cast<const uint8_t *>("x"), 1), 0);  // no device yet
    std::vector<uint8_t> got;
    std::vector<std::thread::id> threads;
    // PumpUntil runs the event loop on the test thread, so each OnData call must land on that
    // thread; the recorded ids are checked at the end.
    dev.OnData = [&](TFTD2XX *sender, int count) {
        threads.push_back(std::this_thread::get_id());
        // The buffer is 8 bytes larger than the count passed in, so a read may return up to that
        // many; got keeps exactly the n bytes each read returned.
        std::vector<uint8_t> buf(size_t(count) + 8);
        const int n = sender->FtdiRead(buf.data(), int(buf.size()));
        EXPECT_LE(n, count + 8);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    };
    ASSERT_TRUE(dev.OpenBySerial("A1B2C3D4"));
    EXPECT_TRUE(dev.Opened());
    EXPECT_EQ(dev.SerialNumber(), "A1B2C3D4");

    const auto data = Pattern(10000, 1);
    // The 10000 bytes may arrive over several OnData calls, but joined in order they must equal
    // the fed data.
    api->Feed("A1B2C3D4", data);
    EXPECT_TRUE(PumpUntil([&] { return got.size() >= data.size(); }));
    EXPECT_EQ(got, data);
    for (auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // Once every byte has been read, the receive queue count reads zero.
    EXPECT_EQ(dev.RxQueueCount(), 0);
}

TEST(Ftd2xx, UnpluggedBridgeIsClosedAndAReopenReleasesItsHandle)
{
    auto api = std::make_shared<FakeFtdiApi>();
    api->AddDevice("A1B2C3D4");
    TFTD2XX dev(api);
    ASSERT_TRUE(dev.OpenBySerial("A1B2C3D4"));
    // Unplugging changes only the fake; the bridge object must notice it by polling, within the
    // 1000 ms bound.
    api->Unplug("A1B2C3D4");
    EXPECT_TRUE(PumpUntil([&] { return !dev.IsOpen(); }, 1000)) << "the poll sees the bridge go";
    // The poll marks the device closed, but the fake still counts its handle as open. The next
    // OpenBySerial releases it, even though that open fails.
    EXPECT_EQ(api->OpenCount(), 1);
    EXPECT_FALSE(dev.OpenBySerial("A1B2C3D4"));  // still unplugged
    EXPECT_EQ(api->OpenCount(), 0);
}

// A bridge library whose writes can be held (a slow bridge) and which
// records the threads that ask for the modem status.
class GatedFtdiApi final : public IFtdiApi {
public:
    // Every call is forwarded to this fake. The gate only adds holding on Write and the thread log
    // on ModemStatus.
    FakeFtdiApi fake;

    void HoldWrites(bool hold)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            hold_ = hold;
        }
        // Notifying after the lock is released wakes any Write blocked in wait, so it rechecks
        // hold_ and goes on once it is false.
        cv_.notify_all();
    }
    bool WriteHeld() const
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set from when Write enters until its wait lets it go. With hold_ true, that means a
        // writer is blocked.
        return writing_;
    }
    int StatusQueriesFrom(std::thread::id id) const
    {
        std::lock_guard<std::mutex> g(lock_);
        return int(std::count(statusThreads_.begin(), statusThreads_.end(), id));
    }

    bool ListSerials(std::vector<std::string> &s) override { return fake.ListSerials(s); }
    FtdiHandle OpenBySerial(const std::string &s) override { return fake.OpenBySerial(s); }
    bool SetBaudRate(FtdiHandle h, int b) override { return fake.SetBaudRate(h, b); }
    bool SetDataCharacteristics(FtdiHandle h, int d, int s, int p) override
    {
        return fake.SetDataCharacteristics(h, d, s, p);
    }
    int Read(FtdiHandle h, uint8_t *buf, int n) override { return fake.Read(h, buf, n); }
    int Write(FtdiHandle h, const uint8_t *bytes, int n) override
    {
        std::unique_lock<std::mutex> g(lock_);
        writing_ = true;
        cv_.wait(g, [this] { return !hold_; });
        writing_ = false;
        // The lock is dropped before forwarding, so the fake's write never runs under lock_ and
        // never blocks HoldWrites or status logging.
        g.unlock();
        return fake.Write(h, bytes, n);
    }
    bool ModemStatus(FtdiHandle h, uint16_t &status) override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            // The caller's id is logged before forwarding, so the test can count queries made from
            // its own thread.
            statusThreads_.push_back(std::this_thread::get_id());
        }
        return fake.ModemStatus(h, status);
    }
    void Close(FtdiHandle h) override { fake.Close(h); }

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool hold_ = false, writing_ = false;
    std::vector<std::thread::id> statusThreads_;
};

// Panels ask whether the link is open ten times a second each: the answer
// must not cost a USB transfer nor wait behind a write in progress.
TEST(Ftd2xx, IsOpenNeitherTalksToTheBridgeNorWaitsBehindASlowWrite)
{
    auto api = std::make_shared<GatedFtdiApi>();
    api->fake.AddDevice("A1B2C3D4");
    TFTD2XX dev(api);
    ASSERT_TRUE(dev.OpenBySerial("A1B2C3D4"));
    // Opening may itself query modem status from this thread, so only queries beyond this baseline
    // count against IsOpen.
    const int queriesAfterOpen = api->StatusQueriesFrom(std::this_thread::get_id());

    api->HoldWrites(true);
    std::thread writer([&] {
        const uint8_t frame[] = {0xA5, 1, 0, 2, 0, 1, 0};
        dev.FtdiWrite(frame, sizeof frame);
    });
    // Waits until the writer is actually blocked inside Write, so the IsOpen loop runs while a
    // write is in progress.
    ASSERT_TRUE(PumpUntil([&] { return api->WriteHeld(); }, 2000));
    QElapsedTimer t;
    t.start();
    bool open = true;
    // 1000 calls must all report open and take under 100 ms in total.
    for (int i = 0; i < 1000; ++i)
        open = open && dev.IsOpen();
    const qint64 elapsed = t.elapsed();
    // Releasing before join is required; otherwise join would wait forever on the held write.
    api->HoldWrites(false);
    writer.join();

    EXPECT_TRUE(open);
    EXPECT_LT(elapsed, 100) << "IsOpen waited for the write";
    EXPECT_EQ(api->StatusQueriesFrom(std::this_thread::get_id()), queriesAfterOpen)
        << "IsOpen asked the bridge itself";
    // Once released, all 7 bytes of the frame reached the fake.
    EXPECT_EQ(api->fake.Snapshot("A1B2C3D4").fromHost.size(), 7u);
}

TEST(Ftd2xx, FailedFirstOpenStillStartsThePollAndDestructionIsImmediate)
{
    auto api = std::make_shared<FakeFtdiApi>();
    QElapsedTimer t;
    {
        TFTD2XX dev(api);
        // The failed open of an unknown serial must not stop the same object from opening a device
        // added later.
        EXPECT_FALSE(dev.OpenBySerial("MISSING"));
        EXPECT_FALSE(dev.IsOpen());
        api->AddDevice("LATE0001");
        EXPECT_TRUE(dev.OpenBySerial("LATE0001"));
        // The timer starts just before scope exit, so the elapsed time covers only the destructor.
        t.start();
    }
    EXPECT_LT(t.elapsed(), 100);
}

TEST(Ftd2xx, RealLibraryWithoutBridgesOpensNothing)
{
    auto api = LibFtdiApi();
    std::vector<std::string> serials;
    api->ListSerials(serials);  // may fail without a USB bus; must not crash
    // On the real library, an unknown serial yields handle 0, and calls on a made-up handle fail
    // without crashing.
    EXPECT_EQ(api->OpenBySerial("K2-NO-SUCH-SER"), 0u);
    uint8_t b[4];
    EXPECT_EQ(api->Read(12345, b, 4), -1);
    uint16_t status;
    EXPECT_FALSE(api->ModemStatus(12345, status));
    QStringList list;
    // Enumeration accepts a null list. With a list, it collects as many entries as ListSerials
    // returned.
    EnumFtdiDevices(&list, *api);
    EnumFtdiDevices(nullptr, *api);
    EXPECT_EQ(list.size(), int(serials.size()));
}

}  // namespace
