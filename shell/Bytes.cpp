/*
 * Implements T_Bytes as a vector plus the public cursor `Position`. Reads copy at most what lies
 * between the cursor and the end. Writes overwrite from the cursor and grow the vector when they
 * run past its end. Any cursor outside what an operation allows makes it return 0 and leaves the
 * data as it was.
 */
#include "shell/Bytes.h"

#include <climits>
#include <cstring>
#include <utility>

T_Bytes::T_Bytes(const void *data, int length)
{
    if (data && length > 0) {
        const auto *p = static_cast<const uint8_t *>(data);
        Data.assign(p, p + length);
    }
}

// The moved-in vector keeps its capacity while clear() drops its contents, so later writes fill
// memory it already held.
T_Bytes::T_Bytes(std::vector<uint8_t> &&storage) : Data(std::move(storage))
{
    Data.clear();
}

void T_Bytes::Assign(const void *data, int length)
{
    Position = 0;
    if (data && length > 0) {
        const auto *p = static_cast<const uint8_t *>(data);
        Data.assign(p, p + length);
    } else {
        Data.clear();
    }
}

void T_Bytes::Reserve(int n)
{
    if (n > 0)
        Data.reserve(static_cast<std::size_t>(n));
}

std::vector<uint8_t> T_Bytes::TakeData()
{
    Position = 0;
    // The vector, capacity included, goes to the caller; Data is left a fresh empty vector.
    return std::exchange(Data, {});
}

int T_Bytes::Read(void *dest, int n)
{
    const int size = Size();
    if (n <= 0 || Position < 0 || Position >= size || !dest)
        return 0;
    // Clamps the copy to the bytes left: with size 10, cursor 8 and n 4, only 2 bytes are copied
    // and the cursor ends at 10.
    const int count = n > size - Position ? size - Position : n;
    std::memcpy(dest, Data.data() + Position, static_cast<std::size_t>(count));
    Position += count;
    return count;
}

uint8_t T_Bytes::ReadByte(uint8_t def)
{
    uint8_t b = def;
    Read(&b, 1);
    return b;
}

uint16_t T_Bytes::ReadWord(uint16_t def)
{
    uint8_t b[2] = {static_cast<uint8_t>(def & 0xFF), static_cast<uint8_t>(def >> 8)};
    if (Read(b, 2) == 0)
        return def;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

int T_Bytes::Write(const void *src, int n)
{
    if (n <= 0 || Position < 0 || !src)
        return 0;
    // The end is summed in 64 bits, so cursor plus n cannot overflow; an end past INT_MAX is
    // refused, so Size() always fits in an int.
    const long long end = static_cast<long long>(Position) + n;
    if (end > INT_MAX)
        return 0;
    // A cursor already past the end leaves a gap that resize fills with zero bytes before the
    // copy.
    if (end > static_cast<long long>(Data.size()))
        Data.resize(static_cast<std::size_t>(end));
    std::memcpy(Data.data() + Position, src, static_cast<std::size_t>(n));
    Position = static_cast<int>(end);
    return n;
}

int T_Bytes::WriteByte(uint8_t b)
{
    return Write(&b, 1);
}

int T_Bytes::WriteWord(uint16_t w)
{
    const uint8_t b[2] = {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    return Write(b, 2);
}
