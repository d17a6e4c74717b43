// Under Wine: the screenshot of a frame buffer and the machine id, on the real GDI and
// registry. Files go to the test's working folder only.
#include <gtest/gtest.h>

#include <windows.h>

#include "feedback/feedback_reporter_win.h"
#include "tests/feedback/feedback_win_test_support.h"

namespace {

using fbtest::TestFrame;

// Compares the whole written file, byte for byte, with the frame's own expectedBmp. The widths
// vary the row padding, as rows of 24-bit pixels are filled up to a multiple of 4 bytes: 760 gives
// 2280 bytes and no padding, 761 gives 2283 plus 1, and 3 gives 9 plus 3.
TEST(CaptureBackBufferToBmp, FileIsTheFrameBottomUpIn24Bits) {
    const struct {
        int width, height;
    } sizes[] = {{760, 740}, {761, 740}, {608, 592}, {1, 1}, {3, 2}, {1141, 1110}};
    for (const auto& size : sizes) {
        TestFrame frame(size.width, size.height);
        ASSERT_NE(frame.bits, nullptr);
        if (size.width >= 200 && size.height >= 200) {
            frame.paintOrientationPicture();
        } else {
            // Every pixel of a small frame gets its own value, so a flipped or mirrored image
            // cannot match. At 3x2 the first channel runs 1, 41, 81 and the second 2, 92, all
            // within a byte.
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    frame.set(x, y, static_cast<uint8_t>(40 * x + 1), static_cast<uint8_t>(90 * y + 2), 7);
        }
        const std::string path = "capture_" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".bmp";
        // A file left by an earlier run must not stand in for the one written now.
        DeleteFileA(path.c_str());
        ASSERT_TRUE(captureBackBufferToBmp(frame.dib, frame.dc, path)) << path;
        const std::string file = fbtest::fileBytes(path);
        const std::string expected = frame.expectedBmp();
        // 54 is the 14-byte file header plus the 40-byte info header, so the 1x1 picture takes 54
        // + 4 = 58 bytes.
        ASSERT_EQ(file.size(), 54 + size.height * bmpStride(size.width)) << path;
        // Compared as a bool because EXPECT_EQ would print both files, over a megabyte each for
        // the large frames.
        EXPECT_TRUE(file == expected) << path << ": pixel data differs from the frame";
    }
}

// Works out pixel positions here instead of using expectedBmp, so a mistake shared by the writer
// and that helper would still show.
TEST(CaptureBackBufferToBmp, KnownPixelsLandWhereTheFileFormatPutsThem) {
    TestFrame frame(761, 740);
    frame.paintOrientationPicture();
    ASSERT_TRUE(captureBackBufferToBmp(frame.dib, frame.dc, "capture_known.bmp"));
    const std::string file = fbtest::fileBytes("capture_known.bmp");
    const uint32_t stride = bmpStride(761);
    ASSERT_EQ(stride, 2284u);
    auto pixel = [&](int x, int yFromTop) {
        // Rows are stored bottom first, so row 739 from the top comes right after the headers.
        // Pixel (5, 5) is in stored row 734, at 54 + 734 * 2284 + 15.
        const std::size_t at = 54 + static_cast<std::size_t>(739 - yFromTop) * stride + 3u * x;
        // The file holds blue, green, red in that order; RGB takes red first.
        return RGB(static_cast<uint8_t>(file[at + 2]), static_cast<uint8_t>(file[at + 1]),
                   static_cast<uint8_t>(file[at]));
    };
    EXPECT_EQ(pixel(5, 5), RGB(0xE0, 0x20, 0x20));            // red band at the top
    EXPECT_EQ(pixel(5, 735), RGB(0x20, 0x40, 0xE0));          // blue band at the bottom
    EXPECT_EQ(pixel(10, 74 + 40), RGB(0x20, 0xD0, 0x40));     // green square, top left
    EXPECT_EQ(pixel(750, 74 + 40), RGB(0xF0, 0xE0, 0x20));    // yellow square, top right
    EXPECT_EQ(pixel(0, 370), RGB(0, 0, 0));                   // ramp starts black...
    EXPECT_EQ(pixel(760, 370), RGB(255, 255, 255));           // ...and ends white
    // The padding byte at the end of every row is zero.
    for (int row = 0; row < 740; ++row) EXPECT_EQ(file[54 + row * stride + 2283], '\0') << row;
}

TEST(CaptureBackBufferToBmp, MissingHandlesOrUnwritablePathGiveFalse) {
    TestFrame frame(20, 10);
    // Cleared first, so that the exists check below speaks only for the two calls with a null
    // handle.
    DeleteFileA("capture_none.bmp");
    EXPECT_FALSE(captureBackBufferToBmp(nullptr, frame.dc, "capture_none.bmp"));
    EXPECT_FALSE(captureBackBufferToBmp(frame.dib, nullptr, "capture_none.bmp"));
    EXPECT_FALSE(fbtest::exists("capture_none.bmp"));
    // The handles are good here; only the missing folder can make the call fail.
    EXPECT_FALSE(captureBackBufferToBmp(frame.dib, frame.dc, "no_such_folder\\x\\capture.bmp"));
    // A deleted bitmap cannot be measured.
    HBITMAP gone = CreateBitmap(4, 4, 1, 32, nullptr);
    // The variable keeps its non-null value after the delete, so a null check alone would not
    // catch it.
    DeleteObject(gone);
    EXPECT_FALSE(captureBackBufferToBmp(gone, frame.dc, "capture_none.bmp"));
}

// Reads the two machine identifiers independently and puts them through the same hashing helpers,
// then expects computeMachineId to agree, twice in a row.
TEST(ComputeMachineId, SaltRegistryValueAndSerialGiveTheSameIdEveryTime) {
    char guid[128] = {};
    bool haveGuid = false;
    HKEY key;
    // KEY_WOW64_64KEY selects the 64-bit registry view, so a 32-bit build does not get redirected
    // to another key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY,
                      &key) == ERROR_SUCCESS) {
        // One byte less than the zeroed array: the registry may return a string without its
        // terminator, and the last byte then still ends it.
        DWORD size = 127;
        haveGuid = RegQueryValueExA(key, "MachineGuid", nullptr, nullptr, reinterpret_cast<BYTE*>(guid), &size) ==
                   ERROR_SUCCESS;
        RegCloseKey(key);
    }
    DWORD serial = 0;
    const bool haveSerial = GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(haveGuid);
    EXPECT_TRUE(haveSerial);
    // DWORD is unsigned long, a different type from uint32_t even at the same size, so its address
    // cannot be passed as a uint32_t pointer.
    const uint32_t serial32 = serial;
    const std::string expected =
        machineIdFromInput(machineIdInput(haveGuid ? guid : nullptr, haveSerial ? &serial32 : nullptr));
    const std::string id = computeMachineId();
    EXPECT_EQ(id, expected);
    EXPECT_EQ(computeMachineId(), id);
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // The id is not the salt-only id: the machine's own identifiers went into it.
    EXPECT_NE(id, machineIdFromInput(kMachineIdSalt));
}

}  // namespace
