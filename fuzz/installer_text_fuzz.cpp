// The installer's parsers of outside text (PPD device ids, lpoptions output,
// machine profiles, typed addresses and passwords, ACL reply heads) and the
// queue names and descriptions made from device and user text. Byte 0 picks
// the road; queue names must come out as CUPS accepts them.
#include <algorithm>
#include <string_view>

#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "installer/Manager/QMScript.h"
#include "installer/Manager/QMText.h"
#include "platform/system/system.h"
#include "testenv/fuzz_input.h"

namespace {

bool acceptedByCUPS(std::string_view name)
{
    if (name.empty() || name.size() > installer::kMaxQueueNameBytes || !installer::utf8CodePoints(name))
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || std::string_view("/\\?'\"#").find(c) != std::string_view::npos;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using installer::QMCommonUtils;
    using installer::QMScript;
    kelmar::fuzz::Input in(data, size);
    const uint8_t road = in.take<uint8_t>() % 5;
    switch (road) {
    case 0: {
        const std::string text = in.text(in.left());
        if (!acceptedByCUPS(QMScript::queueNameFrom(text)))
            __builtin_trap();
        const std::string desc = QMScript::queueDescriptionFrom(text);
        if (desc.size() > installer::kMaxQueueDescriptionBytes || !installer::utf8CodePoints(desc)
            || std::any_of(desc.begin(), desc.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            __builtin_trap();
        // Against queues named after the same text: the new name is free and acceptable.
        const std::string name = QMScript::queueNameFrom(text);
        const installer::QueueList queues {{{"printer-name", name}, {"printer-info", desc}},
            {{"printer-name", name + "_2"}, {"printer-info", desc + " 2"}}};
        const std::string dest = QMScript::checkoutDest(name, queues);
        if (!acceptedByCUPS(dest) || installer::equalsIgnoringCase(dest, name)
            || installer::equalsIgnoringCase(dest, name + "_2"))
            __builtin_trap();
        if (QMScript::checkNameCanUse(desc, queues).size() > installer::kMaxQueueDescriptionBytes)
            __builtin_trap();
        break;
    }
    case 1: {
        const std::string line = in.text(in.left());
        (void)QMCommonUtils::qm_MDLFromPPDLineData(line);
        (void)QMCommonUtils::qm_compareSeries(line, "kvt3190");
        (void)QMScript::samePrinterType(line.substr(0, line.size() / 2), line.substr(line.size() / 2));
        break;
    }
    case 2: {
        const std::string text = in.text(in.left());
        (void)QMScript::pageSizeFromOptions(text);
        (void)installer::QMApp::deviceInfoFromProfile(text);
        (void)platform::system::prettyNameFromOsRelease(text);
        break;
    }
    case 3: {
        const uint64_t mode = in.take<uint8_t>();
        const std::string text = in.text(in.left());
        (void)QMCommonUtils::qm_checkSearchStrType(text);
        (void)QMCommonUtils::qm_isVailePassword(text);
        (void)QMCommonUtils::qm_isLegalPwd(text, mode);
        (void)QMCommonUtils::qm_subString(text, mode);
        (void)QMCommonUtils::isPPDSafeUUID(text);
        break;
    }
    case 4: {
        const std::vector<uint8_t> head = in.rest();
        uint32_t dataSize = 0;
        (void)installer::QMPrinterDataSource::capableFromHead(head, &dataSize);
        break;
    }
    }
    return 0;
}
