// A CUPS backend for the "usb" scheme that prints to a printer on the
// simulated bus (KELMAR_USB_SIM) through platform/usb, for tests whose cupsd
// should deliver jobs to tools/sim/printer.py: CUPS's own usb backend speaks
// libusb and cannot reach that bus. Everything before it (queue, PPD,
// filters, cupsd) stays real.
//
// It takes the queue's device URI as the installer writes it,
// "usb://<manufacturer>/<product>?serial=<serial>", and sends the job to the first printer-class interface of the
// device whose USB strings are those three, waiting for the device as CUPS's
// backend does while it is not there. As CUPS's, it holds that interface for
// the whole job, also for a job of CUPS commands, which sends no data. Run
// with no arguments it lists nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cups/http.h>

#include "platform/usb/usb.h"

namespace usb = platform::usb;

namespace {

// Exit codes of CUPS backends.
constexpr int kBackendOk = 0;
constexpr int kBackendFailed = 1;
constexpr int kBackendStop = 4;

constexpr uint8_t kPrinterClass = 7;
constexpr unsigned kWriteTimeoutMs = 30000;

struct UsbURI
{
    std::string manufacturer, product, serial;
};

// The three parts of "usb://<manufacturer>/<product>?serial=<serial>",
// percent escapes decoded (libcups, as CUPS's backends parse their URIs).
std::optional<UsbURI> parseURI(const std::string &uri)
{
    char scheme[32], user[256], host[1024], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
            &port, resource, sizeof resource)
            < HTTP_URI_STATUS_OK
        || std::string(scheme) != "usb")
        return std::nullopt;
    const std::string path = resource;
    const std::size_t query = path.find("?serial=");
    if (path.empty() || path[0] != '/' || query == std::string::npos)
        return std::nullopt;
    const std::size_t serialAt = query + 8;
    const std::size_t amp = path.find('&', serialAt);
    return UsbURI {host, path.substr(1, query - 1),
        path.substr(serialAt, amp == std::string::npos ? std::string::npos : amp - serialAt)};
}

// The listed device with these strings, or nullopt.
std::optional<usb::DeviceInfo> findPrinter(usb::Context &context, const UsbURI &uri)
{
    std::vector<usb::DeviceInfo> devices;
    if (context.devices(devices) != usb::Error::Success)
        return std::nullopt;
    for (const auto &d : devices)
        if (d.manufacturer == uri.manufacturer && d.product == uri.product && d.serialNumber == uri.serial)
            return d;
    return std::nullopt;
}

// Sends the whole file descriptor to the endpoint; false after a failed write.
bool sendAll(usb::Device &device, uint8_t endpoint, int fd, std::size_t &sent)
{
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "ERROR: Unable to read print data\n");
            return false;
        }
        std::size_t at = 0;
        while (at < static_cast<std::size_t>(n)) {
            std::size_t done = 0;
            const usb::Error e = device.bulkWrite(endpoint, buffer.data() + at, n - at, &done, kWriteTimeoutMs);
            at += done;
            sent += done;
            if (e != usb::Error::Success) {
                std::fprintf(stderr, "ERROR: Unable to send print data: %s\n", usb::errorName(e));
                return false;
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 1)
        return kBackendOk;
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return kBackendFailed;
    }
    const char *deviceURI = std::getenv("DEVICE_URI");
    const auto uri = parseURI(deviceURI ? deviceURI : argv[0]);
    if (!uri) {
        std::fprintf(stderr, "ERROR: Not a USB printer URI: %s\n", deviceURI ? deviceURI : argv[0]);
        return kBackendStop;
    }
    if (!std::getenv("KELMAR_USB_SIM")) {
        std::fprintf(stderr, "ERROR: KELMAR_USB_SIM names no simulated bus\n");
        return kBackendStop;
    }
    int fd = 0, copies = 1;
    if (argc == 7) {
        fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open print file %s\n", argv[6]);
            return kBackendFailed;
        }
        copies = std::max(1, std::atoi(argv[4]));
    }

    std::unique_ptr<usb::Context> context;
    if (usb::Error e = usb::createContext(context); e != usb::Error::Success) {
        std::fprintf(stderr, "ERROR: No simulated bus: %s\n", usb::errorName(e));
        return kBackendFailed;
    }
    // As CUPS's usb backend: a printer that is not there is waited for
    // until cupsd ends the job.
    std::optional<usb::DeviceInfo> info;
    while (!(info = findPrinter(*context, *uri))) {
        std::fprintf(stderr, "STATE: +offline-report\nINFO: Waiting for printer to become available.\n");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::fprintf(stderr, "STATE: -offline-report\n");

    std::unique_ptr<usb::Device> device;
    if (usb::Error e = context->open(*info, device); e != usb::Error::Success) {
        std::fprintf(stderr, "ERROR: Unable to open the printer: %s\n", usb::errorName(e));
        return kBackendFailed;
    }
    const usb::InterfaceInfo *iface = nullptr;
    for (const auto &i : info->interfaces)
        if (i.interfaceClass == kPrinterClass && !iface)
            iface = &i;
    const usb::Endpoints endpoints = iface ? usb::findEndpoints(*iface) : usb::Endpoints {};
    if (!iface || !endpoints.bulkOut) {
        std::fprintf(stderr, "ERROR: The device has no printer interface\n");
        return kBackendStop;
    }
    if (usb::Error e = device->claimInterface(iface->number); e != usb::Error::Success) {
        std::fprintf(stderr, "ERROR: Unable to claim the printer interface: %s\n", usb::errorName(e));
        return kBackendFailed;
    }
    std::fprintf(stderr, "INFO: Sending data to printer.\n");
    std::size_t sent = 0;
    bool ok = true;
    for (int copy = 0; ok && copy < copies; ++copy) {
        if (copy > 0 && ::lseek(fd, 0, SEEK_SET) < 0) {
            std::fprintf(stderr, "ERROR: Unable to read the print file again for copy %d\n", copy + 1);
            ok = false;
            break;
        }
        ok = sendAll(*device, endpoints.bulkOut, fd, sent);
    }
    device->releaseInterface(iface->number);
    std::fprintf(stderr, "DEBUG: Sent %zu bytes to the printer\n", sent);
    if (ok)
        std::fprintf(stderr, "INFO: Ready to print.\n");
    return ok ? kBackendOk : kBackendFailed;
}
