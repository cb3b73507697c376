#pragma once
// A growable byte buffer with one cursor shared by reading and writing. Used
// to build frames and to decode received ones. Words are little-endian.
// Reads and writes never touch memory outside the buffer, whatever the cursor
// holds: a read past the end copies less (or nothing), and the ReadByte /
// ReadWord defaults let a short frame leave the caller's fields unchanged.
// Not thread-safe: one instance belongs to one thread at a time.
#include <cstdint>
#include <vector>

class T_Bytes {
public:
    T_Bytes() = default;
    // A copy of `length` bytes at `data` (nothing when data is null or length <= 0).
    T_Bytes(const void *data, int length);
    // Empty, writing into `storage`'s memory (its contents are dropped).
    explicit T_Bytes(std::vector<uint8_t> &&storage);

    // Replaces the contents with a copy of `length` bytes, cursor at 0;
    // memory already held is reused.
    void Assign(const void *data, int length);
    void Reserve(int n);
    // Hands the bytes over, leaving this empty.
    std::vector<uint8_t> TakeData();

    // The data (null while empty) and the number of valid bytes.
    const uint8_t *Buffer() const { return Data.empty() ? nullptr : Data.data(); }
    int Size() const { return static_cast<int>(Data.size()); }

    // The cursor; callers may set it directly (e.g. past a frame header).
    int Position = 0;

    // Copies up to n bytes from the cursor, advances it; returns the count.
    int Read(void *dest, int n);
    uint8_t ReadByte(uint8_t def);
    // With one byte left it is consumed and becomes the low byte; the high
    // byte then comes from `def`.
    uint16_t ReadWord(uint16_t def);

    // Writes n bytes at the cursor (overwriting, then appending) and advances
    // it; returns n, or 0 when nothing could be written (negative cursor or n).
    int Write(const void *src, int n);
    int WriteByte(uint8_t b);
    int WriteWord(uint16_t w);

private:
    std::vector<uint8_t> Data;
};
