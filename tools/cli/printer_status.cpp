// kelmar-printer-status: lists the USB printers libqmcom sees and prints the
// static and dynamic status of each (or of the chosen one) as JSON decoded by
// the model module.
#include <qmcom.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths/paths.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string config;
    std::string modules;
    std::string serial;  // empty: every printer
    uint32_t timeoutMs = 3000;
    bool listOnly = false;
};

void Usage(FILE* out)
{
    std::fputs("usage: kelmar-printer-status [--config FILE] [--modules DIR] [--serial SN]\n"
               "                             [--timeout MS] [--list]\n"
               "  --config FILE  product configuration (default: the installed one, else\n"
               "                 product.cfg beside the program or of the source tree)\n"
               "  --modules DIR  folder of the model modules (default: the installed one,\n"
               "                 else ../lib beside the program)\n"
               "  --serial SN    only the printer with this serial number\n"
               "  --timeout MS   status request timeout (default 3000)\n"
               "  --list         only list the printers\n",
               out);
}

fs::path ProgramDir()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// The installed system's configuration and model modules (under KELMAR_ROOT).
const char* const kInstalledConfig = "/Library/Printers/Kelmar/Agents/ProductModules/product.cfg";
const char* const kInstalledModules = "/Library/Printers/Kelmar/Agents/ProductModules";

fs::path InstalledPath(const char* fixed)
{
    try {
        return platform::resolve(fixed);
    } catch (const platform::PathError&) {
        return {};
    }
}

std::string DefaultConfig()
{
    const fs::path dir = ProgramDir();
    const fs::path candidates[] = {
        InstalledPath(kInstalledConfig),
        dir / "product.cfg",
        dir / ".." / ".." / "resources" / "product.cfg",  // build*/bin of the tree
    };
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c.lexically_normal().string();
    }
    return {};
}

std::string DefaultModules()
{
    std::error_code ec;
    const fs::path installed = InstalledPath(kInstalledModules);
    if (!installed.empty() && fs::is_directory(installed, ec)) return installed.string();
    return (ProgramDir() / ".." / "lib").lexically_normal().string();
}

// Fixed-size text fields of the device records are not always terminated.
std::string Field(const char* p, size_t n)
{
    return std::string(p, strnlen(p, n));
}

