#include "util/QMFunc.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct NameRow {
    uint32_t value;
    const char* text;
};

template <size_t N>
const char* lookup(const NameRow (&table)[N], uint32_t value)
{
    for (const auto& row : table)
        if (row.value == value) return row.text;
    return nullptr;
}

const NameRow kErrors[] = {
    {0, "Success"}, {1, "Failure"}, {2, "IOPending"}, {3, "NullPointer"}, {4, "NullCallbackPointer"},
    {5, "OutOfMemory"}, {6, "EmptyString"}, {7, "InvalidHandle"}, {8, "InvalidDataSize"},
    {9, "InvalidStructSize"}, {10, "InvalidPoolType"}, {11, "InvalidStatusType"}, {12, "InvalidStatusSize"},
    {13, "InconsistentStatusSize"}, {14, "InvalidSnmpVersion"}, {15, "InvalidIPFamily"},
    {16, "InvalidIPAddress"}, {17, "InvalidHostName"}, {18, "InvalidDeviceNameType"}, {19, "InvalidACLCmdID"},
    {20, "NoNetAdapters"}, {21, "AlreadyInitialized"}, {22, "NotInitialized"}, {23, "Timeout"},
    {24, "OperationCanceled"}, {25, "CharSetConvFailed"}, {26, "SizeTooLong"}, {27, "PostIORequstFailed"},
    {28, "ConnectServerFailed"}, {29, "ExceedUDPLimit"}, {30, "SysCallFailed"}, {31, "IOError"},
    {32, "DeviceNotFound"}, {33, "DeviceOccupied"}, {34, "DeviceAlreadyOpened"}, {35, "DeviceNotOpen"},
    {36, "OpenDeviceFailed"}, {37, "NotSupported"}, {38, "InitSocketEnvFailed"}, {39, "CreateEventFailed"},
    {40, "CreateQueueFailed"}, {41, "BindQueueFailed"}, {42, "CreateThreadFailed"}, {43, "CreateSocketFailed"},
    {44, "BindSocketFailed"}, {45, "SetSocketOptFailed"}, {46, "NotEnoughBuffer"}, {47, "NoData"},
    {48, "UnknownModel"}, {49, "ParseStatusDataError"}, {50, "OpenRegisterFailed"}, {51, "QueryRegisterFailed"},
    {52, "GetFuncAddressFailed"}, {53, "FuncNotExist"}, {54, "GenSnmpAuthKeyFailed"},
    {55, "GenSnmpPrivKeyFailed"}, {56, "CreateSnmpPDUFailed"}, {57, "ParseSnmpOIDFailed"},
    {58, "OpenSnmpSessionFailed"}, {59, "SnmpSendFailed"}, {60, "SnmpResponseFailed"}, {61, "SnmpStatusError"},
    {62, "InvalidSnmpUserName"}, {63, "SnmpAuthenticationError"}, {64, "InvalidSnmpResponseData"},
    {65, "InvalidWifiDeviceName"}, {66, "NotFoundWifi"}, {67, "WifiPowerOFF"}, {68, "OpenWifiHandleFailed"},
    {69, "EnumWifiInterfaceFailed"}, {70, "QueryWifiInterfaceError"}, {71, "GetWifiHotspotFailed"},
    {72, "NoWifiHotspot"}, {73, "LoadModuleFailed"}, {74, "ModuleNotFound"}, {75, "OpenFileFailed"},
    {76, "EmptyFile"}, {77, "ParseJsonFailed"}, {78, "ParseACLFailed"}, {79, "InitUsbFailed"},
    {80, "ClaimInterfaceFailed"}, {81, "UsbTransferFailure"}, {82, "NetAdapterNotExist"},
};

const NameRow kProtocols[] = {{0, "SNMP"}, {1, "TCP"}, {2, "UDP"}, {3, "mDNS"}, {4, "SLP"}, {5, "USB"}};
const NameRow kFamilies[] = {{0, "UNKNOWN"}, {1, "IPv4"}, {2, "IPv6"}};
const NameRow kStatusTypes[] = {{0, "QueryStatic"},
                                {1, "QueryDynamic"},
                                {2, "QueryColorCollect600DPI"},
                                {3, "QueryColorCollect600X1200DPI"},
                                {4, "QueryColorCollect2400DPI"},
                                {5, "QueryAudit"}};
const NameRow kFormats[] = {{0, "Raw"}, {1, "Json"}, {2, "XML"}, {3, "Struct"}};
const NameRow kVersions[] = {{255, "INTER"}, {1, "v1"},     {2, "v2c"},    {4, "v3"},
                             {3, "v2c;v1"},  {5, "v3;v1"}, {6, "v3;v2c"}, {7, "v3;v2c;v1"}};
