// The FTDI bridge object on a fake library, and the real library's answers
// on a machine without bridges.
#include "modules/uFTD2XX.h"

#include "common/FakeFtdiApi.h"
#include "modules/LinkTestKit.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using linktest::Pattern;
using linktest::PumpUntil;

namespace {

TEST(Ftd2xx, PollsIntoItsBufferAndReportsTheCountOnTheMainThread)
{
    auto api = std::make_shared<FakeFtdiApi>();
    api->AddDevice("A1B2C3D4");
    TFTD2XX dev(api);
    EXPECT_FALSE(dev.Opened());
    EXPECT_EQ(dev.FtdiWrite(reinterpret_cast<const uint8_t *>("x"), 1), 0);  // no device yet
    std::vector<uint8_t> got;
    std::vector<std::thread::id> threads;
    dev.OnData = [&](TFTD2XX *sender, int count) {
        threads.push_back(std::this_thread::get_id());
        std::vector<uint8_t> buf(size_t(count) + 8);
        const int n = sender->FtdiRead(buf.data(), int(buf.size()));
        EXPECT_LE(n, count + 8);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    };
    ASSERT_TRUE(dev.OpenBySerial("A1B2C3D4"));
    EXPECT_TRUE(dev.Opened());
    EXPECT_EQ(dev.SerialNumber(), "A1B2C3D4");

    const auto data = Pattern(10000, 1);
    api->Feed("A1B2C3D4", data);
    EXPECT_TRUE(PumpUntil([&] { return got.size() >= data.size(); }));
    EXPECT_EQ(got, data);
    for (auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(dev.RxQueueCount(), 0);
}

TEST(Ftd2xx, UnpluggedBridgeIsClosedAndAReopenReleasesItsHandle)
{
    auto api = std::make_shared<FakeFtdiApi>();
    api->AddDevice("A1B2C3D4");
    TFTD2XX dev(api);
    ASSERT_TRUE(dev.OpenBySerial("A1B2C3D4"));
    api->Unplug("A1B2C3D4");
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(api->OpenCount(), 1);
    EXPECT_FALSE(dev.OpenBySerial("A1B2C3D4"));  // still unplugged
    EXPECT_EQ(api->OpenCount(), 0);
}

TEST(Ftd2xx, FailedFirstOpenStillStartsThePollAndDestructionIsImmediate)
{
    auto api = std::make_shared<FakeFtdiApi>();
    QElapsedTimer t;
    {
        TFTD2XX dev(api);
        EXPECT_FALSE(dev.OpenBySerial("MISSING"));
        EXPECT_FALSE(dev.IsOpen());
        api->AddDevice("LATE0001");
        EXPECT_TRUE(dev.OpenBySerial("LATE0001"));
        t.start();
    }
    EXPECT_LT(t.elapsed(), 100);
}

TEST(Ftd2xx, RealLibraryWithoutBridgesOpensNothing)
{
    auto api = LibFtdiApi();
    std::vector<std::string> serials;
    api->ListSerials(serials);  // may fail without a USB bus; must not crash
    EXPECT_EQ(api->OpenBySerial("K2-NO-SUCH-SER"), 0u);
    uint8_t b[4];
    EXPECT_EQ(api->Read(12345, b, 4), -1);
    uint16_t status;
    EXPECT_FALSE(api->ModemStatus(12345, status));
    QStringList list;
    EnumFtdiDevices(&list, *api);
    EnumFtdiDevices(nullptr, *api);
    EXPECT_EQ(list.size(), int(serials.size()));
}

}  // namespace
