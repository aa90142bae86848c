// kelmar-ica-host: plays the image capture host for the demo. Starts the
// scanner module, opens the USB scanner at a location, shows its name and
// selected unit, scans one page into a TIFF document in a folder and prints
// what the module told the host along the way.
//
//   kelmar-ica-host --module build/bin/foxglove --location 1100000 --out DIR [--resolution 200]
//                   [--width 200 --height 160]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/imagecapture/ICADevices.h"
#include "platform/imagecapture/UTTypes.h"
#include "platform/imagecapture/testing/TestHost.h"

int main(int argc, char **argv) {
    std::map<std::string, std::string> opt = {{"--resolution", "200"}, {"--width", "200"}, {"--height", "160"}};
    for (int i = 1; i + 1 < argc; i += 2)
        opt[argv[i]] = argv[i + 1];
    if (!opt.count("--module") || !opt.count("--location") || !opt.count("--out")) {
        std::fprintf(stderr, "usage: %s --module PATH --location HEX --out DIR [--resolution N]\n", argv[0]);
        return 2;
    }
    ica::testing::TestHost host;
    if (!host.start(opt["--module"])) {
        std::fprintf(stderr, "the module did not connect\n");
        return 1;
    }
    using ica::Dict;
    Dict open = host.request({{"slot", 0}, {"location", std::strtoul(opt["--location"].c_str(), nullptr, 16)}});
    if (open.value("result", -1) != 0) {
        std::fprintf(stderr, "open failed: %s\n", open.dump().c_str());
        return 1;
    }
    const uint32_t dev = open["object"];
    std::printf("opened %s (handle %u)\n", open["info"]["name"].get<std::string>().c_str(), dev);
    Dict unit = host.request({{"slot", 17}, {"object", dev}, {"dict", Dict::object()}})["dict"]["device"];
    std::printf("flatbed: %s dpi, physical size %s x %s\n", unit["ICAP_XRESOLUTION"]["value"].dump().c_str(),
                unit["ICAP_PHYSICALWIDTH"]["value"].dump().c_str(), unit["ICAP_PHYSICALHEIGHT"]["value"].dump().c_str());
    const Dict area = {{"ICAP_PIXELTYPE", {{"value", 2}}},
                       {"ICAP_BITDEPTH", {{"value", 8}}},
                       {"ICAP_XRESOLUTION", {{"value", std::atoi(opt["--resolution"].c_str())}}},
                       {"offsetX", 0},
                       {"offsetY", 0},
                       {"width", std::atoi(opt["--width"].c_str())},
                       {"height", std::atoi(opt["--height"].c_str())},
                       {"progressNotificationNoData", true},
                       {"document format", ica::kUTTypeTIFF},
                       {"document folder", opt["--out"]},
                       {"document name", "scan"}};
    Dict set = host.request({{"slot", 18}, {"object", dev}, {"dict", {{"userScanArea", area}}}});
    if (set.value("result", -1) != 0) {
        std::fprintf(stderr, "parameters refused: %s\n", set.dump().c_str());
        return 1;
    }
    Dict start = host.request({{"slot", 20}, {"object", dev}, {"dict", Dict::object()}});
    std::map<std::string, int> seen;
    std::string document;
    for (const Dict &n : host.notifications) {
        seen[n.value(ica::kICANotificationTypeKey, "?")]++;
        if (n.contains(ica::kICANotificationScannerDocumentNameKey))
            document = n[ica::kICANotificationScannerDocumentNameKey];
        if (n.contains(ica::kICANotificationSubTypeKey))
            std::printf("message: %s\n", n[ica::kICANotificationSubTypeKey].get<std::string>().c_str());
    }
    for (const auto &[type, count] : seen)
        std::printf("notifications %-20s %d\n", type.c_str(), count);
    host.request({{"slot", 2}, {"object", dev}});
    host.stop();
    if (start.value("result", -1) != 0 || document.empty()) {
        std::fprintf(stderr, "scan failed: %s\n", start.dump().c_str());
        return 1;
    }
    std::printf("document: %s\n", document.c_str());
    return 0;
}
