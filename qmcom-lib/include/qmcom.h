/*
 * libqmcom: C interface of the printer communication library.
 *
 * Three families of functions:
 *   IO_*    transport objects with an explicit life (create, init, use, deinit, delete);
 *   TL_*    top layer: mostly one-shot calls, plus TCP, USB and discovery handles;
 *   QMCOM_* version, error names, memory blocks and stand-alone loggers.
 *
 * Every variable-size output is a block from QMCOM_Alloc; the caller frees it with
 * QMCOM_Free (blocks inside records before their list). Data handed to a callback
 * belongs to the library and is valid only while the callback runs.
 */
#ifndef QMCOM_H
#define QMCOM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QMCOM_API __attribute__((visibility("default")))
#define QMCOM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QMCOM_API
#define QMCOM_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
#define QMCOM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QMCOM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ------------------------------------------------------------------ */
/* Result codes                                                        */
/* ------------------------------------------------------------------ */

typedef uint32_t QMCOMError;

/* Each X(name, value) below becomes the constant QM_<name> (QM_Success, QM_Timeout ...). */
#define QMCOM_ERROR_LIST(X) \
    X(Success, 0) \
    X(Failure, 1) \
    X(IOPending, 2) \
    X(NullPointer, 3) \
    X(NullCallbackPointer, 4) \
    X(OutOfMemory, 5) \
    X(EmptyString, 6) \
    X(InvalidHandle, 7) \
    X(InvalidDataSize, 8) \
    X(InvalidStructSize, 9) \
    X(InvalidPoolType, 10) \
    X(InvalidStatusType, 11) \
    X(InvalidStatusSize, 12) \
    X(InconsistentStatusSize, 13) \
    X(InvalidSnmpVersion, 14) \
    X(InvalidIPFamily, 15) \
    X(InvalidIPAddress, 16) \
    X(InvalidHostName, 17) \
    X(InvalidDeviceNameType, 18) \
    X(InvalidACLCmdID, 19) \
    X(NoNetAdapters, 20) \
    X(AlreadyInitialized, 21) \
    X(NotInitialized, 22) \
    X(Timeout, 23) \
    X(OperationCanceled, 24) \
    X(CharSetConvFailed, 25) \
    X(SizeTooLong, 26) \
    X(PostIORequstFailed, 27) \
    X(ConnectServerFailed, 28) \
    X(ExceedUDPLimit, 29) \
    X(SysCallFailed, 30) \
    X(IOError, 31) \
    X(DeviceNotFound, 32) \
    X(DeviceOccupied, 33) \
    X(DeviceAlreadyOpened, 34) \
    X(DeviceNotOpen, 35) \
    X(OpenDeviceFailed, 36) \
    X(NotSupported, 37) \
    X(InitSocketEnvFailed, 38) \
    X(CreateEventFailed, 39) \
    X(CreateQueueFailed, 40) \
    X(BindQueueFailed, 41) \
    X(CreateThreadFailed, 42) \
    X(CreateSocketFailed, 43) \
    X(BindSocketFailed, 44) \
    X(SetSocketOptFailed, 45) \
    X(NotEnoughBuffer, 46) \
    X(NoData, 47) \
    X(UnknownModel, 48) \
    X(ParseStatusDataError, 49) \
    X(OpenRegisterFailed, 50) \
    X(QueryRegisterFailed, 51) \
    X(GetFuncAddressFailed, 52) \
    X(FuncNotExist, 53) \
    X(GenSnmpAuthKeyFailed, 54) \
    X(GenSnmpPrivKeyFailed, 55) \
    X(CreateSnmpPDUFailed, 56) \
    X(ParseSnmpOIDFailed, 57) \
    X(OpenSnmpSessionFailed, 58) \
    X(SnmpSendFailed, 59) \
    X(SnmpResponseFailed, 60) \
    X(SnmpStatusError, 61) \
    X(InvalidSnmpUserName, 62) \
    X(SnmpAuthenticationError, 63) \
    X(InvalidSnmpResponseData, 64) \
    X(InvalidWifiDeviceName, 65) \
    X(NotFoundWifi, 66) \
    X(WifiPowerOFF, 67) \
    X(OpenWifiHandleFailed, 68) \
    X(EnumWifiInterfaceFailed, 69) \
    X(QueryWifiInterfaceError, 70) \
    X(GetWifiHotspotFailed, 71) \
    X(NoWifiHotspot, 72) \
    X(LoadModuleFailed, 73) \
    X(ModuleNotFound, 74) \
    X(OpenFileFailed, 75) \
    X(EmptyFile, 76) \
    X(ParseJsonFailed, 77) \
    X(ParseACLFailed, 78) \
    X(InitUsbFailed, 79) \
    X(ClaimInterfaceFailed, 80) \
    X(UsbTransferFailure, 81) \
    X(NetAdapterNotExist, 82)

#ifdef __cplusplus
/* Typed constants: no enum/integer mix in C++ conditionals. */
#define QMCOM_DEFINE_ERROR(name, value) constexpr QMCOMError QM_##name = value;
#else
#define QMCOM_DEFINE_ERROR(name, value) enum { QM_##name = value };
#endif
QMCOM_ERROR_LIST(QMCOM_DEFINE_ERROR)
#undef QMCOM_DEFINE_ERROR

