#include "platform/imagecapture/testing/FakeHost.h"

namespace ica::testing {

FakeHost::FakeHost(ICD_ScannerCallbackFunctions *table) : m_dispatcher(table) { setHostBackend(this); }
FakeHost::~FakeHost() {
    if (hostBackend() == this)
        setHostBackend(nullptr);
}

Dict FakeHost::request(const Dict &body) { return m_dispatcher.dispatch(body); }
void FakeHost::post(const Dict &body) { m_posted.push_back(body); }

ICAError FakeHost::notify(const Dict &notification, bool wait, int32_t *reply) {
    if (hungUp)
        return kICACommunicationErr;
    if (wait && reply)
        *reply = replyPolicy ? replyPolicy(notification) : 0;
    notifications.push_back(notification);
    return kICANoErr;
}

ICAError FakeHost::newObject(ICAObject *out) {
    if (refuseNewObjects)
        return kICAParamErr;
    *out = m_dispatcher.newHandle();
    return kICANoErr;
}

void FakeHost::runOnce(double) {
    if (hungUp)
        return;
    // No real time passes in-process: the module's pollers move on at once.
    if (m_posted.empty())
        return;
    Dict body = std::move(m_posted.front());
    m_posted.pop_front();
    postedReplies.push_back(m_dispatcher.dispatch(body));
}

} // namespace ica::testing
