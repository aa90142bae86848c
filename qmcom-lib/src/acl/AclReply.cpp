#include "acl/AclReply.h"

#include "util/QMFunc.h"

#include <string>

QMCOMError DecipherAclReply(CFTrace& trace, _QM_Packet_st& reply)
{
    std::string key;
    if (!QMSecretKeys::AuthDataKey(key)) {
        trace.error("AuthDataKey", "%s", "the setting AuthDataKey is not set (256 letters and digits)");
        QMCOM_Free(reply.pData);
        reply = {0, nullptr};
        return QM_NotSupported;
    }
    QMFunc::RC4Crypt(reply.iSize, reinterpret_cast<unsigned char*>(reply.pData), static_cast<uint32_t>(key.size()),
                     reinterpret_cast<const unsigned char*>(key.data()));
    QMSecretKeys::Wipe(key.data(), key.size());
    return QM_Success;
}
