// Location ids, error mapping, endpoint discovery and string descriptors.
#include "platform/usb/usb.h"
#include "string_descriptor.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <vector>

namespace usb = platform::usb;

namespace {

std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(UsbLocationId, FollowsBusAndPortPath)
{
    struct Case
    {
        uint8_t bus;
        std::vector<uint8_t> ports;
        uint32_t expected;
    } cases[] = {
        {1, {1}, 0x01100000}, {2, {1, 3}, 0x02130000}, {0x14, {2, 4, 1}, 0x14241000},
        {3, {1, 2, 3, 4, 5, 6}, 0x03123456}, {3, {1, 2, 3, 4, 5, 6, 7}, 0x03123456}, // a seventh tier has no field left
        {0, {}, 0x00000000}, {0xff, {15}, 0xfff00000}, // top bit set: negative as signed
    };
    for (const Case &c : cases)
        EXPECT_EQ(usb::locationId(c.bus, c.ports), c.expected) << "bus " << int(c.bus);
}

TEST(UsbErrors, LibusbCodesMapOntoOneSet)
{
    struct Case
    {
        int code;
        usb::Error expected;
    } cases[] = {
        {0, usb::Error::Success},
        {12, usb::Error::Success}, // byte counts are not errors
        {LIBUSB_ERROR_IO, usb::Error::Io},
        {LIBUSB_ERROR_INVALID_PARAM, usb::Error::InvalidParam},
        {LIBUSB_ERROR_ACCESS, usb::Error::Access},
        {LIBUSB_ERROR_NO_DEVICE, usb::Error::NoDevice},
        {LIBUSB_ERROR_NOT_FOUND, usb::Error::NotFound},
        {LIBUSB_ERROR_BUSY, usb::Error::Busy},
        {LIBUSB_ERROR_TIMEOUT, usb::Error::Timeout},
        {LIBUSB_ERROR_OVERFLOW, usb::Error::Overflow},
        {LIBUSB_ERROR_PIPE, usb::Error::Stall},
        {LIBUSB_ERROR_INTERRUPTED, usb::Error::Interrupted},
        {LIBUSB_ERROR_NO_MEM, usb::Error::NoMemory},
        {LIBUSB_ERROR_NOT_SUPPORTED, usb::Error::NotSupported},
        {LIBUSB_ERROR_OTHER, usb::Error::Other},
        {-55, usb::Error::Other},
    };
    for (const Case &c : cases)
        EXPECT_EQ(usb::fromLibusb(c.code), c.expected) << c.code;

    // Callers that speak libusb numbers (libqmcom) rely on the values matching.
    EXPECT_EQ(static_cast<int>(usb::Error::NoMemory), LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(static_cast<int>(usb::Error::Busy), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(static_cast<int>(usb::Error::Io), LIBUSB_ERROR_IO);
}

TEST(UsbErrors, LibusbWording)
{
    struct Case
    {
        usb::Error error;
        const char *text;
    } cases[] = {
        {usb::Error::Success, "Success"},
        {usb::Error::Io, "Input/Output Error"},
        {usb::Error::Busy, "Resource busy"},
        {usb::Error::Timeout, "Operation timed out"},
        {usb::Error::Stall, "Pipe error"},
        {usb::Error::Aborted, "Transfer aborted"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(usb::libusbErrorText(c.error), c.text);
}

TEST(UsbErrors, TransferStatusesMapOntoOneSet)
{
    struct Case
    {
        int status;
        usb::Error expected;
    } cases[] = {
        {LIBUSB_TRANSFER_COMPLETED, usb::Error::Success},
        {LIBUSB_TRANSFER_ERROR, usb::Error::Io},
        {LIBUSB_TRANSFER_TIMED_OUT, usb::Error::Timeout},
        {LIBUSB_TRANSFER_CANCELLED, usb::Error::Aborted},
        {LIBUSB_TRANSFER_STALL, usb::Error::Stall},
        {LIBUSB_TRANSFER_NO_DEVICE, usb::Error::NoDevice},
        {LIBUSB_TRANSFER_OVERFLOW, usb::Error::Overflow},
        {99, usb::Error::Other},
    };
    for (const Case &c : cases)
        EXPECT_EQ(usb::fromLibusbTransferStatus(c.status), c.expected) << c.status;
}

TEST(UsbErrors, EveryCodeHasAName)
{
    for (int v : {0, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -20, -99, -42}) {
        const char *name = usb::errorName(static_cast<usb::Error>(v));
        ASSERT_NE(name, nullptr);
        EXPECT_STRNE(name, "");
    }
    EXPECT_STREQ(usb::errorName(usb::Error::Timeout), "timeout");
    EXPECT_STREQ(usb::errorName(usb::Error::Stall), "stall");
}

TEST(UsbEndpoints, FirstOfEachKindWins)
{
    using usb::TransferType;
    usb::InterfaceInfo iface;
    iface.endpoints = {
        {0x02, TransferType::Isochronous, 1023, 1}, {0x81, TransferType::Bulk, 512, 0},
        {0x01, TransferType::Bulk, 64, 0}, {0x83, TransferType::Interrupt, 8, 10},
        {0x82, TransferType::Bulk, 256, 0}, // second bulk IN: ignored
        {0x84, TransferType::Interrupt, 16, 10},
        {0x03, TransferType::Interrupt, 8, 10}, // interrupt OUT: not looked for
    };
    usb::Endpoints e = usb::findEndpoints(iface);
    EXPECT_EQ(e.bulkIn, 0x81);
    EXPECT_EQ(e.bulkInMaxPacket, 512);
    EXPECT_EQ(e.bulkOut, 0x01);
    EXPECT_EQ(e.bulkOutMaxPacket, 64);
    EXPECT_EQ(e.interruptIn, 0x83);
    EXPECT_EQ(e.interruptInMaxPacket, 8);

    usb::Endpoints none = usb::findEndpoints(usb::InterfaceInfo {});
    EXPECT_EQ(none.bulkIn | none.bulkOut | none.interruptIn, 0);
}

TEST(UsbStringDescriptor, DecodesBoundedUtf16)
{
    struct Case
    {
        const char *bytes;
        usb::Error error;
        std::string text;
    } cases[] = {
        {"0c 03 4b00 65006c00 6d00 6100", usb::Error::Success, "Kelma"},
        {"02 03", usb::Error::Success, ""},
        // bLength claims more than arrived: only what arrived is read
        {"ff 03 4100 4200", usb::Error::Success, "AB"},
        // bLength shorter than what arrived: the rest is not text
        {"04 03 4100 4200", usb::Error::Success, "A"},
        // odd length: the lone byte is dropped
        {"05 03 4100 42", usb::Error::Success, "A"},
        {"06 03 e900 ac20", usb::Error::Success, "\xc3\xa9\xe2\x82\xac"},
        {"06 03 3dd8 00de", usb::Error::Success, "\xf0\x9f\x98\x80"}, // surrogate pair
        {"04 03 3dd8", usb::Error::Success, "\xef\xbf\xbd"}, // unpaired
        {"06 03 4100 0000", usb::Error::Success, "A"}, // stops at NUL
        {"0a 02 4100", usb::Error::Io, ""}, // not a string descriptor
        {"01 03", usb::Error::Io, ""},
        {"03", usb::Error::Io, ""},
        {"", usb::Error::Io, ""},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b = hex(c.bytes);
        std::string out = "junk";
        EXPECT_EQ(usb::decodeStringDescriptor(b, out), c.error) << c.bytes;
        EXPECT_EQ(out, c.text) << c.bytes;
    }
}

} // namespace