const NameRow kDefaultOids[] = {{0, "1.3.6.1.4.1.99999.10.4.1"},     {1, "1.3.6.1.4.1.99999.10.4.2"},
                                {2, "1.3.6.1.4.1.99999.1.1.3.16.6"}, {3, "1.3.6.1.4.1.99999.1.1.3.16.7"},
                                {4, "1.3.6.1.4.1.99999.1.1.3.16.8"}, {5, "1.3.6.1.4.1.99999.1.1.3.16.5"}};
const NameRow kOemOids[] = {{0, "1.3.6.1.4.1.99999.10.4.20"}, {1, "1.3.6.1.4.1.99999.10.4.21"}};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Grows a QMCOM_Alloc array by one element; null when memory runs out (old block kept).
template <typename T>
T* growByOne(T* old, uint32_t count)
{
    auto* fresh = static_cast<T*>(QMCOM_Alloc(static_cast<int>(sizeof(T) * (count + 1))));
    if (!fresh) return nullptr;
    if (old && count) memcpy(fresh, old, sizeof(T) * count);
    QMCOM_Free(old);
    return fresh;
}

}  // namespace

const char* QMFunc::GetErrorStr(QMCOMError code) { return lookup(kErrors, code); }
const char* QMFunc::GetProtocolName(ProtocolType v) { return lookup(kProtocols, v); }
const char* QMFunc::GetAddressFamilyName(IPAddrFamily v) { return lookup(kFamilies, v); }
const char* QMFunc::GetStatusTypeName(StatusType v) { return lookup(kStatusTypes, v); }
const char* QMFunc::GetStatusParseFormatName(StatusParseFormat v) { return lookup(kFormats, v); }
const char* QMFunc::GetSnmpVersionName(SNMPVersion v) { return lookup(kVersions, v); }
const char* QMFunc::GetStatusDefaultSnmpOID(StatusType v) { return lookup(kDefaultOids, v); }
const char* QMFunc::GetStatusDefaultSnmpOID_OEM(StatusType v) { return lookup(kOemOids, v); }

uint32_t QMFunc::GetStatusTypeCmdId(StatusType v)
{
    static const uint32_t ids[] = {1, 0, 0x11, 0x11, 0x11, 0x10};
    return v <= 5 ? ids[v] : 0;
}

uint32_t QMFunc::StatusTypeConvToInfoType(StatusType v)
{
    static const uint32_t kinds[] = {0, 1, 3, 3, 3, 2};
    return v <= 5 ? kinds[v] : 0xFFFFFFFFu;
}

QMCOMError QMFunc::ReadDataFromFile(const char* path, uint32_t& size, char*& data)
{
    size = 0;
    data = nullptr;
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) return QM_OpenFileFailed;
    QMCOMError result = QM_Success;
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    if (length < 1) {
        result = QM_EmptyFile;
    } else if (length > 0x40000000L) {
        result = QM_SizeTooLong;
    } else {
        char* block = static_cast<char*>(QMCOM_Alloc(static_cast<int>(length + 1)));
        if (!block) {
            result = QM_OutOfMemory;
        } else {
            rewind(f);
            size_t got = fread(block, 1, static_cast<size_t>(length), f);
            // A file that shrank while being read is reported with what was read.
            size = static_cast<uint32_t>(got);
            data = block;
        }
    }
    fclose(f);
    return result;
}

void QMFunc::GetLocalTime(QM_LocalTime_st& t)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm parts{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &parts);
    t.year = static_cast<uint32_t>(parts.tm_year + 1900);
    t.month = static_cast<uint32_t>(parts.tm_mon + 1);
    t.day = static_cast<uint32_t>(parts.tm_mday);
    t.hour = static_cast<uint32_t>(parts.tm_hour);
    t.minute = static_cast<uint32_t>(parts.tm_min);
    t.second = static_cast<uint32_t>(parts.tm_sec);
    t.millisecond = static_cast<uint32_t>(tv.tv_usec / 1000);
}

uint64_t QMFunc::GetCurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

IPAddrFamily QMFunc::CheckIpAddrFamily(const char* text)
{
    if (!text || !*text) return IPAddrFamily_UNKNOWN;
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1) return IPAddrFamily_IPv4;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1) return IPAddrFamily_IPv6;
    return IPAddrFamily_UNKNOWN;
}

bool QMFunc::CheckAdapter(const QM_AdapterInfo_st* adapter)
{
    return adapter && adapter->addrCount > 0 && !StrSubStr(adapter->name, "utun", true);
}

