// The reply half of an ACL exchange, shared by the TCP and USB top layers:
// the 16-byte head, then the data it announces, deciphered under AuthDataKey
// and handed to the model's module. Connection is a top-layer link with
// Sync_Recv(timeout, _QM_Packet_st*).
#pragma once

#include "acl/QMSecretKeys.h"
#include "acl/TLACLInterface.h"
#include "log/CFTrace.h"
#include "qmcom.h"

// Deciphers reply in place under AuthDataKey. Not set: 37, and reply is freed.
QMCOMError DecipherAclReply(CFTrace& trace, _QM_Packet_st& reply);

// info out: a QMCOM_Alloc block the caller frees. Kinds 1 and 10 answer with
// the head's result word alone. maxData bounds what a head may announce.
template <class Connection>
QMCOMError ReceiveAclReply(CFTrace& trace, Connection& link, TLACLInterface& acl, PRINTER_ACL_CMD_TYPE kind,
                           uint32_t timeout, uint32_t maxData, _QM_Packet_st* aclInfo)
{
    _QM_Packet_st head{kAclHeadSize, nullptr};
    QMCOMError e = link.Sync_Recv(timeout, &head);
    if (e != QM_Success) return e;
    if (head.iSize != kAclHeadSize) {
        QMCOM_Free(head.pData);
        return QM_InvalidDataSize;
    }
    if (kind == 1 || kind == 10) {
        const auto* h = reinterpret_cast<const unsigned char*>(head.pData);
        bool ok = (h[4] | h[5]) != 0;
        QMCOM_Free(head.pData);
        return ok ? QM_Success : QM_Failure;
    }
    _QM_Packet_st reply = head;
    uint32_t n = acl.GetDataSize(head.pData);
    if (n != 0) {
        QMCOM_Free(head.pData);
        if (n > maxData) return QM_SizeTooLong;
        reply = {n, nullptr};
        e = link.Sync_Recv(timeout, &reply);
        if (e != QM_Success) return e;
        if (reply.iSize != n) {
            QMCOM_Free(reply.pData);
            return QM_InvalidDataSize;
        }
        e = DecipherAclReply(trace, reply);
        if (e != QM_Success) return e;
    }
    e = acl.ParsePacket(&reply, aclInfo);
    QMSecretKeys::Wipe(reply.pData, reply.iSize);
    QMCOM_Free(reply.pData);
    return e;
}
