#include "platform/dnssd/host_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::dnssd {

namespace {

HostLookup resolve(const std::string &name, int family)
{
    HostLookup result;
    addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int gai = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (gai != 0) {
        result.error = ::gai_strerror(gai);
        return result;
    }
    for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST] = {};
        if (!a->ai_addr || ::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0
            || text[0] == 0)
            continue;
        HostAddress address {a->ai_family, text};
        if (std::none_of(result.addresses.begin(), result.addresses.end(),
                [&address](const HostAddress &h) { return h.family == address.family && h.text == address.text; }))
            result.addresses.push_back(std::move(address));
    }
    ::freeaddrinfo(found);
    if (result.addresses.empty())
        result.error = "no address";
    return result;
}

} // namespace

HostLookup lookupHost(const std::string &name, int family, std::chrono::milliseconds limit)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        HostLookup result;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, name, family] {
            HostLookup result = resolve(name, family);
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->finished = true;
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error &e) {
        return {{}, false, std::string("no thread for the look-up: ") + e.what()};
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, limit, [&shared] { return shared->finished; }))
        return {{}, true, "timed out"};
    return std::move(shared->result);
}

} // namespace platform::dnssd