/* ------------------------------------------------------------------ */
/* Enumerations (all 32 bits wide)                                     */
/* ------------------------------------------------------------------ */

typedef uint32_t ProtocolType;
enum {
    ProtocolType_SNMP = 0,
    ProtocolType_TCP = 1,
    ProtocolType_UDP = 2,
    ProtocolType_mDNS = 3,
    ProtocolType_SLP = 4,
    ProtocolType_USB = 5
};

typedef uint32_t IPAddrFamily;
enum {
    IPAddrFamily_UNKNOWN = 0,
    IPAddrFamily_IPv4 = 1,
    IPAddrFamily_IPv6 = 2
};

typedef uint32_t StatusType;
enum {
    StatusType_QueryStatic = 0,
    StatusType_QueryDynamic = 1,
    StatusType_QueryColorCollect600DPI = 2,
    StatusType_QueryColorCollect600X1200DPI = 3,
    StatusType_QueryColorCollect2400DPI = 4,
    StatusType_QueryAudit = 5
};

typedef uint32_t StatusParseFormat;
enum {
    StatusParseFormat_Raw = 0,
    StatusParseFormat_Json = 1,
    StatusParseFormat_XML = 2,
    StatusParseFormat_Struct = 3
};

/* A bit set of versions; 255 asks for the built-in credential order. */
typedef uint32_t SNMPVersion;
enum {
    SNMPVersion_v1 = 1,
    SNMPVersion_v2c = 2,
    SNMPVersion_v3 = 4,
    SNMPVersion_INTER = 255
};

/* Kind of an ACL request, agreed between the caller and the model module. */
#ifndef QMCOM_PRINTER_ACL_CMD_TYPE_DEFINED
#define QMCOM_PRINTER_ACL_CMD_TYPE_DEFINED
typedef uint32_t PRINTER_ACL_CMD_TYPE;
#endif

/* USB device selector kinds (_USB_Device_Name_st.Type). */
enum {
    USBDeviceNameType_PORT = 0,
    USBDeviceNameType_DEVICEPATH = 1,
    USBDeviceNameType_VIDPID = 2,
    USBDeviceNameType_URI = 3
};

/* ------------------------------------------------------------------ */
/* Opaque handles                                                      */
/* ------------------------------------------------------------------ */

#ifdef __cplusplus
class CLogger;
#else
typedef struct CLogger CLogger;
#endif

typedef void *IO_HANDLE; /* IO_X_Create .. IO_X_Delete */
typedef void *TL_HANDLE; /* TL_TCP_Connect, TL_USB_Open, TL_NETDISC_Create */

/* ------------------------------------------------------------------ */
/* Public records                                                      */
/* ------------------------------------------------------------------ */

#pragma pack(push, 1)

/* Buffer of send, receive, status and credential calls. */
typedef struct _QM_Packet_st {
    uint32_t iSize;
    char *pData;
} _QM_Packet_st;

/* USB device selector. */
typedef struct _USB_Device_Name_st {
    uint32_t Size; /* must be 280 */
    uint32_t Monopolize;
    uint32_t Timeout;
    uint32_t Type; /* USBDeviceNameType_* */
    uint32_t LocationID;
    union {
        char Name[260];
        char DevicePath[260];
        struct {
            uint32_t VID;
            uint32_t PID;
        } VIDPID;
        char URI[260];
    } u;
} _USB_Device_Name_st;

/* One element of a USB device list. */
typedef struct _USB_Device_st {
    uint32_t Size; /* 576 */
    char Manufacturer[127];
    char ModelName[129];
    char SerialNumber[28];
    uint32_t LocationID;
    char URI[260];
    uint32_t VID;
    uint32_t PID;
    uint8_t reserved[16];
} _USB_Device_st;

/* Caller-given USB status request. */
typedef struct _Data_Packet_st {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint8_t wLength[2]; /* big-endian */
    uint32_t StatusType;
    uint32_t ParseFormat;
    uint32_t Timeout;
} _Data_Packet_st;

/* Local adapter that carried a test connection. */
typedef struct _NET_Adapter_st {
    char Name[261];
    char Desc[133];
    uint8_t reserved1[2];
    uint32_t Index;
    uint32_t Family; /* IPAddrFamily */
    char IP[66];
    uint8_t reserved2[2];
} _NET_Adapter_st;

/* One discovered printer. */
typedef struct _NET_Device_st {
    uint32_t Size; /* 708 */
    uint32_t Family;
    char IP[66];
    char ModelName[129];
    char SerialNumber[25];
    char MAC[16];
    char DeviceName[65];
    union {
        struct {
            uint8_t reserved1[3];
            uint32_t AttrLength;
            char *AttrList; /* QMCOM_Alloc block of AttrLength + 1 bytes */
            uint8_t reserved2[384];
        } slp;
        struct {
            char ServiceType[65];
            char Domain[65];
            char HostName[257];
            uint32_t TXTLength;
            char *TXTRecord; /* QMCOM_Alloc block of TXTLength + 1 bytes */
        } mdns;
        uint8_t raw[399];
    } tail;
} _NET_Device_st;

