// What a transport (TCP, UDP, USB) gives the IO handler: single transfer steps.
//
// A transport with a descriptor (TransportFd() >= 0) never blocks in a step: when
// nothing can move it reports wouldBlock and the handler waits for readiness (the
// caller's thread with poll, or the reactor). A transport without one (USB) blocks
// in each step for at most waitMs; a step that ends by its time-out reports what it
// moved and wouldBlock when that was nothing.
#pragma once

#include "net/QMSockAddr.h"
#include "qmcom.h"

#include <cstdint>

class CFTrace;

struct IOStep {
    uint32_t size = 0;         // bytes moved
    int sysError = 0;          // errno or platform code when the step failed
    QMCOMError error = QM_Success;  // code of a failed step (30 system call, 31, 81 ...)
    bool wouldBlock = false;   // nothing moved yet; try again when ready
    bool endOfStream = false;  // the peer ended the stream
    bool aborted = false;      // ended by AbortTransfers
    QM_SockAddr_st peer{};     // datagram sender or target, for the log

    bool Failed() const { return error != QM_Success; }
};

class IOTransport {
public:
    virtual ~IOTransport() = default;
    // Descriptor that the handler waits on, or -1 for a transport whose steps block.
    virtual int TransportFd() = 0;
    virtual IOStep Send_Impl(CFTrace* trace, const char* data, uint32_t size, uint32_t waitMs) = 0;
    virtual IOStep Recv_Impl(CFTrace* trace, char* buffer, uint32_t capacity, uint32_t waitMs) = 0;
    // A control request (USB status): request bytes out, reply into reply.
    virtual IOStep Ctrl_Impl(CFTrace*, const char*, uint32_t, char*, uint32_t, uint32_t)
    {
        IOStep s;
        s.error = QM_NotSupported;
        return s;
    }
    // Ends blocking steps in progress at once (they report aborted); called while
    // the handler stops.
    virtual void AbortTransfers() {}
};
