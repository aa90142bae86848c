// Golden decodes of the 9346 module: blobs written byte by byte from the
// layout tables, compared with the exact JSON text.
#include "blob_builder.h"
#include "module_loader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class ModuleGolden : public ::testing::Test {
protected:
    static LoadedModule *mod;
    static void SetUpTestSuite() { mod = new LoadedModule(); }
    static void TearDownTestSuite()
    {
        delete mod;
        mod = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(mod->complete()) << mod->error; }

    std::string decodeOk(PRINTER_INFO_TYPE kind, const BlobBuilder &b, PRINTER_CONFIG_st *cfg = nullptr)
    {
        int rc = -99;
        bool got = false;
        std::string text = mod->decode(kind, b.data(), b.size(), rc, got, cfg);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(got);
        return text;
    }
};
LoadedModule *ModuleGolden::mod = nullptr;

TEST_F(ModuleGolden, StaticBlobDecodesToExactText)
{
    BlobBuilder b(320);
    b.put(0, "56 31 2E 30 32")                 // firmware_version "V1.02"
        .put(8, "42 30 2E 39")                 // boot_version "B0.9"
        .put(16, "4B 34 2E 31 39 2E 31 30")    // kernerl_version, full 8 bytes
        .put(24, "00 01 00 00")                // card_memory_size 256
        .put(28, "32 30 32 36 2D 30 31 2D 31 35") // product_date "2026-01-15"
        .put(44, "50 42 22 37 5C")             // product_batch_number PB"7\ (escaped)
        .put(76, "45 32")                      // engine_version "E2"
        .put(84, "4B 4C 4D 39 33 34 36 58 30 30 30 31") // serial "KLM9346X0001"
        .put(116, "C0 A8 01 0A")               // 192.168.1.10
        .put(120, "45 23 01 00")               // all_paper_count 0x12345
        .put(124, "FF FF FF FF")               // m_paper_count 4294967295
        .put(144, "10 00 00 00")               // A4_count 16
        .put(196, "01 00 00 00")               // 16k_count 1
        .fill(200, 80, 0xEE)                   // not part of the report
        .put(280, "02 00 00 00")               // cancel_count 2
        .put(316, "03 00 00 00");              // k_cartidge_count 3

    EXPECT_EQ(decodeOk(0, b),
              R"({"firmware_version":"V1.02","boot_version":"B0.9","kernerl_version":"K4.19.10",)"
              R"("card_memory_size":256,"product_date":"2026-01-15","product_batch_number":"PB\"7\\",)"
              R"("engine_version":"E2","serial_number":"KLM9346X0001","ip_address":"192.168.1.10",)"
              R"("all_paper_count":74565,"m_paper_count":4294967295,"c_paper_count":0,"d_paper_count":0,)"
              R"("o_paper_count":0,"A3_count":0,"A4_count":16,"A5_count":0,"B4_count":0,"JIS_B5_count":0,)"
              R"("ISO_B5_count":0,"11_17_count":0,"letter_count":0,"legal_count":0,"folio_count":0,)"
              R"("ofilio_count":0,"executive_count":0,"statement_count":0,"8k_count":0,"16k_count":1,)"
              R"("cancel_count":2,"jam_count":0,"c_cartidge_life":0,"m_cartidge_life":0,"y_cartidge_life":0,)"
              R"("k_cartidge_life":0,"c_cartidge_count":0,"m_cartidge_count":0,"y_cartidge_count":0,)"
              R"("k_cartidge_count":3})");
}

