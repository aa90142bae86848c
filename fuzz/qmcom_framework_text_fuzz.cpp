// The framework's text helpers on text from devices and callers, and a
// configuration text parsed and printed as the framework logs it. Byte 0
// picks the helper; for the pattern test, a u8 length of the pattern follows.
#include "QMCOM/Code/Private/NSData+Private.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCNetInfo.h"
#include "platform/json/bounded_json.h"
#include "testenv/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kelmar::fuzz::Input in(data, size);
    const uint8_t road = in.take<uint8_t>() % 6;
    switch (road) {
    case 0: {
        std::string pattern = in.text(in.take<uint8_t>());
        std::string text = in.text(in.left());
        (void)qmc::_isValidateByRegex(text, pattern);
        break;
    }
    case 1: {
        std::string text = in.text(in.left());
        (void)qmc::_isIPAddress(text);
        (void)qmc::_isMACAddress(text);
        (void)qmc::_isHostName(text);
        (void)qmc::_isSafe(text);
        break;
    }
    case 2: {
        std::string text = in.text(in.left());
        auto decoded = qmc::_URLDecode(text);
        if (decoded && !qmc::isValidUTF8(*decoded))
            __builtin_trap();
        if (qmc::_URLDecode(qmc::_URLEncode(text)) != std::optional<std::string>(text) && qmc::isValidUTF8(text))
            __builtin_trap();
        break;
    }
    case 3: {
        std::string text = in.text(in.left());
        (void)qmc::qmc_extractPrinterType(text);
        std::string c = text.substr(0, text.find('\0'));
        (void)qmc::qmc_stringFromCString(c.c_str());
        break;
    }
    case 4: {
        std::vector<uint8_t> bytes = in.rest();
        (void)qmc::_UTF8String(bytes);
        (void)qmc::_hexadecimaString(bytes);
        (void)qmc::base64DecodeIgnoringUnknown(std::string(bytes.begin(), bytes.end()));
        (void)qmc::RC4DecryptString(std::string(bytes.begin(), bytes.end()), "key");
        break;
    }
    default: {
        std::string text = in.text(in.left());
        nlohmann::ordered_json cfg;
        if (platform::json::parseBounded(text, cfg))
            (void)qmc::describeText(cfg);
        break;
    }
    }
    return 0;
}