/* One Wi-Fi interface. */
typedef struct _WNIC_Device_st {
    uint32_t Size; /* 400 */
    char Name[129];
    uint8_t reserved[267];
} _WNIC_Device_st;

/* One Wi-Fi network. */
typedef struct _WIFI_Hotspot_st {
    uint32_t Size; /* 320 */
    char SSID[40];
    uint32_t Joined;
    uint32_t Quality;
    uint32_t Security;
    char Password[260];
    uint32_t Frequency; /* kHz */
} _WIFI_Hotspot_st;

#pragma pack(pop)

/* The SNMP records keep natural alignment. */
typedef struct _SNMP_Auth_Data_st {
    uint32_t version; /* SNMPVersion */
    char v1Community[33];
    char v2cCommunity[33];
    char userName[257];
    char authKey[65];
    char privKey[65];
    struct {
        uint32_t mfrInfo;
    } RedDa;
    uint32_t authProtocol;
    uint32_t privProtocol;
} _SNMP_Auth_Data_st;

typedef struct _SNMP_Session_st {
    char ModelName[129];
    char IP[66];
    _SNMP_Auth_Data_st AuthData;
    uint32_t Timeout;
    uint32_t Status; /* StatusType */
    uint32_t Check;
    uint32_t Format; /* StatusParseFormat */
} _SNMP_Session_st;

QMCOM_STATIC_ASSERT(sizeof(_QM_Packet_st) == 12, "_QM_Packet_st size");
QMCOM_STATIC_ASSERT(offsetof(_QM_Packet_st, pData) == 4, "_QM_Packet_st.pData");

QMCOM_STATIC_ASSERT(sizeof(_USB_Device_Name_st) == 280, "_USB_Device_Name_st size");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_Name_st, Monopolize) == 4, "Monopolize");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_Name_st, Timeout) == 8, "Timeout");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_Name_st, Type) == 12, "Type");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_Name_st, LocationID) == 16, "LocationID");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_Name_st, u.VIDPID.VID) == 20, "VID");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_Name_st, u.VIDPID.PID) == 24, "PID");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_Name_st, u.URI) == 20, "URI");

QMCOM_STATIC_ASSERT(sizeof(_USB_Device_st) == 576, "_USB_Device_st size");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_st, Manufacturer) == 4, "Manufacturer");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_st, ModelName) == 131, "ModelName");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_st, SerialNumber) == 260, "SerialNumber");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_st, LocationID) == 288, "LocationID");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_st, URI) == 292, "URI");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_st, VID) == 552, "VID");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_st, PID) == 556, "PID");
QMCOM_STATIC_ASSERT(offsetof(_USB_Device_st, reserved) == 560, "reserved");

QMCOM_STATIC_ASSERT(sizeof(_Data_Packet_st) == 20, "_Data_Packet_st size");
QMCOM_STATIC_ASSERT(offsetof(_Data_Packet_st, bRequest) == 1, "bRequest");
QMCOM_STATIC_ASSERT(offsetof(_Data_Packet_st, wValue) == 2, "wValue");
QMCOM_STATIC_ASSERT(offsetof(_Data_Packet_st, wIndex) == 4, "wIndex");
QMCOM_STATIC_ASSERT(offsetof(_Data_Packet_st, wLength) == 6, "wLength");
QMCOM_STATIC_ASSERT(offsetof(_Data_Packet_st, StatusType) == 8, "StatusType");
QMCOM_STATIC_ASSERT(offsetof(_Data_Packet_st, ParseFormat) == 12, "ParseFormat");
QMCOM_STATIC_ASSERT(offsetof(_Data_Packet_st, Timeout) == 16, "Timeout");

QMCOM_STATIC_ASSERT(sizeof(_NET_Adapter_st) == 472, "_NET_Adapter_st size");
QMCOM_STATIC_ASSERT(offsetof(_NET_Adapter_st, Desc) == 261, "Desc");
QMCOM_STATIC_ASSERT(offsetof(_NET_Adapter_st, Index) == 396, "Index");
QMCOM_STATIC_ASSERT(offsetof(_NET_Adapter_st, Family) == 400, "Family");
QMCOM_STATIC_ASSERT(offsetof(_NET_Adapter_st, IP) == 404, "IP");

QMCOM_STATIC_ASSERT(sizeof(_NET_Device_st) == 708, "_NET_Device_st size");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, Family) == 4, "Family");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, IP) == 8, "IP");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, ModelName) == 74, "ModelName");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, SerialNumber) == 203, "SerialNumber");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, MAC) == 228, "MAC");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, DeviceName) == 244, "DeviceName");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, tail) == 309, "tail");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, tail.slp.AttrLength) == 312, "AttrLength");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, tail.slp.AttrList) == 316, "AttrList");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, tail.mdns.ServiceType) == 309, "ServiceType");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, tail.mdns.Domain) == 374, "Domain");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, tail.mdns.HostName) == 439, "HostName");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, tail.mdns.TXTLength) == 696, "TXTLength");
QMCOM_STATIC_ASSERT(offsetof(_NET_Device_st, tail.mdns.TXTRecord) == 700, "TXTRecord");

