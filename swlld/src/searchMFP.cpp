#include "searchMFP.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "DatagramWait.h"
#include "LLDLog.h"
#include "Slp.h"

namespace swlld {

namespace {

// The product's scanner models. Names are matched as case-insensitive parts
// of the model text a device reports; a name contained in a longer one must
// stand after it.
const LLDDeviceEntry kTable[] = {
    {"orvane KM3190DN", 0x34FA, 0x3190, 11, 15, 1, 0},
    {"orvane KM3190", 0x34FA, 0x3191, 11, 7, 1, 0},
    {"orvane KM2800", 0x34FA, 0x2800, 11, 3, 1, 0},
    {"orvane KM1600", 0x34FA, 0x1600, 10, 1, 1, 0},
    {"orvane KM1200", 0x34FA, 0x1200, 1, 1, 1, 0},
    {"", 0, 0, 0, 0, 0, 0},
};
std::atomic<const LLDDeviceEntry *> g_table{kTable};
std::atomic<UsbWalker> g_walker{&DefaultUsbWalker};
std::atomic<uint16_t> g_slpPort{slp::kPort};

constexpr int kMaxRows = 1000;
constexpr int kMaxProbeRecords = 256;

struct ProbeRecord {
    char model[256];
    char address[256];
    char mac[20];
    char netName[65];
};

struct ProbeTable {
    std::mutex lock;
    ProbeRecord records[kMaxProbeRecords];
    int count = 0;
};

void CopyText(char *dst, size_t size, const std::string &src) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), std::min(src.size(), size - 1));
}

std::string NumericAddress(const sockaddr *a, socklen_t len) {
    char host[NI_MAXHOST] = {};
    if (getnameinfo(a, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host;
}

void probe_device(ProbeTable *table, const sockaddr *ifaddr) {
    socklen_t iflen = ifaddr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::string ifText = NumericAddress(ifaddr, iflen);
    char port[8];
    std::snprintf(port, sizeof port, "%u", g_slpPort.load());

    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = ifaddr->sa_family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo *dest = nullptr;
    int fd = -1;
    if (ifaddr->sa_family == AF_INET6) {
        int err = getaddrinfo("FF02::116", port, &hints, &dest);
        if (err != 0) {
            LLDLog("[%s] [IPV6] failed to getaddrinfo with error(%d).\n", "probe_device", err);
            return;
        }
        reinterpret_cast<sockaddr_in6 *>(dest->ai_addr)->sin6_scope_id =
            reinterpret_cast<const sockaddr_in6 *>(ifaddr)->sin6_scope_id;
        fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            LLDLog("[%s] [IPV6] failed to create socket.\n", "probe_device");
            freeaddrinfo(dest);
            return;
        }
        // Multicast leaves through the interface of the address probed.
        unsigned ifindex = reinterpret_cast<const sockaddr_in6 *>(ifaddr)->sin6_scope_id;
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, sizeof ifindex);
    } else {
        if (getaddrinfo("255.255.255.255", port, &hints, &dest) != 0) {
            LLDLog("[%s] [IPV4] failed to getaddrinfo.\n", "probe_device");
            return;
        }
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            freeaddrinfo(dest);
            return;
        }
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            LLDLog("searchMFP:probe_device: [IPV4] failed to setsockopt with SO_BROADCAST.\n");
        sockaddr_in local;
        std::memcpy(&local, ifaddr, sizeof local);
        local.sin_port = 0;
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }

    uint8_t req[slp::kRequestSize];
    slp::BuildAttrRequest(req);
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            SleepMs(1000);
        if (::sendto(fd, req, sizeof req, 0, dest->ai_addr, dest->ai_addrlen) < 0)
            LLDLog("ip(%s):searchMFP:probe_device:  failed to sendto.\n", ifText.c_str());
    }
    // Answers are taken until 1 s 600 us after the last request: one bound
    // for the probe, however many datagrams arrive (a host that keeps
    // sending cannot hold the search).
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(1000600);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[slp::kReplyBuffer]);
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ReceiveBefore(fd, buf.get(), slp::kReplyBuffer, &from, &fromLen, deadline);
        if (n < 0)
            break;
        std::string model, mac, name;
        if (!slp::ReadModel(buf.get(), size_t(n), &model))
            continue;
        std::string source = NumericAddress(reinterpret_cast<sockaddr *>(&from), fromLen);
        slp::ReadMac(buf.get(), size_t(n), &mac);
        slp::ReadNetName(buf.get(), size_t(n), &name);
        std::lock_guard<std::mutex> guard(table->lock);
        bool known = false;
        for (int i = 0; i < table->count && !known; ++i)
            known = source == table->records[i].address;
        if (known)
            continue;
        if (table->count >= kMaxProbeRecords) {
            LLDLog("probe_device: table full, reply from %s dropped\n", source.c_str());
            continue;
        }
        ProbeRecord &r = table->records[table->count++];
        CopyText(r.model, sizeof r.model, model);
        CopyText(r.address, sizeof r.address, source);
        CopyText(r.mac, sizeof r.mac, mac);
        CopyText(r.netName, sizeof r.netName, name);
    }
    if (fd >= 0)
        ::close(fd);
    freeaddrinfo(dest);
}

} // namespace