std::string JsonString(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

int Fail(const char* what, QMCOMError e)
{
    std::fprintf(stderr, "kelmar-printer-status: %s: %s (%u)\n", what, QMCOM_GetErrorStr(e),
                 static_cast<unsigned>(e));
    return 1;
}

// One status block as JSON text from the model module; empty with an error on stderr.
bool QueryStatus(const _USB_Device_st& dev, StatusType type, uint32_t timeout, std::string& json)
{
    _USB_Device_Name_st name;
    std::memset(&name, 0, sizeof name);
    name.Size = sizeof name;
    name.Type = USBDeviceNameType_URI;
    name.LocationID = dev.LocationID;
    std::memcpy(name.u.URI, dev.URI, sizeof name.u.URI);
    name.u.URI[sizeof name.u.URI - 1] = '\0';
    _QM_Packet_st pkt{0, nullptr};
    QMCOMError e = TL_USB_GetStatusInfo(&name, type, 1, StatusParseFormat_Json, timeout, &pkt);
    if (e != QM_Success) {
        std::fprintf(stderr, "kelmar-printer-status: %s status of %s: %s (%u)\n",
                     type == StatusType_QueryStatic ? "static" : "dynamic",
                     Field(dev.URI, sizeof dev.URI).c_str(), QMCOM_GetErrorStr(e), static_cast<unsigned>(e));
        return false;
    }
    json.assign(pkt.pData ? pkt.pData : "", pkt.pData ? strnlen(pkt.pData, pkt.iSize) : 0);
    QMCOM_Free(pkt.pData);
    if (json.empty()) json = "null";
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&](const char* flag) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kelmar-printer-status: %s needs a value\n", flag);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--config") opt.config = value("--config");
        else if (a == "--modules") opt.modules = value("--modules");
        else if (a == "--serial") opt.serial = value("--serial");
        else if (a == "--timeout") {
            char* end = nullptr;
            const char* v = value("--timeout");
            unsigned long t = std::strtoul(v, &end, 10);
            if (*v == '\0' || *end != '\0' || t == 0 || t > 600000) {
                std::fprintf(stderr, "kelmar-printer-status: bad --timeout '%s'\n", v);
                return 2;
            }
            opt.timeoutMs = static_cast<uint32_t>(t);
        } else if (a == "--list") opt.listOnly = true;
        else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kelmar-printer-status: unknown option '%s'\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (opt.config.empty()) opt.config = DefaultConfig();
    if (opt.config.empty()) {
        std::fputs("kelmar-printer-status: no product.cfg found; give one with --config\n", stderr);
        return 1;
    }
    if (opt.modules.empty()) opt.modules = DefaultModules();

    // A path that is not a file would be taken as JSON text by the library.
    std::error_code ec;
    if (!fs::is_regular_file(opt.config, ec)) {
        std::fprintf(stderr, "kelmar-printer-status: %s: no such file\n", opt.config.c_str());
        return 1;
    }
    if (QMCOMError e = TL_LoadProductCfgFile(opt.config.c_str(), opt.modules.c_str()); e != QM_Success)
        return Fail(("loading " + opt.config).c_str(), e);

    uint32_t count = 0;
    _USB_Device_st* list = nullptr;
    if (QMCOMError e = TL_USB_GetDeviceList(&count, &list); e != QM_Success)
        return Fail("listing USB printers", e);

    std::vector<_USB_Device_st> devices;
    for (uint32_t i = 0; i < count; ++i) {
        if (opt.serial.empty() || Field(list[i].SerialNumber, sizeof list[i].SerialNumber) == opt.serial)
            devices.push_back(list[i]);
    }
    QMCOM_Free(list);
    std::fprintf(stderr, "kelmar-printer-status: %u USB printer(s) found\n", static_cast<unsigned>(count));
    if (devices.empty()) {
        if (opt.serial.empty())
            std::fputs("kelmar-printer-status: no USB printer found\n", stderr);
        else
            std::fprintf(stderr, "kelmar-printer-status: no USB printer with serial '%s'\n", opt.serial.c_str());
        return 1;
    }

    bool ok = true;
    std::string out = "[\n";
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        char ids[64];
        std::snprintf(ids, sizeof ids, "\"vid\": %u, \"pid\": %u, \"location_id\": %u",
                      static_cast<unsigned>(d.VID), static_cast<unsigned>(d.PID),
                      static_cast<unsigned>(d.LocationID));
        out += "  {\"manufacturer\": " + JsonString(Field(d.Manufacturer, sizeof d.Manufacturer)) +
               ", \"model\": " + JsonString(Field(d.ModelName, sizeof d.ModelName)) +
               ", \"serial\": " + JsonString(Field(d.SerialNumber, sizeof d.SerialNumber)) +
               ", \"uri\": " + JsonString(Field(d.URI, sizeof d.URI)) + ", " + ids;
        if (!opt.listOnly) {
            std::string st, dy;
            bool good = QueryStatus(d, StatusType_QueryStatic, opt.timeoutMs, st);
            good = QueryStatus(d, StatusType_QueryDynamic, opt.timeoutMs, dy) && good;
            ok = ok && good;
            out += ",\n   \"static\": " + (good || !st.empty() ? (st.empty() ? "null" : st) : "null") +
                   ",\n   \"dynamic\": " + (dy.empty() ? "null" : dy);
        }
        out += i + 1 < devices.size() ? "},\n" : "}\n";
    }
    out += "]\n";
    std::fputs(out.c_str(), stdout);
    return ok ? 0 : 1;
}
