// ACL exchanges over TCP through libqmcom against the simulated printer's ACL
// port (tools/sim/printer.py tcp) and against refusing or silent peers.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "FakeQMCLibrary.h"
#include "PythonPeer.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "TempDir.h"
#include "TestBytes.h"

using namespace qmc;
using qmc::test::fromHex;
using qmc::test::PythonPeer;
using qmc::test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// ESC %-12345X @PJL ENTER LANGUAGE=ACL\r\n, head 00 AC <cmd> 00 <payload size>, payload, ESC %-12345X.
Bytes aclPacket(uint16_t command, const Bytes &payload)
{
    Bytes p = fromHex("1b252d313233343558");
    const std::string pjl = "@PJL ENTER LANGUAGE=ACL\r\n";
    p.insert(p.end(), pjl.begin(), pjl.end());
    Bytes head(16, 0);
    head[1] = 0xAC;
    head[2] = static_cast<uint8_t>(command >> 8);
    head[3] = static_cast<uint8_t>(command);
    head[7] = static_cast<uint8_t>(payload.size());
    p.insert(p.end(), head.begin(), head.end());
    p.insert(p.end(), payload.begin(), payload.end());
    const Bytes uel = fromHex("1b252d313233343558");
    p.insert(p.end(), uel.begin(), uel.end());
    return p;
}

struct Outcome
{
    std::optional<Bytes> head;
    Bytes data;
    std::optional<QMCError> error;
    bool dataCalled = false;
};

// Runs one exchange and waits for its last callback.
class Exchange
{
public:
    enum Callbacks { Both, HeadOnly, DataOnly };

    // readLength: the head callback takes the data size from head bytes 6-7.
    Outcome run(const std::string &ip, uint16_t port, const Bytes &packet, uint32_t headSize, uint32_t timeout,
        Callbacks callbacks = Both, bool readLength = true)
    {
        auto outcome = std::make_shared<Outcome>();
        auto done = std::make_shared<std::promise<void>>();
        QMC_ACLHeadCallback head
            = [outcome, done, callbacks, readLength](const Bytes &bytes, uint32_t *dataSize, char *) {
                  outcome->head = bytes;
                  if (readLength && bytes.size() >= 8)
                      *dataSize = static_cast<uint32_t>(bytes[6] << 8 | bytes[7]);
                  if (callbacks == HeadOnly)
                      done->set_value();
              };
        QMC_ACLDataCallback data = [outcome, done](const Bytes &bytes, const std::optional<QMCError> &error) {
            outcome->dataCalled = true;
            outcome->data = bytes;
            outcome->error = error;
            done->set_value();
        };
        QMCNetPrinter::sendACLWithIP(ip, port, packet, headSize, timeout, callbacks == DataOnly ? nullptr : head,
            callbacks == HeadOnly ? nullptr : data);
        EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return *outcome;
    }
};

// The printer answers 0xFF81 with a head announcing four data bytes.
std::string printerConfig(const std::string &transcript)
{
    return R"({"transcript": ")" + transcript
        + R"(", "acl": [)"
          R"({"cmd": 65409, "head": "00acff81000100040000000000000000", "data": "a1b2c3d4"},)"
          R"({"cmd": 65313, "head": "00acff21000100000000000000000000"}]})";
}

class NetACLTest : public ::testing::Test
{
protected:
    void SetUp() override { QMCCommon::shared().setLibrary(nullptr); }
    TempDir dir;
};

TEST_F(NetACLTest, HeadThenTheAnnouncedDataBytes)
{
    PythonPeer printer("printer.py", {"tcp", "--listen", "127.0.0.1:0", "--config", printerConfig(dir / "t.jsonl")});
    ASSERT_NE(printer.port(), 0);
    Outcome o = Exchange().run("127.0.0.1", printer.port(), aclPacket(0xFF81, fromHex("0506")), 16, 5000);
    EXPECT_EQ(o.head, fromHex("00acff81000100040000000000000000"));
    EXPECT_EQ(o.data, fromHex("a1b2c3d4"));
    EXPECT_FALSE(o.error);
    // The printer saw the command and its payload as sent.
    EXPECT_NE(
        test::readFile(dir / "t.jsonl").find(R"("cmd": 65409, "param": "0000", "payload": "0506")"), std::string::npos);
}

TEST_F(NetACLTest, ExchangesThatEndEarlyReportTheirCode)
{
    PythonPeer printer("printer.py", {"tcp", "--listen", "127.0.0.1:0", "--config", printerConfig(dir / "t.jsonl")});
    ASSERT_NE(printer.port(), 0);
    const uint16_t refused = test::unusedLoopbackPort();
    const struct
    {
        const char *name;
        std::string ip;
        uint16_t port;
        Bytes packet;
        uint32_t headSize;
        uint32_t timeout;
        bool readLength;
        std::string domain;
        int64_t code;
        bool headSeen;
    } cases[] = {
        {"empty address", "", printer.port(), aclPacket(0xFF81, {}), 16, 5000, true, "EmptyString", 6, false},
        {"empty packet", "127.0.0.1", printer.port(), {}, 16, 5000, true, "InvalidDataSize", 8, false},
        {"refused connection", "127.0.0.1", refused, aclPacket(0xFF81, {}), 16, 5000, true, "ConnectServerFailed", 28,
            false},
        {"head size 0", "127.0.0.1", printer.port(), aclPacket(0xFF81, {}), 0, 5000, true, "InvalidDataSize", 8, false},
        {"head announces no data", "127.0.0.1", printer.port(), aclPacket(0xFF21, {}), 16, 5000, true,
            "InvalidDataSize", 8, true},
        {"head callback sets no size", "127.0.0.1", printer.port(), aclPacket(0xFF81, {}), 16, 5000, false,
            "InvalidDataSize", 8, true},
        // The library's code for a peer that stays silent.
        {"printer never answers", "127.0.0.1", printer.port(), aclPacket(0xFF84, {}), 16, 600, true, "NoData", 47,
            false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Exchange().run(c.ip, c.port, c.packet, c.headSize, c.timeout, Exchange::Both, c.readLength);
        EXPECT_TRUE(o.data.empty());
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->domain, c.domain);
        EXPECT_EQ(o.error->code, c.code);
        EXPECT_EQ(o.head.has_value(), c.headSeen);
    }
}

