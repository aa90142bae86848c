// A stand-in for the printers behind the communication framework, for the
// applications' tests: the USB and network searches report the lists a test
// gives them through the server's delegate (on the framework's delegate
// queue, as real searches do), and the USB exchanges, USB control requests
// and network status requests answer from a script kept per command, on the
// queues the framework answers on. Delays and time-outs run on a fake clock
// that only the test moves. Every search start and stop and every request is
// written into a transcript.
//
// One FakeFramework at a time: it installs itself into the framework while
// it lives and puts the framework's own searches and requests back when
// destroyed (answers still waiting are dropped).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QMCOM/Code/Public/QMCCallbacks.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"

namespace qmc::testing {

// Library result codes the applications meet.
enum : uint32_t {
    kOutOfMemory = 5,
    kNotInitialized = 22,
    kTimeout = 23,
    kConnectServerFailed = 28,
    kIOError = 31,
    kOpenDeviceFailed = 36,
    kNoData = 47,
    kUsbTransferFailure = 81,
};

// Longest wait of a network status request that gets no answer (the
// framework's SNMP time-out).
inline constexpr uint64_t kNetStatusTimeoutMs = 6000;

// A 16-byte ACL reply head: 00 AC, command, result, data length (big-endian), zeros.
Bytes aclReplyHead(uint16_t command, uint16_t result, uint16_t dataLength = 0);

// One scripted answer.
struct Reply
{
    // USB ACL: the heads offered in turn (the head callback may drop one and
    // ask for the next); all dropped: Timeout, as when the budget runs out.
    std::vector<Bytes> heads;
    // ACL data part, control reply bytes, or the network answer.
    Bytes data;
    // Network answers: QMCInfoFormatRAW or QMCInfoFormatJSON.
    uint64_t format = QMCInfoFormatJSON;
    // A library result code (0: none): before any head when `heads` is
    // empty, else in place of the data part.
    uint32_t code = 0;
    // Fake-clock milliseconds before the answer; nullopt: never, so the
    // request's own time-out answers. A delay that reaches the time-out is
    // the time-out.
    std::optional<uint64_t> afterMs = 0;
    // Answers every matching request instead of only the next one.
    bool repeat = false;

    // ACL: this head, then the data part (none: NoData, as the framework
    // reports an exchange whose data part was not read).
    static Reply head(Bytes head, Bytes data = {});
    // Control request: the printer's reply bytes (raw).
    static Reply bytes(Bytes data);
    // Network status: decoded JSON text, or raw bytes.
    static Reply json(const std::string &text);
    static Reply raw(Bytes data);
    // Any request: the library code.
    static Reply error(uint32_t code);
    // Any request: no answer; the request's time-out answers it.
    static Reply silent();

    Reply after(uint64_t ms) const;
    Reply always() const;
    // ACL: another head offered before this reply's heads.
    Reply afterHead(Bytes stale) const;
};

// The ways a printer may take one ACL request, as rows of the applications'
// test tables: it answers (a head that echoes the command), it answers only
// another command, it is gone (NotInitialized before any head), or it stays
// silent until the request's time-out.
struct ACLAnswerCase
{
    const char *name; // the row's name
    Reply reply;
    bool answered; // a head that echoes the command came
    bool silent; // nothing comes before the request's time-out
};
std::vector<ACLAnswerCase> aclAnswerCases(uint16_t command);

// One line of the transcript.
struct Request
{
    enum class Kind {
        USBSearchStart,
        USBSearchStop,
        NetSearchStart,
        NetSearchStop,
        USBACL,
        USBControl,
        NetStatus,
    };
    Kind kind = Kind::USBACL;
    // USB: the printer's URI; network status: the host text as given;
    // USB search start: the vendor and product filter ("0x34fa:*");
    // network search start: "bonjour" or "bonjour+slp".
    std::string target;
    // ACL: the command id; control: bRequest; network: the info type.
    uint32_t command = 0;
    // ACL: the data that followed the packet's head.
    Bytes payload;
    uint32_t timeoutMs = 0;
    // Network status: the OID and the credentials port.
    std::string oid;
    uint16_t port = 0;
    // Fake clock when asked.
    uint64_t atMs = 0;

    // "usb.acl 0xFF81 usb://... 20000ms", "net.status 192.0.2.7 port=9100
    // oid=... type=2", "usb.search.start 0x34fa:*" ...
    std::string text() const;
};

class FakeFramework
{
public:
    FakeFramework();
    ~FakeFramework();
    FakeFramework(const FakeFramework &) = delete;
    FakeFramework &operator=(const FakeFramework &) = delete;

    // ---- scripts ----
    // Answers for the next request of that command whose target contains
    // `target` (empty: any); entries are taken in the order they were
    // scripted. A request that no entry answers is unexpected: it is reported
    // as a failure naming the request, and answered NotInitialized (USB) or
    // ConnectServerFailed (network) so that the flow does not hang.
    void scriptUSBACL(uint16_t command, Reply reply, const std::string &target = {});
    void scriptUSBControl(uint8_t bRequest, Reply reply, const std::string &target = {});
    void scriptNetStatus(Reply reply, const std::string &host = {});
    // Scripted answers no request has taken yet (repeating ones not counted).
    std::vector<std::string> unused() const;

    // Where failures go (unexpected requests, reports to a search that does
    // not run). By default a GoogleTest failure; a QtTest program sets its
    // own or reads unexpected().
    void setFailureReporter(std::function<void(const std::string &)> reporter);
    std::vector<std::string> unexpected() const;

    // ---- searches ----
    bool usbSearchRunning() const;
    bool netSearchRunning() const;
    // A report of the running search: the complete current list (empty:
    // found nothing), handed to the delegate on the framework's delegate
    // queue. Reporting while that search does not run is a failure.
    void reportUSB(std::vector<std::shared_ptr<QMCUSBPrinter>> list);
    void reportNet(std::vector<std::shared_ptr<QMCNetPrinter>> list);
    // A report that was already on its way when the search stopped: handed
    // on whether the search runs or not.
    void reportLateUSB(std::vector<std::shared_ptr<QMCUSBPrinter>> list);
    void reportLateNet(std::vector<std::shared_ptr<QMCNetPrinter>> list);

    // ---- clock ----
    uint64_t nowMs() const;
    // Moves the clock on; every answer that falls due goes to its queue, in
    // the order they fall due.
    void advance(uint64_t ms);
    // Answers waiting for the clock.
    std::size_t waiting() const;
    // Waits (at most 30 s; a failure after that) until no request is being
    // answered and every answer handed to a queue has been delivered, its
    // callbacks returned. A request not yet asked is not waited for: wait
    // with waitUntilAsked first.
    void settle();

    // ---- transcript ----
    std::vector<Request> transcript() const;
    std::vector<std::string> transcriptText() const;
    // Requests of a kind (and command, when given) so far.
    std::size_t asked(Request::Kind kind, std::optional<uint32_t> command = std::nullopt) const;
    // Waits (at most 30 s; false after that) until that many are asked.
    bool waitUntilAsked(Request::Kind kind, std::optional<uint32_t> command, std::size_t count) const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// A USB printer record as the USB search reports one.
std::shared_ptr<QMCUSBPrinter> usbPrinter(const std::string &manufacturer, const std::string &product,
    const std::string &serialNumber, uint16_t vid = 0x34fa, uint16_t pid = 0x0001, uint32_t locationID = 0x01100000);

} // namespace qmc::testing