QMCOM_STATIC_ASSERT(sizeof(_WNIC_Device_st) == 400, "_WNIC_Device_st size");
QMCOM_STATIC_ASSERT(offsetof(_WNIC_Device_st, Name) == 4, "Name");

QMCOM_STATIC_ASSERT(sizeof(_WIFI_Hotspot_st) == 320, "_WIFI_Hotspot_st size");
QMCOM_STATIC_ASSERT(offsetof(_WIFI_Hotspot_st, SSID) == 4, "SSID");
QMCOM_STATIC_ASSERT(offsetof(_WIFI_Hotspot_st, Joined) == 44, "Joined");
QMCOM_STATIC_ASSERT(offsetof(_WIFI_Hotspot_st, Quality) == 48, "Quality");
QMCOM_STATIC_ASSERT(offsetof(_WIFI_Hotspot_st, Security) == 52, "Security");
QMCOM_STATIC_ASSERT(offsetof(_WIFI_Hotspot_st, Password) == 56, "Password");
QMCOM_STATIC_ASSERT(offsetof(_WIFI_Hotspot_st, Frequency) == 316, "Frequency");

QMCOM_STATIC_ASSERT(sizeof(_SNMP_Auth_Data_st) == 472, "_SNMP_Auth_Data_st size");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Auth_Data_st, v1Community) == 4, "v1Community");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Auth_Data_st, v2cCommunity) == 37, "v2cCommunity");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Auth_Data_st, userName) == 70, "userName");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Auth_Data_st, authKey) == 327, "authKey");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Auth_Data_st, privKey) == 392, "privKey");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Auth_Data_st, RedDa) == 460, "RedDa");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Auth_Data_st, authProtocol) == 464, "authProtocol");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Auth_Data_st, privProtocol) == 468, "privProtocol");

QMCOM_STATIC_ASSERT(sizeof(_SNMP_Session_st) == 684, "_SNMP_Session_st size");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Session_st, IP) == 129, "IP");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Session_st, AuthData) == 196, "AuthData");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Session_st, Timeout) == 668, "Timeout");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Session_st, Status) == 672, "Status");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Session_st, Check) == 676, "Check");
QMCOM_STATIC_ASSERT(offsetof(_SNMP_Session_st, Format) == 680, "Format");

/* ------------------------------------------------------------------ */
/* Callbacks (run on library threads; pointers valid during the call) */
/* ------------------------------------------------------------------ */

typedef void (*QM_SendCallback)(ProtocolType protocol, uint32_t UID, QMCOMError error,
                                uint32_t sentSize, void *pUserdata);
typedef void (*QM_RecvCallback)(ProtocolType protocol, uint32_t UID, QMCOMError error,
                                uint32_t recvSize, const char *pRecvData, void *pUserdata);
typedef void (*QM_StatusCallback)(QMCOMError error, StatusParseFormat format, uint32_t size,
                                  const char *pData, void *pUserdata);
typedef void (*QM_SnmpStatusCallback)(QMCOMError error, const _SNMP_Auth_Data_st *pAuthData,
                                      StatusParseFormat format, uint32_t size, const char *pData,
                                      void *pUserdata);
typedef void (*QM_SnmpAuthDataCallback)(QMCOMError error, const _SNMP_Auth_Data_st *pAuthData,
                                        void *pUserdata);
typedef void (*QM_SnmpModelNameCallback)(QMCOMError error, const _SNMP_Auth_Data_st *pAuthData,
                                         const char *pModelName, void *pUserdata);
typedef void (*QM_NetDiscCallback)(ProtocolType protocol, QMCOMError error, uint32_t count,
                                   const _NET_Device_st *pDeviceList, void *pUserdata);
typedef void (*QM_WifiHotspotCallback)(QMCOMError error, uint32_t count,
                                       const _WIFI_Hotspot_st *pHotspotList, void *pUserdata);

/* ------------------------------------------------------------------ */
/* QMCOM_: version, error names, memory, loggers                       */
/* ------------------------------------------------------------------ */

/* "3.0.3.16"; static storage. */
QMCOM_API const char *QMCOM_GetVersion(void);
/* The code's name, or NULL for a code outside 0..82. Static storage. */
QMCOM_API const char *QMCOM_GetErrorStr(QMCOMError code);
/* A zeroed block of size bytes, or NULL. Free with QMCOM_Free. */
QMCOM_API void *QMCOM_Alloc(int size);
QMCOM_API void QMCOM_Free(void *block);

/* A logger writing to "stdout" (any case) or to a file; NULL on failure. */
QMCOM_API CLogger *QMCOM_LOG_Create(const char *path, long levelMask, int truncate);
QMCOM_API QMCOMError QMCOM_LOG_Close(CLogger *logger);
QMCOM_API QMCOMError QMCOM_LOG_Print(CLogger *logger, long level, const char *format, ...)
    QMCOM_PRINTF(3, 4);