TEST_F(NetACLTest, MissingCallbacks)
{
    PythonPeer printer("printer.py", {"tcp", "--listen", "127.0.0.1:0", "--config", printerConfig(dir / "t.jsonl")});
    ASSERT_NE(printer.port(), 0);
    // Without a data callback the head callback still sees the head.
    Outcome o = Exchange().run("127.0.0.1", printer.port(), aclPacket(0xFF81, {}), 16, 5000, Exchange::HeadOnly);
    EXPECT_EQ(o.head, fromHex("00acff81000100040000000000000000"));
    EXPECT_FALSE(o.dataCalled);
    // Without a head callback nothing is read after the send.
    o = Exchange().run("127.0.0.1", printer.port(), aclPacket(0xFF81, {}), 16, 5000, Exchange::DataOnly);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, 4);
}

TEST_F(NetACLTest, PayloadAndDataStayOutOfTheLog)
{
    QMCServer &server = QMCServer::shared();
    server.setLogLevel(255);
    server.setLogFilePath(dir / "logs/lib.log");
    PythonPeer printer("printer.py", {"tcp", "--listen", "127.0.0.1:0", "--config", printerConfig(dir / "t.jsonl")});
    ASSERT_NE(printer.port(), 0);
    Outcome o = Exchange().run("127.0.0.1", printer.port(), aclPacket(0xFF81, fromHex("5ec12e75ec12e7")), 16, 5000);
    EXPECT_EQ(o.data, fromHex("a1b2c3d4"));
    server.setLogLevel(0);
    const std::string log = test::readFile(dir / "logs/QMCOM_framework.log");
    EXPECT_NE(log.find("【Net ACL】发送ACL指令:{length = 66, bytes = <redacted>}"), std::string::npos) << log;
    EXPECT_NE(log.find("00acff81 00010004"), std::string::npos); // the head is logged
    EXPECT_EQ(log.find("a1b2c3d4"), std::string::npos);
    EXPECT_EQ(log.find("5ec12e75"), std::string::npos);
}

// Each step's failure through a scripted library: the code reaches the data
// callback and the connection is closed exactly once.
TEST(NetACLSteps, EveryEndingAfterConnectDisconnectsOnce)
{
    const struct
    {
        const char *name;
        int slowConnectMs; // the connect eats the whole budget
        uint32_t sendCode;
        uint32_t headCode;
        uint32_t dataCode;
        int64_t reported; // 0: data delivered
        int sends;
        int receives;
    } cases[] = {
        {"budget spent by the connect", 150, 0, 0, 0, 23, 0, 0},
        {"send fails", 0, 31, 0, 0, 31, 1, 0},
        {"head receive fails", 0, 0, 47, 0, 47, 1, 1},
        {"data receive fails", 0, 0, 0, 31, 31, 1, 2},
        {"all steps pass", 0, 0, 0, 0, 0, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<test::FakeQMCLibrary>();
        fake->errorNames = {{23, "Timeout"}, {31, "IOError"}, {47, "NoData"}};
        int connection = 0, disconnects = 0, sends = 0, receives = 0;
        fake->onTcpConnect = [&](const std::string &, uint16_t, uint32_t, uint32_t &error) -> void * {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.slowConnectMs));
            error = 0;
            return &connection;
        };
        fake->onTcpDisconnect = [&](void *handle) {
            EXPECT_EQ(handle, &connection);
            ++disconnects;
            return 0u;
        };
        fake->onTcpSyncSend = [&](void *, uint32_t, const Bytes &) {
            ++sends;
            return c.sendCode;
        };
        fake->onTcpSyncRecv = [&](void *, uint32_t, uint32_t size, Bytes &received) {
            const uint32_t code = ++receives == 1 ? c.headCode : c.dataCode;
            if (code == 0)
                received = receives == 1 ? fromHex("00acff81000100020000000000000000") : Bytes(size, 0x5A);
            return code;
        };
        QMCCommon::shared().setLibrary(fake);
        Outcome o = Exchange().run("192.0.2.1", 9120, aclPacket(0xFF81, {}), 16, 100);
        QMCCommon::shared().setLibrary(nullptr);
        EXPECT_EQ(disconnects, 1);
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(receives, c.receives);
        if (c.reported == 0) {
            EXPECT_EQ(o.data, Bytes(2, 0x5A));
            EXPECT_FALSE(o.error);
        } else {
            ASSERT_TRUE(o.error);
            EXPECT_EQ(o.error->code, c.reported);
        }
    }
}

} // namespace
