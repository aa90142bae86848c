// ACL replies and credential answers from a printer. Byte 0 picks the road:
// even, an ACL reply (head, then the data it announces) read through the
// shared reply reader into the model module; odd, a credentials answer
// deciphered and read into an SNMP credential record.
#include "acl/AclReply.h"
#include "product/TLProductSet.h"
#include "snmp/IOSnmpInterface.h"
#include "platform/settings/settings.h"
#include "testenv/fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const std::string kKey(256, 'k');

// A link whose receives hand out the input piece by piece, as a printer would.
struct InputLink {
    kelmar::fuzz::Input *in;
    QMCOMError Sync_Recv(uint32_t, _QM_Packet_st *packet)
    {
        if (in->left() == 0)
            return QM_Timeout;
        std::vector<uint8_t> b = in->bytes(packet->iSize);
        packet->pData = static_cast<char *>(QMCOM_Alloc(static_cast<int>(b.size())));
        if (!packet->pData)
            return QM_OutOfMemory;
        if (!b.empty())
            std::memcpy(packet->pData, b.data(), b.size());
        packet->iSize = static_cast<uint32_t>(b.size());
        return QM_Success;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::Settings::loadInstanceFromJson("{\"AuthDataKey\": \"" + kKey + "\"}");
    if (TLProductSet::GetInstance().ParseProductJson(KELMAR_PRODUCT_CFG, KELMAR_MODULE_DIR, true) != QM_Success) {
        std::fprintf(stderr, "product.cfg did not load\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kelmar::fuzz::Input in(data, size);
    const uint8_t road = in.take<uint8_t>();
    if (road % 2 == 1) {
        std::vector<uint8_t> answer = in.rest();
        _SNMP_Auth_Data_st record{};
        if (answer.empty())
            return 0;
        ParseAuthDataAnswer(nullptr, static_cast<uint32_t>(answer.size()), answer.data(),
                            reinterpret_cast<const unsigned char *>(kKey.data()), static_cast<uint32_t>(kKey.size()),
                            &record);
        return 0;
    }
    static TLACLInterface *acl[16] = {};
    const PRINTER_ACL_CMD_TYPE kind = (road >> 1) % 16;
    if (!acl[kind]) {
        acl[kind] = new TLACLInterface(kind, nullptr);
        if (acl[kind]->LoadModule("KP-3100DN") != QM_Success) {
            std::fprintf(stderr, "the model module did not load\n");
            std::abort();
        }
    }
    InputLink link{&in};
    CFTrace trace(nullptr, "fuzz");
    _QM_Packet_st info{0, nullptr};
    if (ReceiveAclReply(trace, link, *acl[kind], kind, 1000, 1u << 20, &info) == QM_Success)
        QMCOM_Free(info.pData);
    return 0;
}