bool QMFunc::GetAdaptersInfo(IPAddrFamily family, uint32_t& count, QM_AdapterInfo_st*& list)
{
    count = 0;
    list = nullptr;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    const int wanted = family == IPAddrFamily_IPv4 ? AF_INET : AF_INET6;
    for (ifaddrs* e = all; e; e = e->ifa_next) {
        if (!e->ifa_name || (e->ifa_flags & IFF_LOOPBACK)) continue;
        QM_AdapterInfo_st* rec = nullptr;
        for (uint32_t i = 0; i < count; ++i)
            if (strcmp(list[i].name, e->ifa_name) == 0) rec = &list[i];
        if (!rec) {
            QM_AdapterInfo_st* grown = growByOne(list, count);
            if (!grown) break;
            list = grown;
            rec = &list[count++];
            StrNcpy(rec->name, 260, e->ifa_name);
            rec->index = if_nametoindex(e->ifa_name);
        }
        if (e->ifa_addr && e->ifa_addr->sa_family == wanted) {
            QM_AdapterAddr_st* addrs = growByOne(rec->addrs, rec->addrCount);
            if (!addrs) break;
            rec->addrs = addrs;
            QM_AdapterAddr_st& a = addrs[rec->addrCount++];
            a.family = family;
            memcpy(&a.addr, e->ifa_addr, wanted == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        }
    }
    freeifaddrs(all);
    return count != 0;
}

void QMFunc::FreeAdaptersInfo(uint32_t count, QM_AdapterInfo_st* list)
{
    for (uint32_t i = 0; list && i < count; ++i) QMCOM_Free(list[i].addrs);
    QMCOM_Free(list);
}

bool QMFunc::StrCmp(const char* a, const char* b, bool ignoreCase)
{
    if (!a || !b) return false;
    size_t la = strlen(a), lb = strlen(b);
    if (la != lb) return false;
    for (size_t i = 0; i < la; ++i) {
        char x = ignoreCase ? lowerAscii(a[i]) : a[i];
        char y = ignoreCase ? lowerAscii(b[i]) : b[i];
        if (x != y) return false;
    }
    return true;
}

const char* QMFunc::StrSubStr(const char* haystack, const char* needle, bool ignoreCase)
{
    if (!haystack || !needle) return nullptr;
    size_t lh = strlen(haystack), ln = strlen(needle);
    if (ln > lh) return nullptr;
    if (!ignoreCase) return strstr(haystack, needle);
    for (size_t i = 0; i + ln <= lh; ++i) {
        size_t j = 0;
        while (j < ln && lowerAscii(haystack[i + j]) == lowerAscii(needle[j])) ++j;
        if (j == ln) return haystack + i;
    }
    return nullptr;
}

char* QMFunc::StrNcpyRaw(char* dst, size_t n, const char* src)
{
    if (!dst || !src || n == 0) return dst;
    size_t i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

wchar_t* QMFunc::StrNcpyRaw(wchar_t* dst, size_t n, const wchar_t* src)
{
    if (!dst || !src || n == 0) return dst;
    size_t i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = L'\0';
    return dst;
}

char* QMFunc::StrNcatRaw(char* dst, size_t n, const char* src)
{
    if (!dst || !src || n == 0) return dst;
    size_t len = strnlen(dst, n);
    for (size_t i = 0; len < n && src[i]; ++i) dst[len++] = src[i];
    dst[len] = '\0';
    return dst;
}

wchar_t* QMFunc::StrNcatRaw(wchar_t* dst, size_t n, const wchar_t* src)
{
    if (!dst || !src || n == 0) return dst;
    size_t len = wcsnlen(dst, n);
    for (size_t i = 0; len < n && src[i]; ++i) dst[len++] = src[i];
    dst[len] = L'\0';
    return dst;
}

char* QMFunc::Strlwr(char* text)
{
    for (char* p = text; p && *p; ++p) *p = lowerAscii(*p);
    return text;
}

char* QMFunc::BinaryConvert(const unsigned char* data, size_t length)
{
    if (!data || length == 0) return nullptr;
    char* copy = new char[length + 1];
    memcpy(copy, data, length);
    copy[length] = '\0';
    return copy;
}

void QMFunc::RC4Crypt(uint32_t length, unsigned char* data, uint32_t keyLength, const unsigned char* key)
{
    if (!data || !key || keyLength == 0) return;
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 0xFF;
        unsigned char t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    unsigned i = 0;
    j = 0;
    for (uint32_t k = 0; k < length; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        unsigned char t = s[i];
        s[i] = s[j];
        s[j] = t;
        data[k] ^= s[(s[i] + s[j]) & 0xFF];
    }
}
