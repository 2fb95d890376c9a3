/*
 * Drives the in-memory stream callbacks over a 100-byte buffer holding 0 to 99, checking that
 * reads, seeks, skips and writes stop at the buffer's end. A call with no bytes left, a negative
 * amount, an empty DecodeData or a null pointer fails.
 */
#include "dicom/codec/DJ2KMemoryStream.h"

#include <gtest/gtest.h>

#include <vector>

TEST(J2KMemoryStream, ReadWriteSkipAndSeekStayInsideTheBuffer)
{
    std::vector<unsigned char> bytes(100);
    for (int i = 0; i < 100; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    DecodeData d;
    d.data = bytes.data();
    d.size = bytes.size();

    unsigned char out[200];
    ASSERT_TRUE(opjSeekFromMemory(90, &d));
    EXPECT_EQ(opjReadFromMemory(out, 100, &d), 10u);
    EXPECT_EQ(out[0], 90);
    // At offset 100 nothing remains, so a read returns (OPJ_SIZE_T)-1 rather than 0.
    EXPECT_EQ(opjReadFromMemory(out, 1, &d), static_cast<OPJ_SIZE_T>(-1));

    // A seek beyond the end still succeeds, but the offset is clamped to the size, 100.
    EXPECT_TRUE(opjSeekFromMemory(500, &d));
    EXPECT_EQ(d.offset, 100u);
    EXPECT_FALSE(opjSeekFromMemory(-1, &d));

    ASSERT_TRUE(opjSeekFromMemory(0, &d));
    EXPECT_EQ(opjSkipFromMemory(30, &d), 30);
    EXPECT_EQ(opjSkipFromMemory(200, &d), 70); // cut to what remains
    EXPECT_EQ(d.offset, 100u);
    EXPECT_EQ(opjSkipFromMemory(-5, &d), -1);

    // A write that does not fit is cut short; the next one fails.
    ASSERT_TRUE(opjSeekFromMemory(95, &d));
    unsigned char ones[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // From offset 95 only 5 of the 10 bytes fit, so bytes 95 to 99 become 1.
    EXPECT_EQ(opjWriteToMemory(ones, 10, &d), 5u);
    EXPECT_EQ(bytes[99], 1);
    EXPECT_EQ(opjWriteToMemory(ones, 1, &d), static_cast<OPJ_SIZE_T>(-1));

    DecodeData empty;
    EXPECT_EQ(opjReadFromMemory(out, 1, &empty), static_cast<OPJ_SIZE_T>(-1));
    EXPECT_EQ(opjReadFromMemory(out, 1, nullptr), static_cast<OPJ_SIZE_T>(-1));
    EXPECT_EQ(opjSkipFromMemory(1, &empty), -1);
    EXPECT_FALSE(opjSeekFromMemory(0, &empty));
    EXPECT_EQ(createMemoryStream(nullptr, 1024, true), nullptr);
}