/* Sets (or with NULL, "" or mask 0 switches off) the library's own log. 1 done, 0 failed. */
QMCOM_API uint32_t TL_SetLogFile(const char *path, long levelMask, int truncate);

/* ------------------------------------------------------------------ */
/* IO_TCP_                                                             */
/* ------------------------------------------------------------------ */

QMCOM_API IO_HANDLE IO_TCP_Create(CLogger *logger);
QMCOM_API QMCOMError IO_TCP_Delete(IO_HANDLE handle);
QMCOM_API QMCOMError IO_TCP_Init(IO_HANDLE handle, uint32_t MaxRecvSize);
QMCOM_API QMCOMError IO_TCP_Deinit(IO_HANDLE handle);
QMCOM_API QMCOMError IO_TCP_Connect(IO_HANDLE handle, const char *IP, uint16_t Port, uint32_t Timeout);
QMCOM_API QMCOMError IO_TCP_Disconnect(IO_HANDLE handle);
QMCOM_API QMCOMError IO_TCP_Sync_Send(IO_HANDLE handle, uint32_t Timeout, uint32_t SendSize,
                                      const char *pSendData);
QMCOM_API QMCOMError IO_TCP_Sync_Recv(IO_HANDLE handle, uint32_t Timeout, uint32_t *pRecvSize,
                                      char **ppRecvData);
QMCOM_API QMCOMError IO_TCP_Async_Send(IO_HANDLE handle, uint32_t Timeout, uint32_t SendSize,
                                       const char *pSendData, QM_SendCallback pCallback,
                                       void *pUserdata, uint32_t *pUID);
QMCOM_API QMCOMError IO_TCP_Async_Recv(IO_HANDLE handle, uint32_t Timeout, uint32_t RecvSize,
                                       QM_RecvCallback pCallback, void *pUserdata, uint32_t *pUID);

/* ------------------------------------------------------------------ */
/* IO_UDP_                                                             */
/* ------------------------------------------------------------------ */

QMCOM_API IO_HANDLE IO_UDP_Create(CLogger *logger);
QMCOM_API QMCOMError IO_UDP_Delete(IO_HANDLE handle);
QMCOM_API QMCOMError IO_UDP_Init(IO_HANDLE handle, const char *IP, uint16_t Port);
QMCOM_API QMCOMError IO_UDP_Deinit(IO_HANDLE handle);
QMCOM_API QMCOMError IO_UDP_GetMaxMsgSize(IO_HANDLE handle, uint32_t *pMaxMsgSize);
QMCOM_API QMCOMError IO_UDP_Sync_Send(IO_HANDLE handle, uint32_t Timeout, uint32_t SendSize,
                                      const char *pSendData);
QMCOM_API QMCOMError IO_UDP_Sync_Recv(IO_HANDLE handle, uint32_t Timeout, uint32_t *pRecvSize,
                                      char **ppRecvData);
QMCOM_API QMCOMError IO_UDP_Async_Send(IO_HANDLE handle, uint32_t Timeout, uint32_t SendSize,
                                       const char *pSendData, QM_SendCallback pCallback,
                                       void *pUserdata, uint32_t *pUID);
QMCOM_API QMCOMError IO_UDP_Async_Recv(IO_HANDLE handle, uint32_t Timeout, QM_RecvCallback pCallback,
                                       void *pUserdata, uint32_t *pUID);

/* ------------------------------------------------------------------ */
/* IO_USB_                                                             */
/* ------------------------------------------------------------------ */

QMCOM_API IO_HANDLE IO_USB_Create(CLogger *logger);
QMCOM_API QMCOMError IO_USB_Delete(IO_HANDLE handle);
QMCOM_API QMCOMError IO_USB_Init(IO_HANDLE handle, uint32_t MaxRecvSize);
QMCOM_API QMCOMError IO_USB_Deinit(IO_HANDLE handle);
QMCOM_API QMCOMError IO_USB_GetDeviceList(IO_HANDLE handle, uint32_t *pCntDevice,
                                          _USB_Device_st **ppDeviceList);
QMCOM_API QMCOMError IO_USB_Open(IO_HANDLE handle, const _USB_Device_Name_st *pDeviceName);
/* Buffers: manufacturer 127, model name 129, serial number 25 bytes. */
QMCOM_API QMCOMError IO_USB_GetManufacturer(IO_HANDLE handle, char *pManufacturer);
QMCOM_API QMCOMError IO_USB_GetModelName(IO_HANDLE handle, char *pModelName);
QMCOM_API QMCOMError IO_USB_GetSerialNumber(IO_HANDLE handle, char *pSerialNumber);
QMCOM_API QMCOMError IO_USB_Close(IO_HANDLE handle);
QMCOM_API QMCOMError IO_USB_Sync_Send(IO_HANDLE handle, uint32_t Timeout, uint32_t SendSize,
                                      const char *pSendData);
QMCOM_API QMCOMError IO_USB_Sync_Recv(IO_HANDLE handle, uint32_t Timeout, uint32_t *pRecvSize,
                                      char **ppRecvData);
