#include "commandfilter/DeviceID.h"

#include "QMCOM/Code/Public/NSString+QMC.h"

namespace commandtoqm {

namespace {

template <class Fn> void forEachPart(std::string_view text, char separator, Fn fn)
{
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        fn(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

} // namespace

std::optional<std::map<std::string, std::string>> deviceIDKeys(std::string_view deviceID)
{
    auto decoded = qmc::_URLDecode(deviceID);
    if (!decoded)
        return std::nullopt;
    std::map<std::string, std::string> keys;
    forEachPart(*decoded, ';', [&](std::string_view piece) {
        if (piece.empty())
            return;
        const size_t first = piece.find(':');
        const size_t last = piece.rfind(':');
        // "A:B:C" records C under A; a piece without ':' is its own key and value.
        std::string key(piece.substr(0, first));
        std::string value(last == std::string_view::npos ? piece : piece.substr(last + 1));
        keys[std::move(key)] = std::move(value);
    });
    return keys;
}

std::optional<std::string> modelFromDeviceID(std::string_view deviceID)
{
    auto keys = deviceIDKeys(deviceID);
    if (!keys)
        return std::nullopt;
    auto mdl = keys->find("MDL");
    if (mdl == keys->end())
        return std::nullopt;
    std::string model = qmc::qmc_extractPrinterType(mdl->second);
    if (model.empty())
        return std::nullopt;
    return model;
}

} // namespace commandtoqm
