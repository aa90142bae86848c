// Static helpers of the library: name tables, default OIDs, strings, files,
// local adapters, log-line time and thread id, and the RC4 cipher.
#pragma once

#include "qmcom.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <type_traits>

struct QM_LocalTime_st {
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
};

// One address of an adapter: the family asked for and the system address.
struct QM_AdapterAddr_st {
    uint32_t family;  // IPAddrFamily
    union {
        sockaddr sa;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } addr;
};

struct QM_AdapterInfo_st {
    char name[261];
    uint32_t index;
    uint32_t addrCount;
    QM_AdapterAddr_st* addrs;  // QMCOM_Alloc block
};

class QMFunc {
public:
    static const char* GetErrorStr(QMCOMError code);
    static const char* GetProtocolName(ProtocolType value);
    static const char* GetAddressFamilyName(IPAddrFamily value);
    static const char* GetStatusTypeName(StatusType value);
    static const char* GetStatusParseFormatName(StatusParseFormat value);
    static const char* GetSnmpVersionName(SNMPVersion value);
    static const char* GetStatusDefaultSnmpOID(StatusType value);
    static const char* GetStatusDefaultSnmpOID_OEM(StatusType value);
    static uint32_t GetStatusTypeCmdId(StatusType value);
    static uint32_t StatusTypeConvToInfoType(StatusType value);

    // 75 open failed, 76 empty, 26 above 1 GiB, 5 no memory; data is a QMCOM_Alloc
    // block of size + 1 bytes (terminated) that the caller frees.
    static QMCOMError ReadDataFromFile(const char* path, uint32_t& size, char*& data);

    static void GetLocalTime(QM_LocalTime_st& t);
    static uint64_t GetCurrentThreadId();

    static IPAddrFamily CheckIpAddrFamily(const char* text);
    static bool CheckAdapter(const QM_AdapterInfo_st* adapter);
    // Non-loopback interfaces with their addresses of the family; the caller frees each
    // record's addrs and then the list with QMCOM_Free. True when count is not 0.
    static bool GetAdaptersInfo(IPAddrFamily family, uint32_t& count, QM_AdapterInfo_st*& list);
    static void FreeAdaptersInfo(uint32_t count, QM_AdapterInfo_st* list);

    static bool StrCmp(const char* a, const char* b, bool ignoreCase);
    static const char* StrSubStr(const char* haystack, const char* needle, bool ignoreCase);
    // Copies at most n characters and a terminator (n + 1 bytes). When dst is an array,
    // n is cut to the array's size less one, so the copy never runs past it.
    template <typename D>
        requires std::is_pointer_v<std::remove_reference_t<D>>
    static auto StrNcpy(D&& dst, size_t n, const std::remove_pointer_t<std::remove_reference_t<D>>* src)
    {
        return StrNcpyRaw(dst, n, src);
    }
    template <typename D>
        requires std::is_array_v<std::remove_reference_t<D>>
    static auto StrNcpy(D&& dst, size_t n, const std::remove_extent_t<std::remove_reference_t<D>>* src)
    {
        constexpr size_t cap = std::extent_v<std::remove_reference_t<D>> - 1;
        return StrNcpyRaw(dst, n < cap ? n : cap, src);
    }
    // Appends until the text holds n characters, then the terminator (n + 1 bytes in all);
    // cut to the array's size the same way.
    template <typename D>
        requires std::is_pointer_v<std::remove_reference_t<D>>
    static auto StrNcat(D&& dst, size_t n, const std::remove_pointer_t<std::remove_reference_t<D>>* src)
    {
        return StrNcatRaw(dst, n, src);
    }
    template <typename D>
        requires std::is_array_v<std::remove_reference_t<D>>
    static auto StrNcat(D&& dst, size_t n, const std::remove_extent_t<std::remove_reference_t<D>>* src)
    {
        constexpr size_t cap = std::extent_v<std::remove_reference_t<D>> - 1;
        return StrNcatRaw(dst, n < cap ? n : cap, src);
    }
    static char* StrNcpyRaw(char* dst, size_t n, const char* src);
    static wchar_t* StrNcpyRaw(wchar_t* dst, size_t n, const wchar_t* src);
    static char* StrNcatRaw(char* dst, size_t n, const char* src);
    static wchar_t* StrNcatRaw(wchar_t* dst, size_t n, const wchar_t* src);
    static char* Strlwr(char* text);
    // new[] copy of length bytes plus a terminator; null for null data or length 0.
    static char* BinaryConvert(const unsigned char* data, size_t length);
    static uint16_t swap_endian(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
    // RC4 in place; keyLength must not be 0 (nothing is done then).
    static void RC4Crypt(uint32_t length, unsigned char* data, uint32_t keyLength, const unsigned char* key);
};
