// The credentials query over the printer's ACL port: exact request bytes, both
// answer layouts deciphered with the test key, and malformed answers refused.
#include "support/LogSecrets.h"
#include "acl/acl_test_env.h"
#include "snmp/IOSnmpInterface.h"

#include "qmcom.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testenv/peer_process.h"

namespace {

// Written out from the request layout: universal exit, PJL line, head 00 AC FF A1 00 00, ten zeros, exit.
const char kRequestHex[] =
    "1b252d313233343558"
    "40504a4c20454e544552204c414e47554147453d41434c0d0a"
    "00acffa10000"
    "00000000000000000000"
    "1b252d313233343558";

std::string Hex(const std::vector<unsigned char>& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

void Put(std::vector<unsigned char>& answer, size_t at, const std::string& text)
{
    std::memcpy(answer.data() + at, text.data(), text.size());
}

// A 256-byte answer: 32-byte text fields at 1, 33, (65), 97, 129, 161; protocols at 193, 194.
std::vector<unsigned char> Short(unsigned char version, unsigned char authProto, unsigned char privProto)
{
    std::vector<unsigned char> a(256, 0);
    a[0] = version;
    Put(a, 1, "v1-community");
    Put(a, 33, "v2c-community");
    Put(a, 65, "unused-field");
    Put(a, 97, "printer-user");
    Put(a, 129, "auth-pass-phrase");
    Put(a, 161, "priv-pass-phrase");
    a[193] = authProto;
    a[194] = privProto;
    return a;
}

// A 387-byte answer: 64-byte text fields at 1, 65, (129), 193, 257, 321; protocols at 385, 386.
std::vector<unsigned char> Long(size_t size, unsigned char version, unsigned char authProto, unsigned char privProto)
{
    std::vector<unsigned char> a(size, 0);
    a[0] = version;
    Put(a, 1, std::string(40, 'c'));  // longer than a community may be
    Put(a, 65, "long-v2c");
    Put(a, 193, "long-user-" + std::string(54, 'u'));  // fills its 64 bytes, no terminator
    Put(a, 257, "long-auth");
    Put(a, 321, "long-priv");
    a[385] = authProto;
    a[386] = privProto;
    return a;
}

class CredentialPeer {
public:
    CredentialPeer(const std::string& dir, const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> all = {"/usr/bin/python3", KELMAR_CREDENTIALS_PEER, "--key-file", dir + "/key",
                                        "--record", dir + "/requests"};
        all.insert(all.end(), args.begin(), args.end());
        kelmar::testenv::PeerOptions options;
        options.out = out[1];
        m_pid = kelmar::testenv::startPeer(all, options);
        close(out[1]);
        char line[32] = {};
        FILE* f = fdopen(out[0], "r");
        if (f && fgets(line, sizeof line, f)) m_port = static_cast<uint16_t>(std::atoi(line));
        if (f) fclose(f);
    }
    ~CredentialPeer() { kelmar::testenv::stopPeer(m_pid); }
    uint16_t Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

class CredentialsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadAclTestSettings();
        char tmpl[] = "/tmp/qmcom-cred-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/key") << TestAclKey();
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Requests() const
    {
        std::ifstream in(dir_ + "/requests");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    QMCOMError Query(const std::vector<std::string>& peerArgs, _SNMP_Auth_Data_st* record, uint32_t timeout = 2000)
    {
        CredentialPeer peer(dir_, peerArgs);
        EXPECT_NE(peer.Port(), 0);
        return TL_SNMP_QueryAuthData("127.0.0.1", peer.Port(), timeout, record);
    }
    std::string dir_;
};

TEST_F(CredentialsTest, ShortFormWithProtocols)
{
    _SNMP_Auth_Data_st r{};
    ASSERT_EQ(Query({"--answer-hex", Hex(Short(0x04, 2, 2)), "--ret", "5"}, &r), QM_Success);
    EXPECT_EQ(Requests(), std::string(kRequestHex) + "\n");
    EXPECT_EQ(r.version, 4u);
    EXPECT_STREQ(r.v1Community, "v1-community");
    EXPECT_STREQ(r.v2cCommunity, "v2c-community");
    EXPECT_STREQ(r.userName, "printer-user");
    EXPECT_STREQ(r.authKey, "auth-pass-phrase");
    EXPECT_STREQ(r.privKey, "priv-pass-phrase");
    EXPECT_EQ(r.authProtocol, 2u);
    EXPECT_EQ(r.privProtocol, 2u);
    EXPECT_EQ(r.RedDa.mfrInfo, 1u);
}

TEST_F(CredentialsTest, LongFormCutsFieldsAndProtocols)
{
    _SNMP_Auth_Data_st r{};
    ASSERT_EQ(Query({"--answer-hex", Hex(Long(387, 0x0C, 7, 1))}, &r), QM_Success);
    EXPECT_EQ(r.version, 4u);  // low three bits only
    EXPECT_EQ(std::string(r.v1Community), std::string(32, 'c'));
    EXPECT_STREQ(r.v2cCommunity, "long-v2c");
    EXPECT_EQ(std::string(r.userName), "long-user-" + std::string(54, 'u'));
    EXPECT_STREQ(r.authKey, "long-auth");
    EXPECT_EQ(r.authProtocol, 0u);
    EXPECT_EQ(r.privProtocol, 1u);
    EXPECT_EQ(r.RedDa.mfrInfo, 0u);
}

TEST_F(CredentialsTest, AnswersWithoutProtocolBytesKeepTheCallersFields)
{
    struct {
        const char* name;
        std::vector<unsigned char> answer;
        uint32_t version;
    } cases[] = {
        {"v2c;v1 short form", Short(0x03, 2, 2), 3},
        {"400 bytes: long offsets, no protocols", Long(400, 0x04, 2, 2), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _SNMP_Auth_Data_st r{};
        r.authProtocol = 9;
        r.privProtocol = 8;
        r.RedDa.mfrInfo = 7;
        ASSERT_EQ(Query({"--answer-hex", Hex(c.answer)}, &r), QM_Success);
        EXPECT_EQ(r.version, c.version);
        EXPECT_NE(r.v2cCommunity[0], '\0');
        EXPECT_EQ(r.authProtocol, 9u);
        EXPECT_EQ(r.privProtocol, 8u);
        EXPECT_EQ(r.RedDa.mfrInfo, 7u);
    }
}

TEST_F(CredentialsTest, MalformedAnswersAreRefusedAndTheRecordKept)
{
    struct {
        const char* name;
        std::vector<std::string> args;
        QMCOMError expected;
    } cases[] = {
        {"head announces nothing", {"--head-len", "0"}, QM_InvalidDataSize},
        {"version bits zero", {"--answer-hex", Hex(Short(0x08, 1, 1))}, QM_InvalidSnmpVersion},
        {"shorter than either layout", {"--answer-hex", Hex(std::vector<unsigned char>(100, 4))}, QM_InvalidDataSize},
        // The peer closes after its bytes: the missing rest can never come.
        {"head longer than what arrives", {"--answer-hex", Hex(Short(0x04, 1, 1)), "--send", "100"}, QM_IOError},
        {"head alone cut short", {"--raw-hex", "00acffa1"}, QM_IOError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _SNMP_Auth_Data_st r{};
        r.version = 2;
        std::strcpy(r.v2cCommunity, "mine");
        EXPECT_EQ(Query(c.args, &r, 500), c.expected);
        EXPECT_EQ(r.version, 2u);
        EXPECT_STREQ(r.v2cCommunity, "mine");
    }
}

// The credentials the peer hands out, searched for in every log of the run too.
const bool kCredentialSecrets = [] {
    for (const char* s : {"v1-community", "v2c-community", "auth-pass-phrase", "priv-pass-phrase"})
        logsecrets::Register(s);
    return true;
}();

TEST_F(CredentialsTest, NothingSecretReachesTheLog)
{
    std::string log = dir_ + "/lib.log";
    ASSERT_EQ(TL_SetLogFile(log.c_str(), 15, 1), 1u);
    _SNMP_Auth_Data_st r{};
    auto answer = Short(0x04, 2, 2);
    ASSERT_EQ(Query({"--answer-hex", Hex(answer)}, &r), QM_Success);
    _SNMP_Session_st s{};
    std::strcpy(s.IP, "127.0.0.1");
    s.AuthData = r;
    s.AuthData.version = 7;
    s.Timeout = 50;
    s.Status = 1;
    _QM_Packet_st pkt{0, nullptr};
    TL_SNMP_GetStatusInfo(&s, &pkt);  // nobody answers; only the log lines matter
    TL_SetLogFile(nullptr, 0, 0);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("ACLHeader: Pre: 0x00ac, Cmd: 0xffa1"), std::string::npos) << "the log was written";
    EXPECT_NE(text.find("Auth: ***, Priv: ***"), std::string::npos);
    for (const std::string& secret : std::vector<std::string>{"v1-community", "v2c-community", "auth-pass-phrase", "priv-pass-phrase",
                                     TestAclKey().substr(0, 32)}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(text.find(secret), std::string::npos);
    }
    // Nor as a hex dump of the enciphered or deciphered answer ("61 75 74 68" is "auth").
    EXPECT_EQ(text.find("61 75 74 68 2d 70 61 73"), std::string::npos);
}

TEST_F(CredentialsTest, WithoutKeyNothingIsAsked)
{
    platform::Settings::loadInstanceFromJson("{}");
    _SNMP_Auth_Data_st r{};
    EXPECT_EQ(Query({"--answer-hex", Hex(Short(0x04, 2, 2))}, &r), QM_NotSupported);
    EXPECT_EQ(Requests(), "");
    EXPECT_EQ(TL_SNMP_QueryAuthData("127.0.0.1", 1, 100, nullptr), QM_NullPointer);
}

TEST_F(CredentialsTest, AsynchronousQueryCallsBackWithTheRecord)
{
    CredentialPeer peer(dir_, {"--answer-hex", Hex(Short(0x02, 0, 0))});
    struct Result {
        std::mutex m;
        std::condition_variable cv;
        int calls = 0;
        QMCOMError error = 99;
        _SNMP_Auth_Data_st record{};
    } result;
    auto cb = [](QMCOMError e, const _SNMP_Auth_Data_st* auth, void* user) {
        auto* r = static_cast<Result*>(user);
        std::lock_guard<std::mutex> lock(r->m);
        ++r->calls;
        r->error = e;
        if (auth) r->record = *auth;
        r->cv.notify_all();
    };
    EXPECT_EQ(TL_SNMP_Async_QueryAuthData("127.0.0.1", peer.Port(), 2000, nullptr, nullptr), QM_NullCallbackPointer);
    EXPECT_EQ(TL_SNMP_Async_QueryAuthData("no-address", peer.Port(), 2000, cb, &result), QM_InvalidIPAddress);
    ASSERT_EQ(TL_SNMP_Async_QueryAuthData("127.0.0.1", peer.Port(), 2000, cb, &result), QM_Success);
    std::unique_lock<std::mutex> lock(result.m);
    ASSERT_TRUE(result.cv.wait_for(lock, std::chrono::seconds(5), [&] { return result.calls > 0; }));
    EXPECT_EQ(result.error, QM_Success);
    EXPECT_EQ(result.record.version, 2u);
    EXPECT_STREQ(result.record.v2cCommunity, "v2c-community");
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result.calls, 1);
}

TEST_F(CredentialsTest, NoListenerGivesConnectError)
{
    _SNMP_Auth_Data_st r{};
    // A port that was just free: nothing listens there.
    EXPECT_EQ(TL_SNMP_QueryAuthData("127.0.0.1", 1, 300, &r), QM_ConnectServerFailed);
}

TEST_F(CredentialsTest, RawVariantAsksForTheBufferSize)
{
    std::vector<unsigned char> reply(402);
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<unsigned char>(i * 3);
    CredentialPeer peer(dir_, {"--raw-hex", Hex(reply), "--expect", "5"});
    char cmd[5] = {'h', 'e', 'l', 'l', 'o'};
    _QM_Packet_st command{5, cmd};
    std::vector<char> buffer(402, 0);
    _QM_Packet_st answer{402, buffer.data()};
    ASSERT_EQ(TL_SNMP_QueryAuthData_Pro("127.0.0.1", peer.Port(), 2000, &command, &answer), QM_Success);
    EXPECT_TRUE(answer.iSize == 402u);
    EXPECT_EQ(std::memcmp(buffer.data(), reply.data(), reply.size()), 0);
    EXPECT_EQ(Requests(), "68656c6c6f\n");

    _QM_Packet_st empty{0, cmd};
    EXPECT_EQ(TL_SNMP_QueryAuthData_Pro("127.0.0.1", peer.Port(), 200, &empty, &answer), QM_InvalidDataSize);
    EXPECT_EQ(TL_SNMP_QueryAuthData_Pro("127.0.0.1", peer.Port(), 200, nullptr, &answer), QM_NullPointer);
}

}  // namespace
