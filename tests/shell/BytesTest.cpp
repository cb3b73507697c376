/*
 * Tests T_Bytes, a growable byte buffer with a public cursor, Position. Writes overwrite inside
 * the data and extend it past the end, zero-filling any hole. Reads stop at the end and return a
 * default the caller gives. Words are stored low byte first. A cursor or count out of range leaves
 * both the buffer and the cursor unchanged. Storage can be refilled with Assign, taken from a
 * moved vector and handed back with TakeData while its memory is kept.
 */
#include "shell/Bytes.h"

#include <gtest/gtest.h>
#include <climits>
#include <cstring>

TEST(Bytes, WriteOverwritesInsideAndAppendsAtEnd)
{
    T_Bytes b;
    // An empty buffer has no storage: Buffer is null until something is written.
    EXPECT_EQ(b.Buffer(), nullptr);
    const uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(b.Write(three, 3), 3);
    EXPECT_EQ(b.Size(), 3);
    EXPECT_EQ(b.Position, 3);
    b.Position = 1;
    // Writing inside the data overwrites: the size stays 3 and the cursor moves from 1 to 2.
    EXPECT_EQ(b.WriteByte(9), 1);
    EXPECT_EQ(b.Size(), 3);
    EXPECT_EQ(b.Position, 2);
    b.Position = 3;
    // At the end the word is appended low byte first, so 0x1234 adds 0x34 then 0x12 and the size
    // becomes 5.
    EXPECT_EQ(b.WriteWord(0x1234), 2);
    const uint8_t want[5] = {1, 9, 3, 0x34, 0x12};
    ASSERT_EQ(b.Size(), 5);
    EXPECT_EQ(std::memcmp(b.Buffer(), want, 5), 0);
}

TEST(Bytes, ReadsStopAtTheEndAndGiveDefaults)
{
    const uint8_t data[3] = {0x10, 0x34, 0x12};
    // Built from data, the cursor starts at 0, so the first ReadByte gives 0x10.
    T_Bytes b(data, 3);
    EXPECT_EQ(b.ReadByte(7), 0x10);
    // Reads 0x34 as the low byte and 0x12 as the high byte, giving 0x1234, and the cursor reaches
    // 3.
    EXPECT_EQ(b.ReadWord(0xBEEF), 0x1234);
    // At the end both reads return their defaults and leave the cursor at 3.
    EXPECT_EQ(b.ReadByte(7), 7);
    EXPECT_EQ(b.ReadWord(0xBEEF), 0xBEEF);
    EXPECT_EQ(b.Position, 3);

    // One byte left: it is consumed as the low byte.
    b.Position = 2;
    // With one byte left, 0x12 replaces the default's low byte and the default's high byte 0xAB is
    // kept, giving 0xAB12.
    EXPECT_EQ(b.ReadWord(0xAB00), 0xAB12);
    EXPECT_EQ(b.Position, 3);

    // A short Read copies what there is.
    uint8_t out[8] = {};
    b.Position = 1;
    // From position 1 only two of the eight bytes asked for exist; Read copies those, returns 2
    // and leaves the rest of `out` as it was.
    EXPECT_EQ(b.Read(out, 8), 2);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    EXPECT_EQ(out[2], 0);
}

TEST(Bytes, HostileCursorAndCountsTouchNothingOutside)
{
    const uint8_t data[2] = {1, 2};
    struct Row {
        const char *name;
        int position;
        int n;
        int written;  // what Write returns
    } rows[] = {
        {"negative cursor", -5, 2, 0},
        {"negative count at end", 2, -3, 0},
        {"cursor near INT_MAX", INT_MAX - 1, 4, 0},
        {"cursor past end", 10, 2, 2},
    };
    // In every row ReadByte returns its default, Read copies nothing and the cursor does not move.
    // Only the cursor past the end lets Write succeed.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        T_Bytes b(data, 2);
        uint8_t out[4] = {};
        b.Position = r.position;
        EXPECT_EQ(b.ReadByte(0x55), 0x55);
        EXPECT_EQ(b.Read(out, r.n), 0);
        EXPECT_EQ(b.Position, r.position);
        const uint8_t w[4] = {9, 9, 9, 9};
        // A negative cursor or count writes nothing. INT_MAX - 1 + 4 would overflow an int, and
        // that write is refused too.
        EXPECT_EQ(b.Write(w, r.n), r.written);
        // Past the end the write grows the buffer: cursor 10 plus 2 bytes gives size 12. The other
        // rows keep size 2.
        EXPECT_EQ(b.Size(), r.written ? r.position + r.n : 2);
    }
    // A write past the end grows the buffer with zeros between.
    T_Bytes g(data, 2);
    g.Position = 4;
    // Position 4 of a 2-byte buffer: bytes 2 and 3 are filled with zero and the 7 lands at 4,
    // giving size 5.
    g.WriteByte(7);
    ASSERT_EQ(g.Size(), 5);
    EXPECT_EQ(g.Buffer()[2], 0);
    EXPECT_EQ(g.Buffer()[4], 7);
    // Construction from nothing is empty.
    EXPECT_EQ(T_Bytes(nullptr, 5).Size(), 0);
    // A null source or a negative count gives an empty buffer and not a failure.
    EXPECT_EQ(T_Bytes(data, -1).Size(), 0);
}

// A buffer used again for the next frame: old contents and cursor are gone,
// its memory is kept.
TEST(Bytes, ReusedStorageStartsEmptyAndKeepsItsMemory)
{
    const uint8_t first[] = {1, 2, 3, 4, 5, 6, 7, 8};
    T_Bytes b(first, 8);
    b.Position = 6;
    const uint8_t *memory = b.Buffer();
    const uint8_t second[] = {9, 9};
    // Assign replaces the contents and puts the cursor at 0. The 2 new bytes fit in the old 8-byte
    // storage, so the Buffer pointer is unchanged.
    b.Assign(second, 2);
    EXPECT_EQ(b.Size(), 2);
    EXPECT_EQ(b.Position, 0);
    EXPECT_EQ(b.Buffer(), memory);
    // Reads the two 9s as low and high byte, giving 0x0909.
    EXPECT_EQ(b.ReadWord(0), 0x0909);
    // Assigning from null empties the buffer whatever count is given.
    b.Assign(nullptr, 3);
    EXPECT_EQ(b.Size(), 0);

    std::vector<uint8_t> sent(first, first + 8);
    const uint8_t *held = sent.data();
    // The moved-in vector gives its storage but not its bytes: the buffer starts empty, and the
    // first write lands in the same memory.
    T_Bytes next(std::move(sent));
    EXPECT_EQ(next.Size(), 0);
    next.WriteByte(0xAA);
    EXPECT_EQ(next.Buffer(), held);
    // TakeData hands out only the written bytes and leaves the buffer empty.
    const std::vector<uint8_t> out = next.TakeData();
    EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
    EXPECT_EQ(next.Size(), 0);
}