QMCOM_API QMCOMError IO_USB_Async_Send(IO_HANDLE handle, uint32_t Timeout, uint32_t SendSize,
                                       const char *pSendData, QM_SendCallback pCallback,
                                       void *pUserdata, uint32_t *pUID);
QMCOM_API QMCOMError IO_USB_Async_Recv(IO_HANDLE handle, uint32_t Timeout, uint32_t RecvSize,
                                       QM_RecvCallback pCallback, void *pUserdata, uint32_t *pUID);
QMCOM_API QMCOMError IO_USB_Sync_GetStatusInfo(IO_HANDLE handle, uint32_t InputSize,
                                               const char *pInputData, uint32_t Timeout,
                                               uint32_t *pStatusSize, char **ppStatusData);
QMCOM_API QMCOMError IO_USB_Async_GetStatusInfo(IO_HANDLE handle, uint32_t InputSize,
                                                const char *pInputData, uint32_t StatusSize,
                                                QM_StatusCallback pCallback, void *pUserdata);
QMCOM_API QMCOMError IO_USB_Sync_GetStatusInfo_OEM(IO_HANDLE handle, uint32_t InputSize,
                                                   const char *pInputData, uint32_t Timeout,
                                                   uint32_t *pStatusSize, char **ppStatusData);

/* ------------------------------------------------------------------ */
/* IO_SNMP_                                                            */
/* ------------------------------------------------------------------ */

QMCOM_API IO_HANDLE IO_SNMP_Create(CLogger *logger);
QMCOM_API QMCOMError IO_SNMP_Delete(IO_HANDLE handle);
QMCOM_API QMCOMError IO_SNMP_Init(IO_HANDLE handle, const char *IP);
QMCOM_API QMCOMError IO_SNMP_Deinit(IO_HANDLE handle);
QMCOM_API QMCOMError IO_SNMP_QueryAuthData(IO_HANDLE handle, uint16_t Port, uint32_t Timeout,
                                           _SNMP_Auth_Data_st *pAuthData);
QMCOM_API QMCOMError IO_SNMP_QueryAuthDataPro(IO_HANDLE handle, uint16_t Port, uint32_t Timeout,
                                              _QM_Packet_st *pPktCMD, _QM_Packet_st *pAuthData);
/* pModelName holds 129 bytes. */
QMCOM_API QMCOMError IO_SNMP_QueryModelName(IO_HANDLE handle, _SNMP_Auth_Data_st *pAuthData,
                                            uint32_t Timeout, char *pModelName);
QMCOM_API QMCOMError IO_SNMP_QueryModelName_Pro(IO_HANDLE handle, _SNMP_Auth_Data_st *pAuthData,
                                                uint32_t Timeout, char *pModelName);
QMCOM_API QMCOMError IO_SNMP_Sync_GetStatusInfo(IO_HANDLE handle, _SNMP_Auth_Data_st *pAuthData,
                                                const char *OID, uint32_t Timeout, uint32_t *pSize,
                                                char **ppData);
QMCOM_API QMCOMError IO_SNMP_Async_GetStatusInfo(IO_HANDLE handle, const _SNMP_Auth_Data_st *pAuthData,
                                                 const char *OID, uint32_t Timeout,
                                                 QM_SnmpStatusCallback pCallback, void *pUserdata);

/* ------------------------------------------------------------------ */
/* IO_NETDISC_                                                         */
/* ------------------------------------------------------------------ */

QMCOM_API IO_HANDLE IO_NETDISC_Create(ProtocolType protocol, CLogger *logger);
QMCOM_API QMCOMError IO_NETDISC_Delete(IO_HANDLE handle);
QMCOM_API QMCOMError IO_NETDISC_Init(IO_HANDLE handle, IPAddrFamily family);
QMCOM_API QMCOMError IO_NETDISC_Deinit(IO_HANDLE handle);
QMCOM_API QMCOMError IO_NETDISC_Sync_Search(IO_HANDLE handle, uint32_t Timeout, uint32_t *pCntDevice,
                                            _NET_Device_st **ppDeviceList);
QMCOM_API QMCOMError IO_NETDISC_Async_Search(IO_HANDLE handle, uint32_t Timeout,
                                             QM_NetDiscCallback pCallback, void *pUserdata);

/* ------------------------------------------------------------------ */
/* IO_WIFI_                                                            */
/* ------------------------------------------------------------------ */

QMCOM_API IO_HANDLE IO_WIFI_Create(CLogger *logger);
QMCOM_API QMCOMError IO_WIFI_Delete(IO_HANDLE handle);
QMCOM_API QMCOMError IO_WIFI_Init(IO_HANDLE handle);
QMCOM_API QMCOMError IO_WIFI_Deinit(IO_HANDLE handle);
QMCOM_API QMCOMError IO_WIFI_GetDeviceList(IO_HANDLE handle, uint32_t *pCntDevice,
                                           _WNIC_Device_st **ppDeviceList);
