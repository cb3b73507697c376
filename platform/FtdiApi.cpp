/*
 * Implements IFtdiApi over libftdi1. A bus scan finds devices by serial number, and each opened
 * device's ftdi_context is kept in a map under a numeric handle. Every call takes one mutex and
 * looks the handle up before calling the library, so calls with an unknown or closed handle fail
 * with false or -1 without touching it. LibFtdiApi hands out the one shared instance.
 */
#include "platform/FtdiApi.h"

#include <ftdi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr int kSerialChars = 16;
// A read returns within the bridge's latency timer; 1 ms keeps each read,
// and so each hold of the library lock, short.
constexpr unsigned char kLatencyMs = 1;
constexpr int kReadTimeoutMs = 50;
constexpr int kWriteTimeoutMs = 1000;

std::string First16(const std::string &s)
{
    // Longer serials are cut to 16 characters and shorter ones are kept whole, so both sides of a
    // comparison are cut the same way.
    return s.substr(0, std::min<size_t>(s.size(), kSerialChars));
}

class LibFtdi final : public IFtdiApi {
public:
    bool ListSerials(std::vector<std::string> &serials) override
    {
        std::lock_guard<std::mutex> g(lock_);
        // The visitor always returns false, so the serial of every device whose strings can be
        // read is appended.
        return Scan([&](libusb_device *, const std::string &serial) {
            serials.push_back(serial);
            return false;
        });
    }

    FtdiHandle OpenBySerial(const std::string &serial) override
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::string wanted = First16(serial);
        ftdi_context *opened = nullptr;
        // Every matching device ends the scan, even one that fails to open. A later device with
        // the same first 16 characters is therefore never tried.
        Scan([&](libusb_device *dev, const std::string &found) {
            if (First16(found) != wanted)
                return false;
            ftdi_context *ctx = ftdi_new();
            if (!ctx)
                return true;
            if (ftdi_usb_open_dev(ctx, dev) != 0) {
                ftdi_free(ctx);
                return true;
            }
            ctx->usb_read_timeout = kReadTimeoutMs;
            ctx->usb_write_timeout = kWriteTimeoutMs;
            // The latency result is not checked, so a device that refuses it still opens.
            ftdi_set_latency_timer(ctx, kLatencyMs);
            opened = ctx;
            return true;
        });
        if (!opened)
            return 0;
        // Handles climb from 1 and skip 0 on wrapping, since 0 means no device.
        const FtdiHandle h = next_++;
        if (next_ == 0)
            next_ = 1;
        open_[h] = opened;
        return h;
    }

    bool SetBaudRate(FtdiHandle handle, int baud) override
    {
        std::lock_guard<std::mutex> g(lock_);
        ftdi_context *ctx = Find(handle);
        return ctx && ftdi_set_baudrate(ctx, baud) == 0;
    }

    bool SetDataCharacteristics(FtdiHandle handle, int dataBits, int stopBits, int parity) override
    {
        std::lock_guard<std::mutex> g(lock_);
        ftdi_context *ctx = Find(handle);
        // These bounds keep parity a valid index into par below, and keep stop bits within the
        // three library values.
        if (!ctx || (dataBits != 7 && dataBits != 8) || stopBits < 0 || stopBits > 2 ||
            parity < 0 || parity > 4)
            return false;
        const ftdi_stopbits_type stop =
            stopBits == 0 ? STOP_BIT_1 : stopBits == 1 ? STOP_BIT_15 : STOP_BIT_2;
        const ftdi_parity_type par[] = {NONE, ODD, EVEN, MARK, SPACE};
        return ftdi_set_line_property(ctx, dataBits == 7 ? BITS_7 : BITS_8, stop, par[parity]) == 0;
    }

    int Read(FtdiHandle handle, uint8_t *buf, int size) override
    {
        std::lock_guard<std::mutex> g(lock_);
        ftdi_context *ctx = Find(handle);
        if (!ctx)
            return -1;
        const int n = ftdi_read_data(ctx, buf, size);
        // Every negative libftdi error code becomes -1. A result of 0 means nothing arrived within
        // kReadTimeoutMs.
        return n < 0 ? -1 : n;
    }

    int Write(FtdiHandle handle, const uint8_t *bytes, int size) override
    {
        std::lock_guard<std::mutex> g(lock_);
        ftdi_context *ctx = Find(handle);
        if (!ctx)
            return -1;
        const int n = ftdi_write_data(ctx, bytes, size);
        return n < 0 ? -1 : n;
    }

    bool ModemStatus(FtdiHandle handle, uint16_t &status) override
    {
        std::lock_guard<std::mutex> g(lock_);
        ftdi_context *ctx = Find(handle);
        unsigned short s = 0;
        if (!ctx || ftdi_poll_modem_status(ctx, &s) != 0)
            return false;
        // status is written only on success; on failure the caller's value is left as it was.
        status = s;
        return true;
    }

    void Close(FtdiHandle handle) override
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = open_.find(handle);
        // A handle of 0, or a second Close of the same handle, does nothing.
        if (it == open_.end())
            return;
        ftdi_usb_close(it->second);
        ftdi_free(it->second);
        open_.erase(it);
    }

private:
    // Takes no lock of its own; every caller already holds lock_.
    ftdi_context *Find(FtdiHandle handle) const
    {
        auto it = open_.find(handle);
        return it == open_.end() ? nullptr : it->second;
    }

    // Calls visit(device, serial) for each FTDI device until it
    // returns true. False when the bus cannot be read.
    template <typename Visit>
    bool Scan(Visit visit)
    {
        // A separate context only for enumeration, freed before returning, so open devices'
        // contexts are not used for scanning.
        ftdi_context *scanner = ftdi_new();
        if (!scanner)
            return false;
        ftdi_device_list *list = nullptr;
        const int count = ftdi_usb_find_all(scanner, &list, 0, 0);  // 0, 0: the maker's own ids
        if (count >= 0) {
            for (ftdi_device_list *d = list; d; d = d->next) {
                char serial[64] = {};
                // The buffer is zeroed and the length passed is one short of its size, so the
                // string always ends in a zero. A device whose strings cannot be read is skipped.
                if (ftdi_usb_get_strings(scanner, d->dev, nullptr, 0, nullptr, 0, serial,
                                         sizeof serial - 1) < 0)
                    continue;
                if (visit(d->dev, std::string(serial)))
                    break;
            }
            // The list is freed also when visit stopped the loop early.
            ftdi_list_free(&list);
        }
        ftdi_free(scanner);
        return count >= 0;
    }

    std::mutex lock_;  // held around every libftdi call
    std::map<FtdiHandle, ftdi_context *> open_;  // guarded by lock_
    FtdiHandle next_ = 1;                        // guarded by lock_
};

}  // namespace

std::shared_ptr<IFtdiApi> LibFtdiApi()
{
    // A function-local static is built once, with thread-safe initialisation, so every caller
    // shares one object and one lock.
    static const std::shared_ptr<IFtdiApi> api = std::make_shared<LibFtdi>();
    return api;
}
