// Where the host functions of ICADevices.h go: the socket connection that
// ICD_ScannerMain makes, or a test's in-process host
// (platform/imagecapture/testing/FakeHost.h). One back end per process.
#pragma once

#include "platform/imagecapture/ICADevices.h"

namespace ica {

class HostBackend {
public:
    virtual ~HostBackend() = default;
    // Sends a notification; with `wait`, blocks until the host replies and
    // puts its answer in *reply. The send result.
    virtual ICAError notify(const Dict &notification, bool wait, int32_t *reply) = 0;
    // A new object handle; an error when the host refuses.
    virtual ICAError newObject(ICAObject *out) = 0;
    // Serves what the host sent for at most `seconds`.
    virtual void runOnce(double seconds) = 0;
};

// Installs the back end (null: none; the host functions then fail with
// kICACommunicationErr and the run loop only sleeps). Not owned.
void setHostBackend(HostBackend *backend);
HostBackend *hostBackend();

// Host-side bookkeeping shared by the back ends: turns one request body into
// calls of the callback table and the reply body. Keeps the host's records
// of the objects it knows, keyed by handle. A request that makes a handler
// throw gets the result kICAParamErr; the session goes on.
class RequestDispatcher {
public:
    explicit RequestDispatcher(ICD_ScannerCallbackFunctions *table);
    ~RequestDispatcher();
    Dict dispatch(const Dict &request);
    ICAObject newHandle() { return m_nextHandle++; }
    size_t recordCount() const;
    // The host's record of an object, or null.
    ScannerObjectInfo *record(ICAObject handle) const;

private:
    Dict serve(const Dict &request);

    struct Records;
    ICD_ScannerCallbackFunctions *m_table;
    Records *m_records;
    ICAObject m_nextHandle = 0x1000;
    int m_depth = 0;
};

Dict recordToDict(const ScannerObjectInfo &info);

} // namespace ica
