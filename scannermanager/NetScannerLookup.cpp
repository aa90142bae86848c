#include "scannermanager/NetScannerLookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "platform/dnssd/dnssd.h"
#include "scannermanager/ScanLog.h"

namespace scannermanager {

namespace {

using namespace std::chrono;

constexpr const char *kServiceType = "_ipps._tcp.";
constexpr const char *kDomain = "local.";
constexpr milliseconds kBrowseTime{5000};
constexpr milliseconds kResolveTime{5000};

// Copies at most size-1 bytes of text, never cutting a UTF-8 sequence.
void CopyText(char *dst, size_t size, const std::string &text) {
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Fills the record from a resolved service and calls back; -1 when the
// service has no address.
int ReportService(const platform::dnssd::ServiceInfo &service, NetScannerRecord &record) {
    if (service.addresses.empty())
        return -1;
    for (const auto &a : service.addresses) {
        if (a.family == AF_INET) {
            CopyText(record.ipv4, sizeof record.ipv4, a.text);
        } else {
            CopyText(record.ipv6, sizeof record.ipv6, a.text);
            record.scopeId = a.scopeId;
        }
    }
    if (!service.hostTarget.empty())
        CopyText(record.host, sizeof record.host, service.hostTarget);
    if (auto value = service.txtValue("usb_MDL")) {
        std::string text = *value;
        // Some devices repeat the key inside the value.
        if (text.find("usb_MDL=") != std::string::npos)
            text = text.size() > 8 ? text.substr(8) : std::string();
        CopyText(record.model, sizeof record.model, text);
    }
    return record.callback(record.context, &record);
}

} // namespace

int browseNetScanners(void *context, NetScannerCallback callback) {
    std::unique_ptr<platform::dnssd::Browser> browser = platform::dnssd::createBrowser();
    return browseNetScanners(browser.get(), context, callback);
}

int browseNetScanners(platform::dnssd::Browser *browser, void *context, NetScannerCallback callback) {
    if (browser == nullptr || callback == nullptr || !browser->start(kServiceType, kDomain))
        return 0;
    NetScannerRecord record{};
    record.callback = callback;
    record.context = context;

    const auto deadline = steady_clock::now() + kBrowseTime;
    bool done = false;
    while (!done) {
        const auto now = steady_clock::now();
        if (now >= deadline)
            break;
        // next() waits for the rest of the browse time when nothing comes.
        auto event = browser->next(duration_cast<milliseconds>(deadline - now));
        if (!event)
            break;
        if (event->kind == platform::dnssd::BrowseEvent::Failed) {
            done = true;
            continue;
        }
        if (event->kind != platform::dnssd::BrowseEvent::Found)
            continue;
        platform::dnssd::ServiceInfo service;
        int result = 1;
        if (browser->resolve(event->name, kServiceType, kDomain, kResolveTime, service))
            result = ReportService(service, record);
        // The browse ends with the first batch, even when the callback asks
        // for more.
        if (result == 0 || !event->moreComing)
            done = true;
    }
    browser->stop();
    return 0;
}

namespace {

int32_t MatchAddress(void *context, NetScannerRecord *found) {
    auto *query = static_cast<NetScannerRecord *>(context);
    const bool v4 = found->ipv4[0] != '\0' && std::strstr(query->ipv4, found->ipv4) != nullptr;
    const bool v6 = found->ipv6[0] != '\0' && std::strstr(query->ipv4, found->ipv6) != nullptr;
    if (!v4 && !v6)
        return 1;
    std::memcpy(query->ipv4, found->ipv4, sizeof query->ipv4);
    std::memcpy(query->ipv6, found->ipv6, sizeof query->ipv6);
    std::memcpy(query->model, found->model, sizeof query->model);
    std::memcpy(query->host, found->host, sizeof query->host);
    query->scopeId = found->scopeId;
    return 0;
}

} // namespace

int findNetScannerModel(char *model, size_t size, const char *address) {
    std::unique_ptr<platform::dnssd::Browser> browser = platform::dnssd::createBrowser();
    return findNetScannerModel(browser.get(), model, size, address);
}

int findNetScannerModel(platform::dnssd::Browser *browser, char *model, size_t size, const char *address) {
    NetScannerRecord query{};
    if (address != nullptr)
        CopyText(query.ipv4, sizeof query.ipv4, address);
    browseNetScanners(browser, &query, MatchAddress);
    if (query.model[0] == '\0' || model == nullptr || size == 0)
        return -1;
    CopyText(model, size, query.model);
    return 0;
}

namespace {

// One non-blocking connection attempt of at most 5 seconds.
bool ConnectOnce(const sockaddr_storage &addr, socklen_t len) {
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        smLog("create socket fail!:%s:%d", std::strerror(errno), fd);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        smLog("fcntl fail!:%s:%d", std::strerror(errno), -1);
        ::close(fd);
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0) {
        ::close(fd);
        return true;
    }
    if (errno != EINPROGRESS) {
        smLog("connect fail immediately!:%s:%d", std::strerror(errno), -1);
        ::close(fd);
        return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 5000);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
        int err = 0;
        socklen_t errLen = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) {
            smLog("getsockopt fail!:%s", std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (err == 0) {
            ::close(fd);
            return true;
        }
        errno = err;
    } else if (ready == 0) {
        errno = ETIMEDOUT;
    }
    const int saved = errno;
    ::close(fd);
    smLog("connect fail!:%s", std::strerror(saved));
    return false;
}

} // namespace

bool testTcpPort(const char *address, int port) {
    if (address == nullptr)
        return false;
    std::string text(address);
    std::string scope;
    if (const size_t pct = text.find('%'); pct != std::string::npos) {
        scope = text.substr(pct + 1);
        text.resize(pct);
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
    if (scope.empty() && address[text.size()] == '\0' && inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        if (!scope.empty()) {
            // A scope of digits is an interface index, other text an
            // interface name.
            if (scope.find_first_not_of("0123456789") == std::string::npos && scope.size() <= 9)
                v6->sin6_scope_id = uint32_t(std::stoul(scope));
            else
                v6->sin6_scope_id = if_nametoindex(scope.c_str());
        }
        len = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    smLog("test ip tcp port:%s:%d", address, port);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (ConnectOnce(addr, len)) {
            smLog("test ip tcp port success:%d", attempt);
            return true;
        }
    }
    return false;
}

} // namespace scannermanager
