#include "acl/TLACLInterface.h"

#include "acl/QMSecretKeys.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "module/CModuleLib.h"
#include "product/TLProductSet.h"
#include "util/QMFunc.h"

#include <cstring>
#include <new>

namespace {

const unsigned char kUel[kAclUelSize] = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};
const char kPjlEnterAcl[] = "@PJL ENTER LANGUAGE=ACL\r\n";
// Zeroed bytes behind a reply handed to a module (replies carry no length to it).
constexpr uint32_t kModuleReadSlack = 4096;
static_assert(sizeof kPjlEnterAcl - 1 == kAclPjlSize);

}  // namespace

TLACLInterface::TLACLInterface(PRINTER_ACL_CMD_TYPE kind, CLogger* logger) : m_logger(logger), m_kind(kind)
{
    if (m_logger) m_logger->AddRef();
}

TLACLInterface::~TLACLInterface()
{
    UnloadModule();
    if (m_logger) m_logger->Release();
}

void TLACLInterface::UnloadModule()
{
    delete m_module;
    m_module = nullptr;
}

QMCOMError TLACLInterface::LoadModule(const char* modelName)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "TLACLInterface", "LoadModule", &ret);
    trace.call("ModelName: %s", modelName ? modelName : "(null)");
    if (!modelName) return ret = QM_NullPointer;
    if (!*modelName) return ret = QM_EmptyString;

    ret = TLProductSet::GetInstance().ParseProductJson(nullptr, nullptr, false);
    if (ret != QM_Success) {
        trace.error("ParseProductJson", "%s", QMFunc::GetErrorStr(ret));
        return ret;
    }
    std::string file = TLProductSet::GetInstance().GetModuleFile(modelName);
    if (file.empty()) return ret = QM_UnknownModel;

    UnloadModule();
    m_module = new (std::nothrow) CModuleLib(m_logger);
    if (!m_module) {
        trace.error("new", "Class: CModuleLib");
        return ret = QM_OutOfMemory;
    }
    ret = m_module->Load(file.c_str());
    if (ret == QM_Success && (!m_module->module_get_acl_cmd_id || !m_module->module_parse_acl_info))
        ret = QM_FuncNotExist;
    if (ret != QM_Success) UnloadModule();
    return ret;
}

uint16_t TLACLInterface::ParamWord(PRINTER_ACL_CMD_TYPE kind, const unsigned char* payload, uint32_t n)
{
    if (kind == 1 && n > 0) return 0x00FF;
    // Kind 10 carries its first little-endian number in the head.
    if (kind == 10 && n >= 2) return static_cast<uint16_t>(payload[0] | (payload[1] << 8));
    return 0x0010;
}

void TLACLInterface::BuildRequest(PRINTER_ACL_CMD_TYPE kind, uint16_t cmdId, const unsigned char* payload,
                                  uint32_t n, const std::string& key, unsigned char* out)
{
    std::memset(out, 0, n + kAclFrameSize);
    std::memcpy(out, kUel, kAclUelSize);
    std::memcpy(out + kAclUelSize, kPjlEnterAcl, kAclPjlSize);
    unsigned char* head = out + kAclHeadOffset;
    head[0] = 0x00;
    head[1] = 0xAC;
    head[2] = static_cast<unsigned char>(cmdId >> 8);
    head[3] = static_cast<unsigned char>(cmdId);
    uint16_t param = ParamWord(kind, payload, n);
    head[4] = static_cast<unsigned char>(param >> 8);
    head[5] = static_cast<unsigned char>(param);
    if (n) {
        std::memcpy(out + kAclPayloadOffset, payload, n);
        QMFunc::RC4Crypt(n, out + kAclPayloadOffset, static_cast<uint32_t>(key.size()),
                         reinterpret_cast<const unsigned char*>(key.data()));
    }
    std::memcpy(out + kAclPayloadOffset + n, kUel, kAclUelSize);
}

uint32_t TLACLInterface::DataSizeFromHead(PRINTER_ACL_CMD_TYPE kind, const char* head)
{
    const auto* h = reinterpret_cast<const unsigned char*>(head);
    if (kind >= 5 && kind <= 8)
        return (uint32_t(h[6]) << 24) | (uint32_t(h[7]) << 16) | (uint32_t(h[8]) << 8) | uint32_t(h[9]);
    if (kind == 11) return 0;
    return (uint32_t(h[6]) << 8) | uint32_t(h[7]);
}

