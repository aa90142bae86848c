// For tests: an in-process host. It installs itself as the host back end,
// drives the callback table through the same request bodies as the socket
// host, records every notification and answers those that wait with the
// reply policy. Requests posted with post() are served at the module's next
// run-loop turn, as a host's request arriving during a scan would be.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "platform/imagecapture/HostBackend.h"

namespace ica::testing {

class FakeHost : public HostBackend {
public:
    explicit FakeHost(ICD_ScannerCallbackFunctions *table = &gICDScannerCallbackFunctions);
    ~FakeHost() override;

    // Serves one request body now; the reply body.
    Dict request(const Dict &body);
    // Serves it at the next run-loop turn; its reply goes to postedReplies.
    void post(const Dict &body);
    // The host's record of an object (its device object in privateData).
    ScannerObjectInfo *record(ICAObject handle) const { return m_dispatcher.record(handle); }

    std::vector<Dict> notifications;
    std::vector<Dict> postedReplies;
    // Reply to a waiting notification (default 0); called before it is recorded.
    std::function<int32_t(const Dict &)> replyPolicy;
    // Refuse new object handles (as a host out of handles would).
    bool refuseNewObjects = false;
    // The host has hung up: notifications fail and nothing more is recorded.
    bool hungUp = false;

    ICAError notify(const Dict &notification, bool wait, int32_t *reply) override;
    ICAError newObject(ICAObject *out) override;
    void runOnce(double seconds) override;

private:
    RequestDispatcher m_dispatcher;
    std::deque<Dict> m_posted;
};

} // namespace ica::testing
