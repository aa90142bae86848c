// The kit's product.cfg merge: two documents (a working copy and a project
// copy) are parsed, merged and printed as the installer writes them.
// Input: u16 length of the first document, the first, then the second.
#include "appkit/QMProductConfig.h"
#include "platform/log/log.h"
#include "testenv/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::log::facility()->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using qm::Json;
    using qm::QMProductConfig;
    kelmar::fuzz::Input in(data, size);
    std::string first = in.text(in.take<uint16_t>());
    std::string second = in.text(in.left());
    auto dst = QMProductConfig::parseJSON(first, "dst");
    auto src = QMProductConfig::parseJSON(second, "src");
    for (const auto *doc : {&dst, &src}) {
        if (!*doc)
            continue;
        auto info = (*doc)->find("printer_info");
        if (info != (*doc)->end() && info->is_array())
            for (const auto &entry : *info)
                if (entry.is_object())
                    (void)qm::QMCFGModel::fromJson(entry).description();
    }
    if (!dst || !src)
        return 0;
    Json result = Json::object();
    auto split = QMProductConfig::splitKeys(*dst, *src);
    QMProductConfig::handleUniqueKeys(split.unique, *dst, *src, result);
    QMProductConfig::handleCommonKeys(split.common, *dst, *src, result);
    try {
        (void)result.dump(2);
    } catch (const Json::exception &) {
        // Text that is not UTF-8 cannot be printed strictly; the merge reports it.
    }
    return 0;
}
