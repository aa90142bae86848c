// Model-dependent ACL exchanges: binds the model's module for one request kind,
// builds the enciphered PJL/ACL request, reads the reply head's data length and
// hands the reply to the module for decoding. The transports move the bytes.
#pragma once

#include "qmcom.h"

#include <cstdint>
#include <string>

class CLogger;
class CModuleLib;

// Fixed parts of a request: universal exit, PJL line, 16-byte ACL head.
constexpr uint32_t kAclUelSize = 9;
constexpr uint32_t kAclPjlSize = 25;
constexpr uint32_t kAclHeadOffset = kAclUelSize + kAclPjlSize;  // 34
constexpr uint32_t kAclHeadSize = 16;
constexpr uint32_t kAclPayloadOffset = kAclHeadOffset + kAclHeadSize;  // 50
constexpr uint32_t kAclFrameSize = kAclPayloadOffset + kAclUelSize;  // 59

class TLACLInterface {
public:
    TLACLInterface(PRINTER_ACL_CMD_TYPE kind, CLogger* logger);
    virtual ~TLACLInterface();
    TLACLInterface(const TLACLInterface&) = delete;
    TLACLInterface& operator=(const TLACLInterface&) = delete;

    QMCOMError LoadModule(const char* modelName);
    void UnloadModule();
    // request out: a QMCOM_Alloc block of payload + 59 bytes that the caller frees.
    QMCOMError GenPacket(_QM_Packet_st* payload, _QM_Packet_st* request);
    uint32_t GetDataSize(const char* head) const { return DataSizeFromHead(m_kind, head); }
    // info out: a QMCOM_Alloc block (the module's bytes) that the caller frees.
    QMCOMError ParsePacket(_QM_Packet_st* reply, _QM_Packet_st* info);

    // Pure parts, without module or logger.
    // Writes the n + 59 byte request into out (which must hold that much); the
    // payload is copied and enciphered under key (the caller's bytes stay as they are).
    static void BuildRequest(PRINTER_ACL_CMD_TYPE kind, uint16_t cmdId, const unsigned char* payload, uint32_t n,
                             const std::string& key, unsigned char* out);
    static uint16_t ParamWord(PRINTER_ACL_CMD_TYPE kind, const unsigned char* payload, uint32_t n);
    static uint32_t DataSizeFromHead(PRINTER_ACL_CMD_TYPE kind, const char* head);

private:
    CLogger* m_logger;
    PRINTER_ACL_CMD_TYPE m_kind;
    CModuleLib* m_module = nullptr;
};
