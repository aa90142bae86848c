#include "QMCOM/Code/Public/QMCUSBPrinter.h"

#include <cstdio>
// GCC 12 reports a false "may be used uninitialized" inside <regex> at -O2
// (GCC bug 105562); the warning is about the library, not this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "platform/log/log.h"

namespace qmc {

namespace {

// UTF-16 units of a UTF-8 text; nullopt when the bytes are not UTF-8.
std::optional<std::u16string> toUTF16(const std::string &utf8)
{
    if (!isValidUTF8(utf8))
        return std::nullopt;
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            len = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string orNull(const std::optional<std::string> &s) { return s ? *s : std::string("(null)"); }

} // namespace

std::shared_ptr<QMCUSBPrinter> QMCUSBPrinter::initWithURI(const std::string &uri)
{
    auto printer = std::make_shared<QMCUSBPrinter>();
    printer->setURI(uri);

    // Device URIs are short; a longer text is only kept, never parsed
    // (the regex engine recurses per character).
    static const std::regex kUSBURI(R"(usb://([^/]+)/([^?]+)\?serial=([^&]+))");
    std::smatch m;
    if (uri.size() > 4096 || !std::regex_search(uri, m, kUSBURI))
        return printer;

    auto fill = [&](int group, auto getter, auto setter) {
        if (!((*printer).*getter)().empty())
            return;
        if (auto decoded = _URLDecode(m[group].str()))
            ((*printer).*setter)(*decoded);
    };
    fill(1, &QMCUSBPrinter::manufacturer, &QMCUSBPrinter::setManufacturer);
    fill(2, &QMCUSBPrinter::product, &QMCUSBPrinter::setProduct);
    fill(3, &QMCUSBPrinter::serialNumber, &QMCUSBPrinter::setSerialNumber);
    return printer;
}

std::shared_ptr<QMCUSBPrinter> QMCUSBPrinter::initWithVID(uint16_t vid, uint16_t pid, uint32_t locationID)
{
    auto printer = std::make_shared<QMCUSBPrinter>();
    printer->setVID(vid);
    printer->setPID(pid);
    printer->setLocationID(locationID);
    return printer;
}

std::shared_ptr<QMCUSBPrinter> QMCUSBPrinter::initWithManufacturer(const std::optional<std::string> &manufacturer,
    const std::optional<std::string> &product, const std::optional<std::string> &serialNumber)
{
    auto printer = std::make_shared<QMCUSBPrinter>();
    if (manufacturer)
        printer->setManufacturer(*manufacturer);
    if (product)
        printer->setProduct(*product);
    if (serialNumber)
        printer->setSerialNumber(*serialNumber);
    if (manufacturer && product && serialNumber && printer->URI().empty()) {
        printer->setURI("usb://" + _URLEncodePath(*manufacturer) + "/" + _URLEncodePath(*product)
            + "?serial=" + _URLEncode(*serialNumber));
    }
    return printer;
}

std::optional<std::string> QMCUSBPrinter::_URIFromManufacturer(const std::optional<std::string> &manufacturer,
    const std::optional<std::string> &product, const std::optional<std::string> &serialNumber)
{
    std::string uri = "usb://" + orNull(manufacturer) + "/" + orNull(product) + "?serial=" + orNull(serialNumber);

    // Each decoding shortens the text or leaves it as it is, so this ends.
    for (;;) {
        auto decoded = _URLDecode(uri);
        if (!decoded || !_isSafe(*decoded))
            return std::nullopt;
        if (*decoded == uri)
            break;
        uri = std::move(*decoded);
    }
    return _URLEncode(uri);
}

std::optional<std::string> QMCUSBPrinter::_UUIDFromSN(const std::string &serialNumber)
{
    auto units = _isSafe(serialNumber) ? toUTF16(serialNumber) : std::nullopt;
    if (!units || units->empty() || units->size() > 16) {
        platform::log::systemLogNotice("中间件错误: 序列号⻓度必须在 1～16 个字符之间！");
        return std::nullopt;
    }
    uint8_t bytes[16] = {};
    const size_t offset = 16 - units->size();
    for (size_t i = 0; i < units->size(); ++i)
        bytes[offset + i] = static_cast<uint8_t>((*units)[i] & 0xFF);

    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
        bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
        bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text);
}

nlohmann::ordered_json QMCUSBPrinter::describe() const
{
    nlohmann::ordered_json j = QMCPrinter::describe();
    std::lock_guard<std::mutex> lock(mutex_);
    j["VID"] = VID_;
    j["PID"] = PID_;
    j["locationID"] = locationID_;
    j["manufacturer"] = manufacturer_;
    j["product"] = product_;
    j["serialNumber"] = serialNumber_;
    return j;
}

platform::dispatch::Queue QMCUSBPrinter::queue()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!queue_)
        queue_ = platform::dispatch::makeSerialQueue("com.orvne.usb.manager.queue");
    return queue_;
}

} // namespace qmc
