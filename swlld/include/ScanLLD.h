/*
 * ScanLLD.h: C interface of the Kelmar scan engine.
 *
 * One handle per opened scanner; every function returns an engine status
 * (0 success, the codes below otherwise). Records crossing this interface
 * have fixed byte layouts, pinned at the end of this header.
 */
#ifndef KELMAR_SWLLD_SCANLLD_H
#define KELMAR_SWLLD_SCANLLD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Engine status codes. */
enum {
    ERROR_None = 0,
    ScanDrv_STATUS_UNCONNECT = 1,
    ERROR_WriteFail = 2,
    ERROR_BadReply = 3,
    ERROR_ParameterInvalid = 4,
    ScanDrv_STATUS_DEVICE_BUSY = 5,
    ScanDrv_STATUS_NO_DOCS = 6,
    ERROR_PaperJam = 7,
    ERROR_CoverOpen = 8,
    ERROR_FeederEmpty = 9,
    ERROR_NoEnoughSpace = 13,
    ERROR_NoEnoughMemory = 14,
    ERROR_DeviceAbortJob = 15,
    ERROR_Abortscanjob = 16,
    ERROR_NULL_Point = 20,
    ERROR_JpegOpen = 21,
    ERROR_MisPick = 22,
    ERROR_DataShort = 23,
    ERROR_ManualDuplexWait = 25,
    ERROR_NotReady = 30,
    ERROR_NotSupport = 31,
    ERROR_FlatbedCoverOpen = 34,
    ERROR_FeederNotSupport = 35,
    ERROR_ScanDisabled = 37,
    ERROR_PAGE_END = 241,
    ERROR_SCAN_FINISHED = 242,
    ERROR_IMAGE_INFO = 243,
    ERROR_NoDataYet = 255
};

/* Connection types of LLDDeviceInfo. */
enum { LLD_CONNECTION_USB = 1, LLD_CONNECTION_NET = 2 };

#pragma pack(push, 1)

/* A scanner as the caller, or device discovery, knows it (608 bytes). */
typedef struct LLDDeviceInfo {
    char DeviceName[64];     /* model name */
    char DeviceAddr[256];    /* "usb=<location id>", a serial number, or an IP address */
    uint16_t VendorId;
    uint16_t ProductId;
    uint8_t ConnectionType;  /* 1 USB, 2 network */
    uint8_t Flags;
    uint8_t PlatformType;    /* selects the scanner class */
    uint8_t reserved1[21];
    char DeviceMac[20];
    char NetName[65];
    uint8_t reserved2[175];
} LLDDeviceInfo;

/* Scan parameters of one job (1108 bytes, little-endian machine integers). */
typedef struct LLDScanParam {
    uint8_t scanSrc;
    uint8_t colorMode;
    uint8_t OutputBits;      /* written by the scanner in its own copy */
    uint8_t ScanDataType;
    uint16_t resX;
    uint16_t resY;
    uint32_t PaperSize;
    int32_t startX;
    int32_t startY;
    int32_t Width;
    int32_t Height;
    int8_t Contrast[4];
    int8_t Brightness[4];
    uint8_t Threshold;
    uint8_t Gamma;
    uint8_t reserved38[2];
    uint8_t AutoSize;
    uint8_t AutoDeskew;
    uint8_t ColorCorrection;
    uint8_t Halftone;
    uint8_t ColorCurse[4];
    uint8_t Descreen;
    uint8_t Denoise;
    uint8_t Fade;
    uint8_t DetectionBlankPage;
    uint16_t EdgeEraseLeft;
    uint16_t EdgeEraseTop;
    uint16_t EdgeEraseRight;
    uint16_t EdgeEraseBottom;
    uint8_t MixedSize;
    uint8_t NoiseSize;
    uint8_t reserved62;
    uint8_t ImageMerge;
    uint8_t SideBySide;
    uint8_t SummoFlag;
    uint8_t ImageOpposite;
    uint8_t RowAlign32;
    uint8_t RemoveBackGround;
    uint8_t RemoveBGColor[3];
    uint8_t RemoveBG_Range;
    uint8_t PageFlipMode;
    int16_t ImageScaleRate;
    uint8_t DocumentOrientation;
    uint8_t ImageRotateVal;
    uint8_t reserved78[4];
    uint8_t ColorFilter;
    uint8_t Saturation;
    uint8_t reserved84[1024];
} LLDScanParam;

/* Date and time record of lld_set_device_time / lld_get_device_time. */
typedef struct LLDDateTime {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
} LLDDateTime;

#pragma pack(pop)

/* Opaque scanner handle. */
typedef void *LLDHandle;

/* Notification callback: (context, code, length, data). */
typedef int (*LLDScanCallback)(void *context, int code, int length, void *data);

int lld_open_device(LLDDeviceInfo *info, LLDHandle *handle);
int lld_close_device(LLDHandle handle);
int lld_get_adf_status(LLDHandle handle, uint8_t *ADFstatus);
int lld_set_scan_param(LLDHandle handle, LLDScanParam *param);
int lld_get_scan_param(LLDHandle handle, LLDScanParam *param);
int lld_start_scan(LLDHandle handle);
int lld_read_scan(LLDHandle handle, uint8_t *buffer, uint32_t size, uint32_t *length,
                  uint8_t *pageEnd, uint8_t *jobEnd);