const LLDDeviceEntry *LLDDeviceTable() { return g_table.load(); }
void SetLLDDeviceTableForTest(const LLDDeviceEntry *table) { g_table = table ? table : kTable; }
void SetUsbWalker(UsbWalker walker) { g_walker = walker ? walker : &DefaultUsbWalker; }
void searchMFP::SetSlpPortForTest(uint16_t port) { g_slpPort = port; }

void searchMFP::init(uint8_t platformType, bool usbSearch, bool netSearch) {
    LLDLog("%s:m_PlatformType=%d, bUsbSearch=%d, bNetSearch=%d\n", "init", platformType, usbSearch, netSearch);
    m_PlatformType = platformType;
    bUsbSearch = usbSearch;
    bNetSearch = netSearch;
    m_usbCount = m_netCount = 0;
    m_usbDevices.clear();
    m_netDevices.clear();
    m_devices.clear();
}

int32_t searchMFP::SearchDevices(int32_t *count) {
    if (bUsbSearch) {
        SearchUsbMFP();
        if (m_usbCount >= 1) {
            m_devices.insert(m_devices.end(), m_usbDevices.begin(), m_usbDevices.end());
        } else if (!bNetSearch) {
            if (count) *count = 0;
            return 0;
        }
    }
    if (bNetSearch) {
        m_netDevices.clear();
        SearchNetMFPAll();
        if (m_netCount > 0)
            m_devices.insert(m_devices.end(), m_netDevices.begin(), m_netDevices.end());
    }
    if (count) *count = m_usbCount + m_netCount;
    return 0;
}

bool searchMFP::isSupportScanner(const char *modelText, uint8_t platformType, LLDDeviceInfo *info) {
    const LLDDeviceEntry *t = LLDDeviceTable();
    for (int i = 0; i < kMaxRows && t[i].ModelName[0] != '\0'; ++i) {
        const LLDDeviceEntry &row = t[i];
        char name[65] = {};
        std::memcpy(name, row.ModelName, 64);
        if (!row.Supported || (platformType != 255 && row.PlatformType != platformType))
            continue;
        if (StrStrNoCase(modelText, name) == nullptr)
            continue;
        info->VendorId = 0;
        info->ProductId = 0;
        info->PlatformType = row.PlatformType;
        info->Flags = row.Flags;
        info->ConnectionType = LLD_CONNECTION_NET;
        std::memset(info->DeviceName, 0, sizeof info->DeviceName);
        std::memcpy(info->DeviceName, modelText, std::min<size_t>(std::strlen(modelText), 63));
        return true;
    }
    return false;
}

bool searchMFP::isSupportScanner(uint32_t vid, uint32_t pid, uint8_t platformType, LLDDeviceInfo *info) {
    LLDLog("isSupportScanner: vid = 0x%04X, pid = 0x%04X, PlatformType = 0x%0X\n", vid, pid, platformType);
    const LLDDeviceEntry *t = LLDDeviceTable();
    for (int i = 0; i < kMaxRows && t[i].ModelName[0] != '\0'; ++i) {
        const LLDDeviceEntry &row = t[i];
        if (row.Vid != vid || row.Pid != pid || (platformType != 255 && row.PlatformType != platformType))
            continue;
        info->VendorId = static_cast<uint16_t>(vid);
        info->ProductId = static_cast<uint16_t>(pid);
        info->PlatformType = platformType == 255 ? row.PlatformType : platformType;
        info->ConnectionType = LLD_CONNECTION_USB;
        info->Flags = row.Flags;
        std::memset(info->DeviceName, 0, sizeof info->DeviceName);
        std::memcpy(info->DeviceName, row.ModelName, 63);
        LLDLog("isSupportScanner: (%d)found: %s(0x%04x 0x%04x)\n", i, info->DeviceName, vid, pid);
        return true;
    }
    return false;
}

bool searchMFP::getUSBDeviceName(uint32_t vid, uint32_t pid, char *name, int32_t size) {
    if (name == nullptr || size <= 0)
        return false;
    const LLDDeviceEntry *t = LLDDeviceTable();
    for (int i = 0; i < kMaxRows && t[i].ModelName[0] != '\0'; ++i) {
        if (t[i].Vid != vid || t[i].Pid != pid)
            continue;
        size_t len = strnlen(t[i].ModelName, sizeof t[i].ModelName);
        size_t n = std::min<size_t>(len, size_t(size) - 1);
        std::memcpy(name, t[i].ModelName, n);
        name[n] = '\0';
        return true;
    }
    return false;
}

