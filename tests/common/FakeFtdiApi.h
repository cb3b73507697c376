/*
 * Simulates the FTDI bridge interface in memory for tests. Tests add devices by serial, queue
 * incoming bytes with Feed and Unplug or Plug them, while the code under test goes through the
 * IFtdiApi overrides. Every method takes the one mutex. A device holds at most one open handle,
 * numbered from next_ and never reused. Handle calls resolve through Find, which fails once the
 * device is unplugged, and Plug zeroes the handle, so an old handle keeps failing.
 */
#pragma once
// An FTDI bridge library in memory: devices are added by serial number, fed
// bytes "from the device", and unplugged at will. Thread-safe like the real one.
#include "platform/FtdiApi.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

class FakeFtdiApi final : public IFtdiApi {
public:
    struct Device {
        bool present = true;
        FtdiHandle handle = 0;
        std::deque<uint8_t> toHost;  // bytes the device has sent, not yet read
        std::vector<uint8_t> fromHost;
        int baud = 0;
        // stopBits and parity start at -1, so a snapshot shows whether they were ever set.
        int dataBits = 0, stopBits = -1, parity = -1;
    };

    void AddDevice(const std::string &serial)
    {
        std::lock_guard<std::mutex> g(lock_);
        // Adding an existing serial resets its device and appends the serial to order_ again, so
        // ListSerials would then report it twice.
        devices_[serial] = Device{};
        order_.push_back(serial);
    }
    void Feed(const std::string &serial, const std::vector<uint8_t> &bytes)
    {
        std::lock_guard<std::mutex> g(lock_);
        // at() throws std::out_of_range for a serial never added.
        auto &d = devices_.at(serial);
        d.toHost.insert(d.toHost.end(), bytes.begin(), bytes.end());
    }
    void Unplug(const std::string &serial)
    {
        std::lock_guard<std::mutex> g(lock_);
        devices_.at(serial).present = false;
    }
    // Plugged in again: a new device to the host, with nothing of what it
    // sent before; a handle from before the unplugging stays dead.
    void Plug(const std::string &serial)
    {
        std::lock_guard<std::mutex> g(lock_);
        Device &d = devices_.at(serial);
        d.present = true;
        d.handle = 0;
        d.toHost.clear();
    }
    Device Snapshot(const std::string &serial) const
    {
        std::lock_guard<std::mutex> g(lock_);
        return devices_.at(serial);
    }
    std::string LastOpenSerial() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return lastOpen_;
    }
    int OpenCount() const
    {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        // Unplug leaves the handle in place, so an unplugged but unclosed device still counts
        // here.
        for (const auto &kv : devices_)
            n += kv.second.handle != 0;
        return n;
    }

    bool ListSerials(std::vector<std::string> &serials) override
    {
        std::lock_guard<std::mutex> g(lock_);
        // Present devices only, in the order they were added; the caller's vector is appended to,
        // not cleared.
        for (const auto &s : order_)
            if (devices_.at(s).present)
                serials.push_back(s);
        return true;
    }
    FtdiHandle OpenBySerial(const std::string &serial) override
    {
        std::lock_guard<std::mutex> g(lock_);
        lastOpen_ = serial;
        // Only the first 16 characters are looked up, while lastOpen_ keeps the full string.
        // Opening an already open device fails with 0.
        auto it = devices_.find(serial.substr(0, 16));
        if (it == devices_.end() || !it->second.present || it->second.handle)
            return 0;
        // next_ starts at 1, so 0 stays free to mean failure.
        it->second.handle = next_++;
        return it->second.handle;
    }
    bool SetBaudRate(FtdiHandle h, int baud) override
    {
        std::lock_guard<std::mutex> g(lock_);
        Device *d = Find(h);
        // The comma operator stores the rate and then yields true.
        return d && (d->baud = baud, true);
    }
    bool SetDataCharacteristics(FtdiHandle h, int bits, int stop, int parity) override
    {
        std::lock_guard<std::mutex> g(lock_);
        Device *d = Find(h);
        if (!d)
            return false;
        d->dataBits = bits, d->stopBits = stop, d->parity = parity;
        return true;
    }
    int Read(FtdiHandle h, uint8_t *buf, int size) override
    {
        std::lock_guard<std::mutex> g(lock_);
        Device *d = Find(h);
        if (!d)
            return -1;
        // Takes what is queued, up to size; an empty queue gives 0 rather than waiting.
        const int n = std::min<int>(size, int(d->toHost.size()));
        std::copy_n(d->toHost.begin(), n, buf);
        d->toHost.erase(d->toHost.begin(), d->toHost.begin() + n);
        return n;
    }
    int Write(FtdiHandle h, const uint8_t *bytes, int size) override
    {
        std::lock_guard<std::mutex> g(lock_);
        Device *d = Find(h);
        if (!d)
            return -1;
        d->fromHost.insert(d->fromHost.end(), bytes, bytes + size);
        return size;
    }
    bool ModemStatus(FtdiHandle h, uint16_t &status) override
    {
        std::lock_guard<std::mutex> g(lock_);
        // The fixed status is written whatever the handle; only the return value tells whether the
        // handle was live.
        status = 0x6001;
        return Find(h) != nullptr;
    }
    void Close(FtdiHandle h) override
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto &kv : devices_)
            if (kv.second.handle == h)
                kv.second.handle = 0;
    }

private:
    // A handle of an unplugged device fails every call, as a gone USB device does.
    Device *Find(FtdiHandle h)
    {
        for (auto &kv : devices_)
            if (h && kv.second.handle == h)
                return kv.second.present ? &kv.second : nullptr;
        return nullptr;
    }

    mutable std::mutex lock_;
    std::map<std::string, Device> devices_;
    std::vector<std::string> order_;
    std::string lastOpen_;
    FtdiHandle next_ = 1;
};