int lld_end_scan(LLDHandle handle);
int lld_cancel_scan(LLDHandle handle);
int lld_read_usb_interrupt(LLDHandle handle, uint8_t *buffer);
int lld_abort_usb_interrupt(LLDHandle handle);

int32_t lld_find_devices(uint32_t platformType, int32_t flags);
int32_t lld_get_devices_list(LLDDeviceInfo *records, int32_t count);
int lld_get_device_ability(LLDHandle handle, void *ability);
int lld_get_last_error(void);
uint32_t lld_get_lld_version(void);
int lld_reset_timeout(LLDHandle handle);
int lld_lap_control(LLDHandle handle, uint8_t on);
int lld_set_serial_number(LLDHandle handle, uint8_t *buffer, uint16_t length);
int lld_get_serial_number(LLDHandle handle, uint8_t *buffer, uint16_t length);
int lld_set_sleep_mode(LLDHandle handle, uint16_t a, uint16_t b, uint16_t c);
int lld_get_sleep_mode(LLDHandle handle, uint16_t *a, uint16_t *b, uint16_t *c);
int lld_set_language(LLDHandle handle, uint32_t language);
int lld_get_language(LLDHandle handle, uint8_t *buffer);
int lld_check_version(LLDHandle handle, uint8_t *buffer);
int lld_get_fw_version(LLDHandle handle, uint8_t *buffer, uint16_t length);
int lld_set_vid_pid(LLDHandle handle, uint16_t vid, uint16_t pid);
int lld_get_vid_pid(LLDHandle handle, uint16_t *vid, uint16_t *pid);
int lld_set_oem_name(LLDHandle handle, uint8_t *buffer, uint16_t length);
int lld_get_oem_name(LLDHandle handle, uint8_t *buffer, uint16_t length);
int lld_get_device_info(LLDHandle handle, uint32_t *a, uint32_t *b);
int lld_set_device_time(LLDHandle handle, const LLDDateTime *time);
int lld_get_device_time(LLDHandle handle, LLDDateTime *time);
int lld_cmd_read(LLDHandle handle, uint8_t *buffer, uint32_t count);
int lld_cmd_write(LLDHandle handle, uint8_t *buffer, uint32_t count);
int lld_set_callback_fun(LLDHandle handle, LLDScanCallback function, void *context);
void lld_set_lldlog_lever(int32_t nLogLever, const char *LogPath);
int lld_init_imgdata_process(void);
void lld_uninit_imgdata_process(void);
int lld_set_lld_path(const char *path);
const char *lld_get_lld_path(void);

#ifdef __cplusplus
}
#endif

/* Byte layouts are part of the interface. */
#ifdef __cplusplus
#include <cstddef>
#define KELMAR_LLD_ASSERT static_assert
#else
#include <stddef.h>
#define KELMAR_LLD_ASSERT _Static_assert
#endif
KELMAR_LLD_ASSERT(sizeof(LLDDeviceInfo) == 608, "LLDDeviceInfo is 608 bytes");
KELMAR_LLD_ASSERT(offsetof(LLDDeviceInfo, DeviceAddr) == 64, "DeviceAddr");
KELMAR_LLD_ASSERT(offsetof(LLDDeviceInfo, VendorId) == 320, "VendorId");
KELMAR_LLD_ASSERT(offsetof(LLDDeviceInfo, ProductId) == 322, "ProductId");
KELMAR_LLD_ASSERT(offsetof(LLDDeviceInfo, ConnectionType) == 324, "ConnectionType");
KELMAR_LLD_ASSERT(offsetof(LLDDeviceInfo, Flags) == 325, "Flags");
KELMAR_LLD_ASSERT(offsetof(LLDDeviceInfo, PlatformType) == 326, "PlatformType");
KELMAR_LLD_ASSERT(offsetof(LLDDeviceInfo, DeviceMac) == 348, "DeviceMac");
KELMAR_LLD_ASSERT(offsetof(LLDDeviceInfo, NetName) == 368, "NetName");
KELMAR_LLD_ASSERT(sizeof(LLDScanParam) == 1108, "LLDScanParam is 1108 bytes");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, resX) == 4, "resX");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, PaperSize) == 8, "PaperSize");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, Height) == 24, "Height");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, Contrast) == 28, "Contrast");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, Brightness) == 32, "Brightness");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, Threshold) == 36, "Threshold");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, AutoSize) == 40, "AutoSize");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, ColorCurse) == 44, "ColorCurse");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, Descreen) == 48, "Descreen");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, EdgeEraseLeft) == 52, "EdgeEraseLeft");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, EdgeEraseBottom) == 58, "EdgeEraseBottom");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, MixedSize) == 60, "MixedSize");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, ImageMerge) == 63, "ImageMerge");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, SummoFlag) == 65, "SummoFlag");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, RemoveBackGround) == 68, "RemoveBackGround");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, RemoveBG_Range) == 72, "RemoveBG_Range");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, ImageScaleRate) == 74, "ImageScaleRate");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, ImageRotateVal) == 77, "ImageRotateVal");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, ColorFilter) == 82, "ColorFilter");
KELMAR_LLD_ASSERT(offsetof(LLDScanParam, Saturation) == 83, "Saturation");
KELMAR_LLD_ASSERT(sizeof(LLDDateTime) == 7, "LLDDateTime");
#undef KELMAR_LLD_ASSERT

#endif
