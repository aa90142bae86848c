// Queue names and descriptions of new queues against lists of existing ones.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "installer/Manager/QMScript.h"

namespace installer {
namespace {

QueueRecord queue(std::string name, std::string info, std::string uri = "socket://other", std::string model = "Other")
{
    return {{"printer-name", name}, {"printer-info", info}, {"device-uri", uri}, {"printer-make-and-model", model}};
}

TEST(QueueNaming, NamesAndDescriptionsCUPSAccepts)
{
    struct Case
    {
        std::string text, name, desc;
    };
    const Case cases[] = {
        {"Kelmar_kvt3190", "Kelmar_kvt3190", "Kelmar_kvt3190"},
        {"a b\tc", "a_b_c", "a b c"},
        {"x/y\\z?'q\"#1@host", "x_y_z__q__1_host", "x/y\\z?'q\"#1@host"},
        {"line\nend;$(rm -rf ~)", "line_end;$(rm_-rf_~)", "line end;$(rm -rf ~)"},
        {"打印机 kvt", "打印机_kvt", "打印机 kvt"},
        {std::string("bad\xff\xfe"), "bad__", "bad__"},
        {"next\u0085line", "next_line", "next line"}, // a C1 control: no description CUPS refuses
        {"", "Printer", ""},
        {"-x", "-x", "-x"},
        {std::string(130, 'n'), std::string(127, 'n'), std::string(127, 'n')},
        {std::string(126, 'n') + "密", std::string(126, 'n'), std::string(126, 'n')}, // never half a character
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QMScript::queueNameFrom(c.text), c.name) << c.text;
        EXPECT_EQ(QMScript::queueDescriptionFrom(c.text), c.desc) << c.text;
    }
}

TEST(QueueNaming, SameTypeOfDescription)
{
    struct Case
    {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"Kelmar kvt3190", "Kelmar kvt3190", true}, {"Kelmar kvt3190", "Kelmar kvt3190 2", true},
        {"Kelmar kvt3190", "Kelmar kvt3190 12", true}, {"Kelmar kvt3190", "Kelmar kvt3190  2", false},
        {"Kelmar kvt3190", "Kelmar kvt3190 2a", false}, {"Kelmar kvt3190", "Kelmar kvt3190 ", false},
        {"Kelmar kvt3190", "Kelmar kvt31902", false}, {"P (1+2)", "P (1+2) 3", true}, {"P (1+2)", "P (112) 3", false},
        {"a.*", "abc 2", false}, {"", " 2", true}, {"Kelmar kvt3190", "kelmar kvt3190", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMScript::samePrinterType(c.a, c.b), c.same) << "'" << c.a << "' '" << c.b << "'";
}

TEST(QueueNaming, ChoiceAgainstExistingQueues)
{
    test::privateTmpDir();
    test::TempDir dir;
    const std::string ppd = dir / "kvt3190.ppd";
    test::writeFile(ppd, test::ppdText("kvt3190", "Kelmar kvt3190", false));
    const std::string D = "Kelmar kvt3190 S1", uri = "usb://Kelmar/kvt3190?serial=S1";
    struct Case
    {
        const char *name;
        std::string dest, desc;
        QueueList queues;
        bool useDirect;
        std::string realDest, realDesc;
    };
    const Case cases[] = {
        {"no queues: proposed name made acceptable", "Kelmar kvt3190 S1", D, {}, true, "Kelmar_kvt3190_S1", D},
        {"another device has D", "Kelmar_kvt3190_S1", D, {queue("X", D)}, false, "Kelmar_kvt3190_S1_2", D + " 2"},
        {"D and D 2 taken", "Kelmar_kvt3190_S1", D, {queue("X", D), queue("Y", D + " 2")}, false, "Kelmar_kvt3190_S1_3",
            D + " 3"},
        {"same printer, D 2: reused", "Kelmar_kvt3190_S1", D,
            {queue("A", "Z"), queue("Kelmar_kvt3190_S1_2", D + " 2", uri, "Kelmar kvt3190")}, true,
            "Kelmar_kvt3190_S1_2", D + " 2"},
        {"same printer by the PPD's file name", "Kelmar_kvt3190_S1", D, {queue("Q", D, uri, "kvt3190")}, true, "Q", D},
        {"same URI, other model: not reused", "Kelmar_kvt3190_S1", D, {queue("Q", D, uri, "Other")}, false,
            "Kelmar_kvt3190_S1_2", D + " 2"},
        {"N_Fax exists: N becomes N_2", "Kelmar_kvt3190_S1", D, {queue("Kelmar_kvt3190_S1_Fax", "Fax")}, false,
            "Kelmar_kvt3190_S1_2", D},
        {"names compared as CUPS does, case ignored", "Kelmar_kvt3190_S1", D,
            {queue("KELMAR_KVT3190_S1", "Fax"), queue("kelmar_kvt3190_s1_2", "Fax 2")}, false, "Kelmar_kvt3190_S1_2_2",
            D},
        {"hostile description", "x", "P'; lpadmin -x all #\n", {queue("Z", "Z")}, false, "P_;_lpadmin_-x_all___",
            "P'; lpadmin -x all # "},
        {"parentheses and plus are literal", "x", "P (1+2)", {queue("Z", "P (112)"), queue("Y", "P (1+2)")}, false,
            "P_(1+2)_2", "P (1+2) 2"},
    };
    for (const auto &c : cases) {
        DestChoice choice = QMScript::getCurrentDest(c.dest, c.desc, uri, ppd, c.queues);
        EXPECT_EQ(choice.useDirect, c.useDirect) << c.name;
        EXPECT_EQ(choice.realDest, c.realDest) << c.name;
        EXPECT_EQ(choice.realDesc, c.realDesc) << c.name;
    }

    // Long names keep their suffix inside CUPS's limit.
    const std::string longName(127, 'L');
    EXPECT_EQ(QMScript::checkoutDest(longName, {queue(longName, "x")}), std::string(125, 'L') + "_2");
    // The shortened candidate equals a queue that does not begin with the full name.
    const std::string shortened = std::string(125, 'L') + "_2";
    const std::string chosen = QMScript::checkoutDest(longName, {queue(longName, "x"), queue(shortened, "y")});
    EXPECT_NE(chosen, shortened);
    EXPECT_NE(chosen, longName);
    EXPECT_LE(chosen.size(), kMaxQueueNameBytes);
    EXPECT_EQ(chosen, std::string(123, 'L') + "_2_2");
    const std::string longDesc(127, 'd');
    EXPECT_EQ(QMScript::checkNameCanUse(longDesc, {queue("x", longDesc)}), std::string(125, 'd') + " 2");
}

TEST(QueueNaming, DefaultPageSizeFromOptions)
{
    struct Case
    {
        std::string output;
        std::optional<std::string> size;
    };
    const Case cases[] = {
        {"PageSize/Media Size: Letter *A4 Legal\nPageRegion/PageRegion: *Letter A4\n", "A4"},
        {"Duplex/2-Sided: *None\nPageSize/Media Size: *Letter A4\n", "Letter"},
        {"PageSize/Media Size: Letter A4\n", std::nullopt},
        {"PageRegion/Region: *Letter\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMScript::pageSizeFromOptions(c.output), c.size) << c.output;
}

} // namespace
} // namespace installer
