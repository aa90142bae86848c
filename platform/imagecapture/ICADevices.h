// The scanner device-module interface: what a scanner module and its host
// (the image capture service, or a test host) agree on. The module fills the
// 24-slot callback table and calls ICD_ScannerMain; the host calls the slots
// one request at a time and receives the module's notifications.
//
// Records that the host hands to the module have fixed byte layouts (packed,
// offsets pinned below). Dictionaries are JSON values whose "data" entries
// are binary blobs (band pixels, overview images).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ica {

using Dict = nlohmann::json;
using ICAError = int16_t;
using ICAObject = uint32_t;

// Result codes the module and the host exchange.
constexpr ICAError kICANoErr = 0;
constexpr ICAError kICAUserCanceledErr = -128; // a client's reply to a progress notification
constexpr ICAError kICAParamErr = -50;
constexpr ICAError kICAFileWriteErr = -9903; // a page's document or raw file that could not be written whole
constexpr ICAError kICAIndexOutOfRangeErr = -9907;
constexpr ICAError kICAInvalidPropertyErr = -9912;     // a page image that cannot be read back
constexpr ICAError kICAPropertyNotSupportedErr = -9913; // a setting the device cannot do
constexpr ICAError kICAInvalidSessionErr = -9921;
constexpr ICAError kICACommunicationErr = -9923; // the host went away while the module waited
constexpr ICAError kICADeviceBusyErr = -9927;    // a request the device cannot take while it scans

constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kICADevice = FourCC("icdv");
constexpr uint32_t kICADeviceScanner = FourCC("scan");
constexpr uint32_t kICAFile = FourCC("file");
constexpr uint32_t kICAFileImage = FourCC("imag");

#pragma pack(push, 1)
struct ICAObjectInfo {
    uint32_t objectType;
    uint32_t objectSubtype;
};

// The host's record of one object (a device or a scanned image).
struct ScannerObjectInfo {
    ICAObject icaObject;
    uint64_t reserved;
    ICAObjectInfo icaObjectInfo;
    uint32_t uniqueID;
    uint64_t uniqueIDFireWire;
    uint32_t thumbnailSize;
    uint32_t dataSize;
    uint32_t dataWidth;
    uint32_t dataHeight;
    char name[32];
    char creationDate[20];
    uint32_t flags;
    void *privateData;
    uint32_t tag;
};

struct ICDHeader {
    ICAError err;
    uint64_t refcon;
};

// Parameter record of the session, parameter, status and start requests.
struct ICD_ScannerParamPB {
    ICDHeader header;
    ICAObject object;
    uint32_t sessionID;
    uint32_t functionalUnit;
    uint64_t reserved;
    Dict *theDict; // the request's parameter dictionary, or null
};

struct ICAMessage {
    uint32_t messageType;
    uint32_t startByte;
    void *dataPtr;
    uint32_t dataSize;
    uint32_t dataType; // a 32-bit value that travels with the data
};

struct ICD_ScannerSendMessagePB {
    ICDHeader header;
    ICAObject object;
    uint32_t connectionID;
    uint64_t reserved;
    ICAMessage message;
    uint32_t totalDataSize;
    int32_t result;
};
#pragma pack(pop)

static_assert(sizeof(void *) == 8, "the records are laid out for 64-bit hosts");
static_assert(sizeof(ScannerObjectInfo) == 116);
static_assert(offsetof(ScannerObjectInfo, icaObjectInfo) == 12);
static_assert(offsetof(ScannerObjectInfo, uniqueIDFireWire) == 24);
static_assert(offsetof(ScannerObjectInfo, dataSize) == 36);
static_assert(offsetof(ScannerObjectInfo, name) == 48);
static_assert(offsetof(ScannerObjectInfo, creationDate) == 80);
static_assert(offsetof(ScannerObjectInfo, flags) == 100);
static_assert(offsetof(ScannerObjectInfo, privateData) == 104);
static_assert(offsetof(ScannerObjectInfo, tag) == 112);
static_assert(offsetof(ICD_ScannerParamPB, theDict) == 30);
static_assert(offsetof(ICD_ScannerSendMessagePB, header) == 0);
static_assert(offsetof(ICD_ScannerSendMessagePB, message) + offsetof(ICAMessage, messageType) == 26);
static_assert(offsetof(ICD_ScannerSendMessagePB, message) + offsetof(ICAMessage, dataPtr) == 34);
static_assert(offsetof(ICD_ScannerSendMessagePB, message) + offsetof(ICAMessage, dataSize) == 42);
static_assert(offsetof(ICD_ScannerSendMessagePB, message) + offsetof(ICAMessage, dataType) == 46);
static_assert(offsetof(ICD_ScannerSendMessagePB, result) == 54);

using ICDCompletion = void (*)(ICD_ScannerSendMessagePB *);

