// The caller's cancel of an A3 feeder job meeting the device's abort, over
// TCP and the simulated USB bus, with the order of the racing events forced
// through the scanner's test points: which thread writes the cancel, when
// the job thread reads and judges the abort, when the cancelling thread
// stores its status and when the reader reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "A3JobFixture.h"
#include "CTScanner_A3.h"

namespace swlld::test {
namespace {

// A thread that reaches point `at` waits there until `until` has been reached.
struct Hold {
    const char *at;
    const char *until;
};

// Points reached so far, by the scanner's threads and by the test's own
// steps ("reader read"). A point reached for the n-th time also counts as
// "<point>#n". Every wait is bounded, so a wrong order fails instead of
// hanging.
class Order {
public:
    explicit Order(std::vector<Hold> holds) : m_holds(std::move(holds)) {}

    void Reach(const std::string &point) {
        const char *until = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const std::string counted = point + "#" + std::to_string(++m_count[point]);
            m_seen.push_back(counted);
            m_reached.insert(point);
            m_reached.insert(counted);
            for (const Hold &h : m_holds)
                if (point == h.at || counted == h.at)
                    until = h.until;
        }
        m_changed.notify_all();
        if (until != nullptr && !WaitFor(until))
            ADD_FAILURE() << "held at " << point << ", " << until << " never came";
    }

    bool WaitFor(const std::string &point) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_reached.count(point) > 0; });
    }

    bool Reached(const std::string &point) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reached.count(point) > 0;
    }

    std::string Seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string out;
        for (const std::string &s : m_seen)
            out += s + "; ";
        return out;
    }

private:
    std::vector<Hold> m_holds;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, int> m_count;
    std::vector<std::string> m_seen;
    std::set<std::string> m_reached;
};

using A3CancelOrder = A3JobFixture;

TEST_P(A3CancelOrder, CancelEndsAsCancelledWhateverTheOrder) {
    struct Row {
        const char *what;
        bool deviceAbortsOnItsOwn; // else the device aborts only in answer to the cancel
        const char *cancelAt;      // the test cancels once this point is reached
        const char *readAt;        // the reader reads once here, then "reader read" (null: no such read)
        std::vector<Hold> holds;
        int status;
        std::vector<int> wire; // messages the device got; empty: the cancel may come after the abort, in any place
    } rows[] = {
        {"the cancelling thread writes the cancel; the device's answer is judged before that thread stores its "
         "status; the reader reads after both",
         false, "page start#3", nullptr,
         {{"page start#3", "cancel sent"}, {"cancel sent", "abort judged"}},
         ERROR_Abortscanjob, {0, 8, 7, 2, 5, 3, 4, 1}},
        {"as above, with the reader's read between the cancel and the judgement of the answer", false,
         "page start#3", "abort read",
         {{"page start#3", "cancel sent"}, {"cancel sent", "abort judged"}, {"abort read", "reader read"}},
         ERROR_Abortscanjob, {0, 8, 7, 2, 5, 3, 4, 1}},
        {"the job thread writes the cancel the caller asked for", false, "page start#3", nullptr,
         {{"page start#3", "cancel asked"}, {"cancel asked", "abort judged"}}, ERROR_Abortscanjob,
         {0, 8, 7, 2, 5, 3, 4, 1}},
        {"the device aborts on its own; the caller asks to cancel before the abort is judged", true, "abort read",
         nullptr, {{"abort read", "cancel asked"}, {"cancel asked", "abort judged"}}, ERROR_Abortscanjob, {}},
        {"the device's own abort is judged before the caller asks: the device's status stands", true, "abort judged",
         nullptr, {}, ERROR_DeviceAbortJob, {}},
    };
    // Small device pages; the job's page is the feeder's smallest at 100 dpi.
    const nlohmann::json page = {{"lines", 64}, {"pixels", 64}, {"datatype", 0}, {"block_lines", 16}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Three pages; then the device waits before its scan end, so the
        // job is still running when the cancel comes.
        nlohmann::json config = {{"pages", {page, page, page}}, {"end_delay", 30}};
        if (row.deviceAbortsOnItsOwn)
            config["abort_after"] = 2;
        LLDHandle h = Open(config);
        ASSERT_NE(h, nullptr);
        // Closed however the row ends.
        std::unique_ptr<void, int (*)(LLDHandle)> closer(h, lld_close_device);
        auto *scanner = dynamic_cast<CTScanner_A3 *>(static_cast<IScanner *>(h));
        ASSERT_NE(scanner, nullptr);
        Order order(row.holds);
        scanner->SetTestPoint([&order](const char *point) { order.Reach(point); });
        LLDScanParam p = Param(1, 400, 400, true);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0);
        ASSERT_EQ(lld_start_scan(h), 0);

        ASSERT_TRUE(order.WaitFor(row.cancelAt)) << order.Seen();
        std::thread canceller([&] { EXPECT_EQ(lld_cancel_scan(h), 0); });
        if (row.readAt != nullptr) {
            EXPECT_TRUE(order.WaitFor(row.readAt)) << order.Seen();
            std::vector<uint8_t> buf(1 << 16);
            uint32_t len = 0;
            uint8_t pageEnd = 0, jobEnd = 0;
            EXPECT_EQ(lld_read_scan(h, buf.data(), uint32_t(buf.size()), &len, &pageEnd, &jobEnd),
                      ERROR_Abortscanjob);
            order.Reach("reader read");
        }
        canceller.join();
        EXPECT_TRUE(order.Reached("abort judged")) << order.Seen();
        JobResult r = ReadJob(h);
        EXPECT_EQ(r.ret, row.status) << order.Seen();
        EXPECT_EQ(lld_close_device(closer.release()), 0);
        const std::vector<int> codes = sim->messageCodes();
        if (!row.wire.empty()) {
            // The data request (5) is one message; the job ends (4) and unlocks (1).
            EXPECT_EQ(codes, row.wire) << order.Seen();
        } else {
            // The job still ends (4) and unlocks (1) after the abort.
            EXPECT_LE(std::count(codes.begin(), codes.end(), 3), 1);
            const auto end = std::find(codes.begin(), codes.end(), 4);
            EXPECT_NE(std::find(end, codes.end(), 1), codes.end()) << "the device stays locked";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, A3CancelOrder, ::testing::Values("tcp", "usb"));

} // namespace
} // namespace swlld::test
