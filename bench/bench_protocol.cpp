// Throughput of the module protocol: the frame CRC and reply decoding.
#include "modules/Protocol.h"
#include "modules/ZRMModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Fills a buffer of range(0) bytes from a generator seeded with 1, so every run checksums the same
// bytes; the bytes-processed total turns the timing into throughput.
void BM_Crc8(benchmark::State &state)
{
    std::vector<uint8_t> data(static_cast<std::size_t>(state.range(0)));
    std::mt19937 rng(1);
    for (auto &b : data)
        b = static_cast<uint8_t>(rng());
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc8(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc8)->Arg(7)->Arg(41)->Arg(254)->Arg(4096);

// Lays out a 6-byte header before the data, leaving bytes 1 and 4 zero; the length byte counts the
// data plus 2, so 18 data bytes give 20 and a 24-byte frame.
std::vector<uint8_t> ReplyFrame(uint8_t cmd, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> f(data.size() + 6);
    f[0] = proto::kReplyStart;
    f[2] = 1;  // source address
    f[3] = static_cast<uint8_t>(2 + data.size());
    f[5] = cmd;
    std::copy(data.begin(), data.end(), f.begin() + 6);
    return f;  // as the receive path hands it over: without the CRC
}

// Decodes the same frame into one module on every iteration, with K1Ic and K1U set once
// beforehand; frames/s is reported as a rate over the measured time.
void DecodeFrames(benchmark::State &state, const std::vector<uint8_t> &frame)
{
    TZRMModule m;
    m.UserConfig.K1Ic = 1000;
    m.UserConfig.K1U = 1000;
    for (auto _ : state) {
        m.DecodeReply(T_Bytes(frame.data(), static_cast<int>(frame.size())));
        benchmark::DoNotOptimize(m.MeasuredCurrent);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void BM_DecodeStatus(benchmark::State &state)
{
    DecodeFrames(state, ReplyFrame(proto::cmdStatus, {1, 0, 0x10, 0x27, 0xD0, 0x07, 5, 0,
                                                      16, 152, 20, 0, 0, 0, 255, 255, 30, 8}));
}
BENCHMARK(BM_DecodeStatus);

void BM_DecodeCellData(benchmark::State &state)
{
    // A full reply: 60 cells (N = 244).
    std::vector<uint8_t> data = {0, 60};
    // Two header bytes plus 60 cells of 4 bytes give 242 data bytes, hence the length byte of 244.
    for (int i = 0; i < 60; ++i) {
        const uint16_t v = static_cast<uint16_t>(400 + i);
        // Each cell's value goes low byte first (400 to 459), followed by the same fixed two
        // bytes.
        for (uint8_t b : {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8), uint8_t{0xC4}, uint8_t{0x09}})
            data.push_back(b);
    }
    DecodeFrames(state, ReplyFrame(proto::cmdCellData, data));
}
BENCHMARK(BM_DecodeCellData);

}  // namespace

BENCHMARK_MAIN();