namespace {
// Scanners of the A3 family without a feeder.
struct FlatbedOnly {
    const char *model;
    uint16_t vid, pid;
};
constexpr FlatbedOnly kFlatbedOnly[] = {{"KM2800", 0x34FA, 0x2800}};
} // namespace

bool searchMFP::isFlatbedOnly(uint32_t vid, uint32_t pid) {
    for (const FlatbedOnly &m : kFlatbedOnly)
        if (m.vid == vid && m.pid == pid)
            return true;
    return false;
}

bool searchMFP::isFlatbedOnly(const char *modelText) {
    if (modelText == nullptr)
        return false;
    for (const FlatbedOnly &m : kFlatbedOnly)
        if (StrStrNoCase(modelText, m.model) != nullptr)
            return true;
    return false;
}

void searchMFP::SearchUsbMFP() {
    m_usbDevices.clear();
    UsbWalker walker = g_walker.load();
    std::vector<UsbDeviceSeen> devices;
    if (walker == nullptr || !walker(&devices))
        return;
    for (const UsbDeviceSeen &d : devices) {
        LLDLog("Found usbdevice = %x, locationID=%x, nVid=%04x, nPid=%04x\n", 0u, d.locationId, d.vid, d.pid);
        LLDDeviceInfo info{};
        if (!isSupportScanner(d.vid, d.pid, m_PlatformType, &info)) {
            LLDLog("Not suport: vid = 0x%04x, pid = 0x%04x\n", d.vid, d.pid);
            continue;
        }
        if (!d.serial.empty())
            std::memcpy(info.DeviceAddr, d.serial.data(), std::min<size_t>(d.serial.size(), 63));
        else
            std::snprintf(info.DeviceAddr, sizeof info.DeviceAddr, "usb=%u", d.locationId);
        LLDLog("Found Usb name :( %s )\n", info.DeviceAddr);
        m_usbDevices.push_back(info);
        ++m_usbCount;
    }
}

void searchMFP::SearchNetMFPAll() {
    auto table = std::make_unique<ProbeTable>();
    std::memset(table->records, 0, sizeof table->records);
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        LLDLog("%s: getifaddrs Error!\n", "SearchNetMFPAll");
        return;
    }
    std::vector<std::thread> threads;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr)
            continue;
        if ((i->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        if (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)
            continue;
        threads.emplace_back(probe_device, table.get(), i->ifa_addr);
    }
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        it->join();
    freeifaddrs(list);

    for (int i = 0; i < table->count && table->records[i].address[0] != '\0'; ++i) {
        const ProbeRecord &r = table->records[i];
        LLDDeviceInfo info{};
        if (!isSupportScanner(r.model, m_PlatformType, &info))
            continue;
        std::memcpy(info.DeviceAddr, r.address, sizeof r.address);
        std::memcpy(info.DeviceMac, r.mac, sizeof r.mac);
        std::memcpy(info.NetName, r.netName, sizeof r.netName);
        bool exists = false;
        for (const LLDDeviceInfo &d : m_netDevices)
            exists = exists || std::strncmp(d.DeviceAddr, info.DeviceAddr, sizeof d.DeviceAddr) == 0;
        if (exists) {
            LLDLog("searchMFP::SearchNetMFPAll:Found Net IP :( %s ) is exist!\n", r.address);
            continue;
        }
        m_netDevices.push_back(info);
        ++m_netCount;
    }
}

int32_t searchMFP::getDevicesList(LLDDeviceInfo *records, uint8_t *count) {
    if (records == nullptr || count == nullptr)
        return ERROR_NULL_Point;
    if (m_usbCount + m_netCount <= 0 || *count == 0 || m_devices.empty()) {
        *count = 0;
        return 0;
    }
    uint8_t n = 0;
    for (const LLDDeviceInfo &d : m_devices) {
        if (n >= *count)
            break;
        LLDDeviceInfo &out = records[n++];
        std::memset(&out, 0, sizeof out);
        std::memcpy(out.DeviceName, d.DeviceName, sizeof d.DeviceName);
        std::memcpy(out.DeviceAddr, d.DeviceAddr, sizeof d.DeviceAddr);
        out.VendorId = d.VendorId;
        out.ProductId = d.ProductId;
        out.ConnectionType = d.ConnectionType;
        out.Flags = d.Flags;
        out.PlatformType = d.PlatformType;
        std::memcpy(out.DeviceMac, d.DeviceMac, sizeof d.DeviceMac);
        std::memcpy(out.NetName, d.NetName, sizeof d.NetName);
    }
    *count = n;
    return 0;
}

} // namespace swlld
