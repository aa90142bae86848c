// From a queue's 1284 device id to the model's product.cfg record.
#include <gtest/gtest.h>

#include <unistd.h>

#include "TempDir.h"
#include "commandfilter/DeviceID.h"
#include "commandfilter/ModelRecord.h"

using namespace commandtoqm;
using qmc::test::TempDir;

TEST(DeviceID, ModelFromDeviceID)
{
    const struct
    {
        const char *id;
        std::optional<std::string> model;
    } cases[] = {
        {"MFG:Kelmar;MDL:orvane KP-3100DN series;CMD:PJL,PCL;", "KP-3100DN"},
        {"MFG:Kelmar;MDL:Printer_KC-3200CDW-Series;", "KC-3200CDW"},
        {"MDL:KM-3150DNW", "KM-3150DNW"},
        // Escapes decode before the split; a bad one gives no model.
        {"MFG:Kelmar%3BMDL:orvane%20KP-3100DN%20series%3B", "KP-3100DN"},
        {"MFG:Kelmar;MDL:orvane%2", std::nullopt},
        {"MFG:Kelmar;MDL:%FF;", std::nullopt},
        // The last part of a piece under its first; a later key replaces an earlier one.
        {"MDL:x:orvane KP-3100DW", "KP-3100DW"},
        {"MDL:KP-1;;MDL:KP-2;", "KP-2"},
        {"MFG:Kelmar;CMD:PJL;", std::nullopt},
        {"MFG:Kelmar;MDL:;", std::nullopt},
        {"MFG:Kelmar;MDL:orvane  series;", std::nullopt}, // nothing left between the cuts
        {"mdl:KP-3100DN;", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(modelFromDeviceID(c.id), c.model);
    }
}

TEST(ModelRecord, EntryOfTheModel)
{
    const std::string oid = "1.3.6.1.4.1.99999.10.4.2";
    const std::string cfg = R"({"printer_info": [
        "not an entry",
        {"series_name": "9346"},
        {"device_name": "", "color_type": "K"},
        {"device_name": "KP-3100DN", "color_type": "k", "dynamic_oid": "1.2.3"},
        {"device_name": "KP-3100DN", "color_type": "CMYK"},
        {"device_name": "KC-3200CDW", "color_type": "cmyk", "dynamic_oid": "  "},
        {"device_name": "KX-1", "color_type": 7},
        {"device_name": "KX-2", "SNMP_OID": {"dynamic_oid": "9.9"}}
    ]})";
    const struct
    {
        const char *model;
        std::optional<ModelRecord> record;
    } cases[] = {
        {"KP-3100DN", ModelRecord {"K", "1.2.3"}}, // the first of two entries
        {"KC-3200CDW", ModelRecord {"CMYK", oid}}, // blank OID: the default
        {"KX-1", ModelRecord {"", oid}}, // colour type that is not text: none
        {"KX-2", ModelRecord {"", oid}}, // only top-level dynamic_oid counts
        {"kp-3100dn", std::nullopt},
        {"KP-3100", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(modelRecordFromText(cfg, c.model, oid), c.record);
    }
}

TEST(ModelRecord, ConfigurationsWithoutTheEntry)
{
    const char *entry = R"({"device_name": "KP-3100DN", "color_type": "K"})";
    const std::string texts[] = {
        "",
        "not json",
        R"({"printer_info": [)" + std::string(entry) + "",
        R"({"printer_info": []})",
        R"({"printer_info": )" + std::string(entry) + "}",
        "[" + std::string(entry) + "]",
        R"({"printer": [)" + std::string(entry) + "]}",
        std::string(100, '[') + std::string(100, ']'),
    };
    for (const auto &text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(modelRecordFromText(text, "KP-3100DN", "1.1"));
    }
}

TEST(ModelRecord, ReadFromFile)
{
    TempDir dir;
    const std::string good = dir / "product.cfg";
    qmc::test::writeFile(good, R"({"printer_info": [{"device_name": "KP-3100DN", "color_type": "K"}]})");
    EXPECT_EQ(modelRecordFromFile(good, "KP-3100DN", "1.1"), (ModelRecord {"K", "1.1"}));
    EXPECT_FALSE(modelRecordFromFile(dir / "missing.cfg", "KP-3100DN", "1.1"));
    EXPECT_FALSE(modelRecordFromFile(dir.path(), "KP-3100DN", "1.1"));
    // Larger than any product.cfg: refused before reading.
    const std::string big = dir / "big.cfg";
    qmc::test::writeFile(big, "");
    ASSERT_EQ(truncate(big.c_str(), (16 << 20) + 1), 0);
    EXPECT_FALSE(modelRecordFromFile(big, "KP-3100DN", "1.1"));
}