QMCOM_API QMCOMError IO_WIFI_Sync_GetHotspotList(IO_HANDLE handle, const char *DeviceName,
                                                 uint32_t *pCntHotspot, _WIFI_Hotspot_st **ppHotspotList);
QMCOM_API QMCOMError IO_WIFI_Async_GetHotspotList(IO_HANDLE handle, const char *DeviceName,
                                                  QM_WifiHotspotCallback pCallback, void *pUserdata);

/* ------------------------------------------------------------------ */
/* TL_TCP_                                                             */
/* ------------------------------------------------------------------ */

QMCOM_API TL_HANDLE TL_TCP_Connect(const char *IP, uint16_t Port, uint32_t Timeout, QMCOMError *pError);
QMCOM_API QMCOMError TL_TCP_Disconnect(TL_HANDLE handle);
QMCOM_API QMCOMError TL_TCP_Sync_Send(TL_HANDLE handle, uint32_t Timeout, _QM_Packet_st *pSendPkt);
QMCOM_API QMCOMError TL_TCP_Sync_Recv(TL_HANDLE handle, uint32_t Timeout, _QM_Packet_st *pRecvPkt);
QMCOM_API QMCOMError TL_TCP_Async_Send(TL_HANDLE handle, uint32_t Timeout, _QM_Packet_st *pSendPkt,
                                       QM_SendCallback pCallback, void *pUserdata);
QMCOM_API QMCOMError TL_TCP_Async_Recv(TL_HANDLE handle, uint32_t Timeout, uint32_t RecvSize,
                                       QM_RecvCallback pCallback, void *pUserdata);
QMCOM_API QMCOMError TL_TCP_Transfer(const char *IP, uint16_t Port, uint32_t Timeout,
                                     _QM_Packet_st *pSendPkt, _QM_Packet_st *pRecvPkt);
QMCOM_API QMCOMError TL_TCP_Get_ACL_Info(const char *ModelName, PRINTER_ACL_CMD_TYPE ACLType,
                                         uint32_t Timeout, const char *IP, uint16_t Port,
                                         _QM_Packet_st *pACLData, _QM_Packet_st *pACLInfo);
QMCOM_API QMCOMError TL_TCP_TestLinkConnectable(const char *IP, uint16_t Port, uint32_t Timeout,
                                                _NET_Adapter_st *pAdapter);

/* ------------------------------------------------------------------ */
/* TL_USB_                                                             */
/* ------------------------------------------------------------------ */

QMCOM_API QMCOMError TL_USB_GetDeviceList(uint32_t *pCntDevice, _USB_Device_st **ppDeviceList);
QMCOM_API TL_HANDLE TL_USB_Open(const _USB_Device_Name_st *pDeviceName, QMCOMError *pError);
QMCOM_API QMCOMError TL_USB_Close(TL_HANDLE handle);
/* Buffers: manufacturer 127, model name 129, serial number 25 bytes. */
QMCOM_API QMCOMError TL_USB_GetManufacturer(TL_HANDLE handle, char *pManufacturer);
QMCOM_API QMCOMError TL_USB_GetModelName(TL_HANDLE handle, char *pModelName);
QMCOM_API QMCOMError TL_USB_GetSerialNumber(TL_HANDLE handle, char *pSerialNumber);
QMCOM_API QMCOMError TL_USB_Sync_Send(TL_HANDLE handle, uint32_t Timeout, _QM_Packet_st *pSendPkt);
QMCOM_API QMCOMError TL_USB_Sync_Recv(TL_HANDLE handle, uint32_t Timeout, _QM_Packet_st *pRecvPkt);
QMCOM_API QMCOMError TL_USB_Async_Send(TL_HANDLE handle, uint32_t Timeout, _QM_Packet_st *pSendPkt,
                                       QM_SendCallback pCallback, void *pUserdata);
QMCOM_API QMCOMError TL_USB_Async_Recv(TL_HANDLE handle, uint32_t Timeout, uint32_t RecvSize,
                                       QM_RecvCallback pCallback, void *pUserdata);
QMCOM_API QMCOMError TL_USB_Transfer(const _USB_Device_Name_st *pDeviceName, uint32_t Timeout,
                                     _QM_Packet_st *pSendPkt, _QM_Packet_st *pRecvPkt);
QMCOM_API QMCOMError TL_USB_Get_ACL_Info(const _USB_Device_Name_st *pDeviceName,
                                         PRINTER_ACL_CMD_TYPE ACLType, uint32_t Timeout,
                                         _QM_Packet_st *pACLData, _QM_Packet_st *pACLInfo);
QMCOM_API QMCOMError TL_USB_GetStatusInfo(const _USB_Device_Name_st *pDeviceName, StatusType Status,
                                          int32_t CheckSize, StatusParseFormat Format,
                                          uint32_t Timeout, _QM_Packet_st *pInfoPkt);
QMCOM_API QMCOMError TL_USB_Sync_GetStatusInfo(TL_HANDLE handle, StatusType Status, int32_t CheckSize,
                                               StatusParseFormat Format, uint32_t Timeout,
                                               _QM_Packet_st *pInfoPkt);