// The callback table; member i is pointer slot i. Slots 1, 12 and 21 belong
// to the host, the empty ones stay null.
struct ICD_ScannerCallbackFunctions {
    ICAError (*scannerOpenUSBDevice)(uint32_t locationID, ScannerObjectInfo *);                        // 0
    ICAError (*scannerOpenUSBDeviceWithIORegPath)(uint32_t, const char *, ScannerObjectInfo *);      // 1
    ICAError (*scannerCloseDevice)(ScannerObjectInfo *);                                              // 2
    ICAError (*scannerPeriodicTask)(ScannerObjectInfo *);                                             // 3
    ICAError (*scannerGetObjectInfo)(const ScannerObjectInfo *, uint32_t index, ScannerObjectInfo *); // 4
    ICAError (*scannerCleanup)(ICD_ScannerParamPB *);                                                 // 5
    void *slot6;
    void *slot7;
    ICAError (*scannerReadFileData)(const ScannerObjectInfo *, uint32_t dataType, uint8_t *buffer, uint32_t offset,
                                    uint32_t *length); // 8
    void *slot9;
    ICAError (*scannerSendMessage)(const ScannerObjectInfo *, ICD_ScannerSendMessagePB *, ICDCompletion); // 10
    ICAError (*scannerAddPropertiesToCFDictionary)(ScannerObjectInfo *, Dict *);                          // 11
    void *slot12;
    ICAError (*scannerOpenFWDevice)(uint64_t guid, const char *ioRegPath, ScannerObjectInfo *); // 13
    ICAError (*scannerOpenSession)(const ScannerObjectInfo *, ICD_ScannerParamPB *);            // 14
    ICAError (*scannerCloseSession)(const ScannerObjectInfo *, ICD_ScannerParamPB *);           // 15
    void *slot16;
    ICAError (*scannerGetParameters)(const ScannerObjectInfo *, ICD_ScannerParamPB *); // 17
    ICAError (*scannerSetParameters)(const ScannerObjectInfo *, ICD_ScannerParamPB *); // 18
    ICAError (*scannerStatus)(ICD_ScannerParamPB *);                                   // 19
    ICAError (*scannerStart)(const ScannerObjectInfo *, ICD_ScannerParamPB *);         // 20
    void *slot21;
    ICAError (*scannerOpenTCPIPDevice)(Dict *params, ScannerObjectInfo *); // 22
    void *slot23;
};
static_assert(sizeof(ICD_ScannerCallbackFunctions) == 24 * sizeof(void *));

extern ICD_ScannerCallbackFunctions gICDScannerCallbackFunctions;

// Serves the host until it disconnects: the host's socket is named by
// "--ica-socket PATH" in argv or by $KELMAR_ICA_SOCKET. 0 when the host ended
// the session, 1 when it could not be reached or is another user.
int ICD_ScannerMain(int argc, char **argv);

// Notification keys and types.
extern const char *const kICANotificationICAObjectKey;
extern const char *const kICANotificationTypeKey;
extern const char *const kICANotificationSubTypeKey;
extern const char *const kICANotificationDataKey;
extern const char *const kICANotificationImageKey;
extern const char *const kICANotificationScannerDocumentNameKey;
extern const char *const kICANotificationTypeScanProgressStatus;
extern const char *const kICANotificationTypeScannerPageDone;
extern const char *const kICANotificationTypeScannerScanDone;
extern const char *const kICANotificationTypeTransactionCanceled;
extern const char *const kICANotificationTypeObjectAdded;
extern const char *const kICANotificationTypeDeviceStatusError;
extern const char *const kICANotificationTypeScannerOverviewOverlayAvailable;
// Open-parameter and property keys.
extern const char *const kICABonjourServiceNameKey;
extern const char *const kICABonjourTXTRecordKey;
extern const char *const kICAUserAssignedDeviceNameKey;

// Sends a notification without waiting: 0, or kICACommunicationErr.
ICAError ICDSendNotification(const Dict &notification);
// Sends and waits for the host's reply, which goes to *reply (the host's
// result, -128 for a client's cancel). The send result is returned.
ICAError ICDSendNotificationAndWaitForReply(const Dict &notification, int32_t *reply);
// Image information of a band (rows of a page) in a notification; dataBuffer
// may be null (no data).
ICAError ICDAddImageInfoToNotificationDictionary(Dict &notification, uint32_t width, uint32_t height,
                                                 uint32_t bytesPerRow, uint32_t dataStartRow,
                                                 uint32_t dataNumberOfRows, uint32_t dataSize,
                                                 const void *dataBuffer);
using ICDAddBandInfoFunction = ICAError (*)(Dict &notification, uint32_t width, uint32_t height,
                                            uint32_t bitsPerPixel, uint32_t bitsPerComponent,
                                            uint32_t numComponents, uint32_t endianness, uint32_t pixelDataType,
                                            uint32_t bytesPerRow, uint32_t dataStartRow, uint32_t dataNumberOfRows,
                                            uint32_t dataSize, const void *dataBuffer);
ICAError ICDAddBandInfoToNotificationDictionary(Dict &notification, uint32_t width, uint32_t height,
                                                uint32_t bitsPerPixel, uint32_t bitsPerComponent,
                                                uint32_t numComponents, uint32_t endianness,
                                                uint32_t pixelDataType, uint32_t bytesPerRow, uint32_t dataStartRow,
                                                uint32_t dataNumberOfRows, uint32_t dataSize,
                                                const void *dataBuffer);
// The band-information function found by name at run time, or null when the
// host does not offer it (then bands travel without band information).
ICDAddBandInfoFunction ICDLookupAddBandInfoFunction();

// A new handle for an object the module made under `parent`: 0 and the
// handle in *newObject, or an error when the host refuses.
ICAError ICDScannerNewObjectInfoCreated(const ScannerObjectInfo *parent, uint32_t index, ICAObject *newObject);

// A colour space of the host: its model (0 monochrome, 1 RGB, 2 CMYK) and
// components. Null for an unknown sample count.
struct ICAColorSpace {
    int model;
    int components;
};
const ICAColorSpace *ICDCreateColorSpace(uint32_t bitsPerPixel, uint32_t samplesPerPixel, ICAObject object,
                                         const std::string &colorSyncMode, const std::string &profilePath);

// Lets the host's requests and replies in for at most `seconds` (the module's
// run loop, run once): requests that arrived meanwhile are served.
void ICDRunLoopRunOnce(double seconds);

} // namespace ica