TEST_F(ModuleGolden, DynamicBlobDecodesToExactText)
{
    BlobBuilder b(392);
    b.put(0, "34 12")                          // data_crc 0x1234
        .put(2, "03")                          // printer_status
        .put(3, "06 07 02")                    // sleep codes: 480, left out, 5
        .put(6, "64 32 19 00")                 // toner k c m y
        .put(10, "5A 50 46 3C")                // drum k c m y
        .fill(14, 8, 0xEE)                     // not read
        .put(22, "61 6C 69 63 65")             // job_owner "alice"
        .put(54, "FF FF FF FF")                // job_id 4294967295
        .put(58, "02 01")                      // job_sn 258
        .put(60, "01 00")                      // job_status 1
        .put(62, "02 00 00 00")                // job_type
        .put(66, "03 00 00 00")                // job_copies
        .put(70, "0A 00 00 00")                // job_pages
        .put(74, "29 20 10 30 05 00 00 00")    // 0x30102029 (paper_list), 5
        .put(82, "23 01 00 00 00 00 00 00")    // 0x123, 0: no arg1
        .put(90, "01 00 00 80 09 00 00 00")    // 0x80000001: skipped, seq not advanced
        .put(98, "56 04 00 00 07 00 00 00")    // 0x456, 7
        .put(106, "2B 20 10 30 00 00 00 00")   // 0x3010202B (paper_weight), 0
        .put(114, "89 07 00 00 FF FF FF FF")   // 0x789, negative argument: no arg1
        .put(122, "05 00 00 00 1A 00 00 00")   // 5, 0x1A
        .fill(234, 40, 0xEE)                   // not read
        .put(274, "01 01 00 02")               // error_mode duplex finisher tray
        .put(278, "6A 5B 4C 3D")               // system_time 0x3D4C5B6A
        .put(282, "01 02 04 EE")               // watermark_flag, wartermark_config, _len, unread
        .put(286, "44 52 41 46 54")            // wartermark_data "DRAFT"
        .put(350, "01 00 00 02")               // finger_config encroll delete mode_st
        .put(354, "FF FF FF FF")               // finger_job_id -1
        .put(358, "00 EE")                     // job_delete_req, unread
        .put(360, "48 4F 53 54 2D 37");        // host_id "HOST-7"

    EXPECT_EQ(decodeOk(1, b),
              R"({"data_crc":4660,"printer_status":3,"sleep_time":480,"sleep_time3":5,)"
              R"("k_toner_remain":100,"c_toner_remain":50,"m_toner_remain":25,"y_toner_remain":0,)"
              R"("k_drum_remain":90,"c_drum_remain":80,"m_drum_remain":70,"y_drum_remain":60,)"
              R"("job_owner":"alice","job_id":4294967295,"job_sn":258,"job_status":1,"job_type":2,)"
              R"("job_copies":3,"job_pages":10,"status_list":[)"
              R"({"status_id":"0x30102029","seq":0,"arg1":"paper_list_0x05"},)"
              R"({"status_id":"0x123","seq":1},)"
              R"({"status_id":"0x456","seq":2,"arg1":"0x456_0x07"},)"
              R"({"status_id":"0x3010202B","seq":3,"arg1":"paper_weight_0x00"},)"
              R"({"status_id":"0x789","seq":4},)"
              R"({"status_id":"0x05","seq":5,"arg1":"0x5_0x1A"}],)"
              R"("error_mode":1,"duplex":1,"finisher_install_config":0,"tray_in_set_config":2,)"
              R"("system_time":1028414314,"watermark_flag":1,"wartermark_config":2,"wartermark_len":4,)"
              R"("finger_config":1,"finger_encroll":0,"finger_delete":0,"finger_mode_st":2,)"
              R"("finger_job_id":-1,"job_delete_req":0,"wartermark_data":"DRAFT","host_id":"HOST-7"})");
}

TEST_F(ModuleGolden, AllZeroBlobs)
{
    EXPECT_EQ(decodeOk(0, BlobBuilder(320)),
              R"({"firmware_version":"","boot_version":"","kernerl_version":"","card_memory_size":0,)"
              R"("product_date":"","product_batch_number":"","engine_version":"","serial_number":"",)"
              R"("all_paper_count":0,"m_paper_count":0,"c_paper_count":0,"d_paper_count":0,)"
              R"("o_paper_count":0,"A3_count":0,"A4_count":0,"A5_count":0,"B4_count":0,"JIS_B5_count":0,)"
              R"("ISO_B5_count":0,"11_17_count":0,"letter_count":0,"legal_count":0,"folio_count":0,)"
              R"("ofilio_count":0,"executive_count":0,"statement_count":0,"8k_count":0,"16k_count":0,)"
              R"("cancel_count":0,"jam_count":0,"c_cartidge_life":0,"m_cartidge_life":0,"y_cartidge_life":0,)"
              R"("k_cartidge_life":0,"c_cartidge_count":0,"m_cartidge_count":0,"y_cartidge_count":0,)"
              R"("k_cartidge_count":0})");
    EXPECT_EQ(decodeOk(1, BlobBuilder(392)),
              R"({"data_crc":0,"printer_status":0,"k_toner_remain":0,"c_toner_remain":0,"m_toner_remain":0,)"
              R"("y_toner_remain":0,"k_drum_remain":0,"c_drum_remain":0,"m_drum_remain":0,"y_drum_remain":0,)"
              R"("job_owner":"","job_id":0,"job_sn":0,"job_status":0,"job_type":0,"job_copies":0,"job_pages":0,)"
              R"("error_mode":0,"duplex":0,"finisher_install_config":0,"tray_in_set_config":0,"system_time":0,)"
              R"("watermark_flag":0,"wartermark_config":0,"wartermark_len":0,"finger_config":0,)"
              R"("finger_encroll":0,"finger_delete":0,"finger_mode_st":0,"finger_job_id":0,)"
              R"("job_delete_req":0,"wartermark_data":"","host_id":""})");
}