QMCOMError TLACLInterface::GenPacket(_QM_Packet_st* payload, _QM_Packet_st* request)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "TLACLInterface", "GenPacket", &ret);
    trace.call("pACLData: %p, pACLPacket: %p", static_cast<void*>(payload), static_cast<void*>(request));
    if (!request) return ret = QM_NullPointer;
    if (!m_module || !m_module->module_get_acl_cmd_id) return ret = QM_FuncNotExist;

    uint16_t cmdId = m_module->module_get_acl_cmd_id(m_kind);
    if (cmdId == 0) {
        trace.error("module_get_acl_cmd_id", "ACLType: %d, ACLCmdId: %hu", static_cast<int>(m_kind),
                    static_cast<unsigned short>(0));
        return ret = QM_InvalidACLCmdID;
    }
    uint32_t n = (payload && payload->iSize && payload->pData) ? payload->iSize : 0;
    std::string key;
    if (n && !QMSecretKeys::AuthDataKey(key)) {
        // Payloads travel enciphered; without the key nothing may be sent.
        trace.error("AuthDataKey", "%s", "the setting AuthDataKey is not set (256 letters and digits)");
        return ret = QM_NotSupported;
    }
    if (n > 0x7FFFFFFFu - kAclFrameSize) {
        QMSecretKeys::Wipe(key.data(), key.size());
        return ret = QM_SizeTooLong;
    }
    uint32_t size = n + kAclFrameSize;
    auto* block = static_cast<unsigned char*>(QMCOM_Alloc(static_cast<int>(size)));
    if (!block) {
        QMSecretKeys::Wipe(key.data(), key.size());
        trace.error("QMCOM_Alloc", "Size: %u", size);
        return ret = QM_OutOfMemory;
    }
    BuildRequest(m_kind, cmdId, reinterpret_cast<const unsigned char*>(n ? payload->pData : nullptr), n, key, block);
    QMSecretKeys::Wipe(key.data(), key.size());
    request->iSize = size;
    request->pData = reinterpret_cast<char*>(block);
    return ret;
}

QMCOMError TLACLInterface::ParsePacket(_QM_Packet_st* reply, _QM_Packet_st* info)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "TLACLInterface", "ParsePacket", &ret);
    trace.call("pACLPacket: %p, pACLInfo: %p", static_cast<void*>(reply), static_cast<void*>(info));
    if (!reply || !info || !reply->pData) return ret = QM_NullPointer;
    if (reply->iSize == 0) return ret = QM_InvalidDataSize;
    if (!m_module || !m_module->module_parse_acl_info) return ret = QM_FuncNotExist;

    // The module is told no length: it reads what its layout for the kind says. A
    // reply shorter than that must read zeros, not the memory behind it.
    if (reply->iSize > 0x7FFFFFFFu - kModuleReadSlack) return ret = QM_SizeTooLong;
    auto* padded = static_cast<unsigned char*>(QMCOM_Alloc(static_cast<int>(reply->iSize + kModuleReadSlack)));
    if (!padded) {
        trace.error("QMCOM_Alloc", "Size: %d", static_cast<int>(reply->iSize + kModuleReadSlack));
        return ret = QM_OutOfMemory;
    }
    std::memcpy(padded, reply->pData, reply->iSize);
    char* block = nullptr;
    int blockSize = 0;
    int r = m_module->module_parse_acl_info(m_kind, padded, &block, &blockSize);
    QMSecretKeys::Wipe(padded, reply->iSize);
    QMCOM_Free(padded);
    if (r != 0) {
        trace.error("module_parse_acl_info", "Ret: %d", r);
        return ret = QM_ParseACLFailed;
    }
    if (blockSize < 0 || (blockSize > 0 && !block)) {
        // A module answer that contradicts itself is treated as a parse failure.
        if (block && m_module->module_mem_free) m_module->module_mem_free(block);
        trace.error("module_parse_acl_info", "Ret: %d", r);
        return ret = QM_ParseACLFailed;
    }
    char* copy = static_cast<char*>(QMCOM_Alloc(blockSize));
    if (!copy && blockSize > 0) {
        trace.error("QMCOM_Alloc", "Size: %d", blockSize);
        ret = QM_OutOfMemory;
    } else {
        if (blockSize > 0) std::memcpy(copy, block, static_cast<size_t>(blockSize));
        info->iSize = static_cast<uint32_t>(blockSize);
        info->pData = copy;
    }
    if (block && m_module->module_mem_free) m_module->module_mem_free(block);
    return ret;
}