QMCOM_API QMCOMError TL_USB_Async_GetStatusInfo(TL_HANDLE handle, StatusType Status, int32_t CheckSize,
                                                StatusParseFormat Format, QM_StatusCallback pCallback,
                                                void *pUserdata);
QMCOM_API QMCOMError TL_USB_Filter_GetStatusInfo_Request_Command(const _USB_Device_Name_st *pDeviceName,
                                                                 _Data_Packet_st *pInput,
                                                                 _QM_Packet_st *pInfoPkt);

/* ------------------------------------------------------------------ */
/* TL_SNMP_                                                            */
/* ------------------------------------------------------------------ */

QMCOM_API QMCOMError TL_SNMP_QueryAuthData(const char *IP, uint16_t Port, uint32_t Timeout,
                                           _SNMP_Auth_Data_st *pAuthData);
QMCOM_API QMCOMError TL_SNMP_QueryAuthData_Pro(const char *IP, uint16_t Port, uint32_t Timeout,
                                               _QM_Packet_st *pPktCMD, _QM_Packet_st *pAuthData);
QMCOM_API QMCOMError TL_SNMP_Async_QueryAuthData(const char *IP, uint16_t Port, uint32_t Timeout,
                                                 QM_SnmpAuthDataCallback pCallback, void *pUserdata);
/* pModelName holds 129 bytes. */
QMCOM_API QMCOMError TL_SNMP_QueryModelName(const char *IP, _SNMP_Auth_Data_st *pAuthData,
                                            uint32_t Timeout, char *pModelName);
QMCOM_API QMCOMError TL_SNMP_QueryModelName_Pro(const char *IP, _SNMP_Auth_Data_st *pAuthData,
                                                uint32_t Timeout, char *pModelName);
QMCOM_API QMCOMError TL_SNMP_Async_QueryModelName(const char *IP, const _SNMP_Auth_Data_st *pAuthData,
                                                  uint32_t Timeout, QM_SnmpModelNameCallback pCallback,
                                                  void *pUserdata);
QMCOM_API QMCOMError TL_SNMP_GetStatusInfo(_SNMP_Session_st *pSession, _QM_Packet_st *pInfoPkt);
QMCOM_API QMCOMError TL_SNMP_GetStatusInfo_With_OID(_SNMP_Session_st *pSession, const char *OID,
                                                    _QM_Packet_st *pInfoPkt);
QMCOM_API QMCOMError TL_SNMP_Async_GetStatusInfo(_SNMP_Session_st *pSession,
                                                 QM_SnmpStatusCallback pCallback, void *pUserdata);
QMCOM_API QMCOMError TL_SNMP_Async_GetStatusInfo_With_OID(_SNMP_Session_st *pSession, const char *OID,
                                                          QM_SnmpStatusCallback pCallback,
                                                          void *pUserdata);

/* ------------------------------------------------------------------ */
/* TL_NETDISC_                                                         */
/* ------------------------------------------------------------------ */

QMCOM_API QMCOMError TL_NETDISC_Search(ProtocolType Protocol, IPAddrFamily Family, uint32_t Timeout,
                                       uint32_t *pCntDevice, _NET_Device_st **ppDeviceList);
QMCOM_API QMCOMError TL_NETDISC_Async_Search(ProtocolType Protocol, IPAddrFamily Family, uint32_t Timeout,
                                             QM_NetDiscCallback pCallback, void *pUserdata);
QMCOM_API TL_HANDLE TL_NETDISC_Create(ProtocolType Protocol, IPAddrFamily Family, QMCOMError *pError);
QMCOM_API QMCOMError TL_NETDISC_SearchByHandle(TL_HANDLE Handle, uint32_t Timeout, uint32_t *pCntDevice,
                                               _NET_Device_st **ppDeviceList);
QMCOM_API QMCOMError TL_NETDISC_Async_SearchByHandle(TL_HANDLE Handle, uint32_t Timeout,
                                                     QM_NetDiscCallback pCallback, void *pUserdata);
QMCOM_API QMCOMError TL_NETDISC_Close(TL_HANDLE Handle);

/* ------------------------------------------------------------------ */
/* TL_WIFI_                                                            */
/* ------------------------------------------------------------------ */

QMCOM_API QMCOMError TL_WIFI_GetDeviceList(uint32_t *pCntDevice, _WNIC_Device_st **ppDeviceList);
QMCOM_API QMCOMError TL_WIFI_GetHotspotList(const char *DeviceName, uint32_t *pCntHotspot,
                                            _WIFI_Hotspot_st **ppHotspotList);
QMCOM_API QMCOMError TL_WIFI_Async_GetHotspotList(const char *DeviceName, QM_WifiHotspotCallback pCallback,
                                                  void *pUserdata);

/* ------------------------------------------------------------------ */
/* Product configuration                                               */
/* ------------------------------------------------------------------ */

/* ProductCfg: a file path or the JSON text itself; ModulePath may be NULL or empty. */
QMCOM_API QMCOMError TL_LoadProductCfgFile(const char *ProductCfg, const char *ModulePath);

#ifdef __cplusplus
}
#endif

#endif /* QMCOM_H */