struct StatusListCase {
    const char *name;
    std::vector<std::pair<size_t, std::string>> slots; // offset within the list, 8 bytes hex
    const char *expected;                              // status_list value, or nullptr: no key
};

TEST_F(ModuleGolden, StatusListRules)
{
    const StatusListCase cases[] = {
        {"first slot empty hides the rest", {{8, "56 04 00 00 07 00 00 00"}}, nullptr},
        {"negative first id gives an empty list", {{0, "01 00 00 80 00 00 00 00"}}, "[]"},
        {"negative ids skipped, seq counts shown slots",
         {{0, "01 00 00 00 00 00 00 00"}, {8, "FF FF FF FF 01 00 00 00"}, {16, "02 00 00 00 00 00 00 00"}},
         R"([{"status_id":"0x01","seq":0},{"status_id":"0x02","seq":1}])"},
        {"zero slot in the middle is skipped",
         {{0, "10 00 00 00 00 00 00 00"}, {16, "11 00 00 00 00 00 00 00"}},
         R"([{"status_id":"0x10","seq":0},{"status_id":"0x11","seq":1}])"},
        {"named argument whatever its value",
         {{0, "2E 20 10 30 FF FF FF FF"}, {8, "31 20 10 30 AB 00 00 00"}},
         R"([{"status_id":"0x3010202E","seq":0,"arg1":"paper_list_0xFFFFFFFF"},)"
         R"({"status_id":"0x30102031","seq":1,"arg1":"paper_weight_0xAB"}])"},
        {"id just outside the table is not named",
         {{0, "2F 20 10 30 03 00 00 00"}},
         R"([{"status_id":"0x3010202F","seq":0,"arg1":"0x3010202F_0x03"}])"},
        {"largest positive argument",
         {{0, "0B 00 00 00 FF FF FF 7F"}},
         R"([{"status_id":"0x0B","seq":0,"arg1":"0xB_0x7FFFFFFF"}])"},
        {"last of twenty slots is read",
         {{0, "01 00 00 00 00 00 00 00"}, {152, "14 00 00 00 02 00 00 00"}},
         R"([{"status_id":"0x01","seq":0},{"status_id":"0x14","seq":1,"arg1":"0x14_0x02"}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BlobBuilder b(392);
        for (const auto &[off, hex] : c.slots)
            b.put(74 + off, hex);
        b.put(234, "77 00 00 00 01 00 00 00"); // just past the 20 slots: never read
        auto j = nlohmann::ordered_json::parse(decodeOk(1, b));
        if (c.expected == nullptr) {
            EXPECT_FALSE(j.contains("status_list"));
        } else {
            ASSERT_TRUE(j.contains("status_list"));
            EXPECT_EQ(j["status_list"].dump(), nlohmann::ordered_json::parse(c.expected).dump());
        }
    }
}

TEST_F(ModuleGolden, SleepTimeCodes)
{
    const std::pair<unsigned char, int> cases[] = {{0, 0}, {1, 1}, {2, 5}, {3, 15}, {4, 30},
                                                   {5, 60}, {6, 480}, {7, 0}, {255, 0}};
    for (auto [code, minutes] : cases) {
        SCOPED_TRACE(int(code));
        BlobBuilder b(392);
        b.bytes[3] = b.bytes[4] = b.bytes[5] = code;
        auto j = nlohmann::json::parse(decodeOk(1, b));
        for (const char *key : {"sleep_time", "sleep_time2", "sleep_time3"}) {
            if (minutes == 0)
                EXPECT_FALSE(j.contains(key)) << key;
            else
                EXPECT_EQ(j.value(key, -1), minutes) << key;
        }
    }
}

TEST_F(ModuleGolden, ColourTypeComesOnlyFromAConfiguration)
{
    PRINTER_CONFIG_st cfg;
    std::memset(&cfg, 0, sizeof cfg);
    std::memcpy(reinterpret_cast<char *>(&cfg) + 96, "CMYK", 4);
    BlobBuilder b(392);
    b.put(74, "07 00 00 00 00 00 00 00");
    std::string text = decodeOk(1, b, &cfg);
    // Placed after job_pages and before status_list.
    EXPECT_NE(text.find(R"("job_pages":0,"color_type":"CMYK","status_list":)"), std::string::npos) << text;

    // A colour field without a terminating zero is read no further than its width.
    std::memset(cfg.color_type, 'K', sizeof cfg.color_type);
    auto j = nlohmann::json::parse(decodeOk(1, b, &cfg));
    EXPECT_EQ(j["color_type"], std::string(sizeof cfg.color_type, 'K'));
}

TEST_F(ModuleGolden, FullWidthTextsAndInvalidUtf8StayValidJson)
{
    struct Case {
        const char *name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"valid two-byte sequence kept", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"valid CJK kept", "\xE5\xBC\xA0", "\xE5\xBC\xA0"},
        {"lone high byte replaced", "a\xFFz", "a\xEF\xBF\xBDz"},
        {"sequence cut by the field end", "abcdefghijklmnopqrstuvwxyz0123\xE5\xBC",
         "abcdefghijklmnopqrstuvwxyz0123\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong form replaced", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate replaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF replaced", "\xF4\x90\x80\x80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"control byte escaped", "a\x01" "b", "a\x01" "b"},
        {"32 non-zero bytes give 32 characters", std::string(32, 'Q'), std::string(32, 'Q')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BlobBuilder b(392);
        std::memcpy(b.bytes.data() + 22, c.bytes.data(), c.bytes.size()); // job_owner, 32 bytes
        b.put(54, "01 00 00 00");                                          // job_id right behind it
        std::string text = decodeOk(1, b);
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
        EXPECT_EQ(j["job_owner"].get<std::string>(), c.expected);
        EXPECT_EQ(j["job_id"], 1);
    }
}

TEST_F(ModuleGolden, SizesAndResultsPerKind)
{
    struct Case {
        PRINTER_INFO_TYPE kind;
        int size;
        int parseResult;
    };
    const Case cases[] = {{0, 320, 0}, {1, 392, 0}, {2, -1, 1}, {3, -1, 1}, {4, -1, 0}, {7, -1, 0},
                          {0xFFFFFFFFu, -1, 0}};
    unsigned char blob[392] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(mod->get_size(c.kind), c.size);
        char *text = nullptr;
        EXPECT_EQ(mod->parse(c.kind, blob, &text, nullptr), c.parseResult);
        if (c.size < 0) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            mod->mem_free(text);
        }
    }
}

TEST_F(ModuleGolden, NoAclCommands)
{
    for (PRINTER_ACL_CMD_TYPE kind : {0u, 1u, 7u, 0xFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(mod->acl_cmd_id(kind), 0);
        unsigned char data[16] = {};
        char *block = nullptr;
        int size = 12345;
        EXPECT_EQ(mod->parse_acl(kind, data, &block, &size), -1);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(size, 12345);
    }
}

TEST_F(ModuleGolden, EachDecodeHandsOutItsOwnBlock)
{
    unsigned char blob[320] = {'V', '1'};
    char *a = nullptr;
    char *b = nullptr;
    ASSERT_EQ(mod->parse(0, blob, &a, nullptr), 0);
    ASSERT_EQ(mod->parse(0, blob, &b, nullptr), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, b);
    mod->mem_free(a);
    mod->mem_free(b);
}

TEST_F(ModuleGolden, NullBlobOrOutputIsRefused)
{
    char *text = nullptr;
    EXPECT_EQ(mod->parse(1, nullptr, &text, nullptr), 1);
    EXPECT_EQ(text, nullptr);
    unsigned char blob[392] = {};
    EXPECT_EQ(mod->parse(0, blob, nullptr, nullptr), 1);
}

TEST_F(ModuleGolden, ConcurrentDecodesKeepTheirOwnAddresses)
{
    // Each thread decodes blobs with its own address; none may see another's.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            BlobBuilder b(320);
            b.bytes[116] = 10, b.bytes[117] = 0, b.bytes[118] = static_cast<unsigned char>(t), b.bytes[119] = 1;
            const std::string want = "\"ip_address\":\"10.0." + std::to_string(t) + ".1\"";
            for (int i = 0; i < 300; ++i) {
                int rc = -1;
                bool got = false;
                std::string text = mod->decode(0, b.data(), b.size(), rc, got);
                if (rc != 0 || text.find(want) == std::string::npos)
                    ++wrong;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ModuleExports, ExactlyTheModuleEntryPoints)
{
    LoadedModule mod;
    ASSERT_NE(mod.handle, nullptr) << mod.error;
    EXPECT_EQ(dlsym(mod.handle, "module_parse_information_ex"), nullptr);
    // Internal decoders and helpers are not part of the interface.
    EXPECT_EQ(dlsym(mod.handle, "module_parse_static_information"), nullptr);
    EXPECT_EQ(dlsym(mod.handle, "module_parse_dynamic_information"), nullptr);
}

} // namespace
