// The status rules as tables: a sequence of status replies and, after each,
// what the window was asked to do; at the end whether polling goes on.
#include <gtest/gtest.h>

#include "Harness.h"

namespace lookout::test {
namespace {

const std::string kCombine = R"([{"status_id": ["0x30100010", "0x30100011"], "new_id": "0x30100020",
    "sub_resume_id": "extra"}])";

// A reply with the given status entries ("id" or "id:arg1"), in seq order.
std::string reply(std::vector<std::string> ids, const std::string &extra = "")
{
    Json list = Json::array();
    int seq = 1;
    for (auto &id : ids) {
        Json e = {{"seq", seq++}};
        auto colon = id.find(':');
        e["status_id"] = id.substr(0, colon);
        if (colon != std::string::npos)
            e["arg1"] = id.substr(colon + 1);
        list.push_back(e);
    }
    Json r = extra.empty() ? Json::object() : Json::parse(extra);
    r["status_list"] = list;
    return r.dump();
}

struct Step
{
    std::string reply;
    std::vector<std::string> window; // what the window was asked to do for this reply
};

struct RulesCase
{
    const char *name;
    int version; // LK_dynamic_version
    std::string colorType, rules;
    std::vector<Step> steps;
    bool pollingAtEnd;
};

const std::string jam = "show Paper jam|Open the rear cover. 2 sheets.|jam.gif|-1 -1 -1 0";
const std::string cover = "show Cover open|Close the cover.|cover.gif|-1 -1 -1 0";
const std::string ready = "0x10100002", busy = "0x10101005";

const RulesCase kRulesCases[] = {
    {"SecondSleepReportEndsPollingAndLeavesWindowAlone", 0, "K", "",
        {{R"({"printer_status": 1, "status_list": [{"status_id": "0x30100011", "seq": 1}]})", {}},
            {reply({"0x30100010:sheets2"}), {jam}}, {R"({"printer_status": "1"})", {"close"}}},
        false},
    {"LowerSeqFirstAndEqualSeqByIdText", 0, "K", "",
        {{R"({"status_list": [{"status_id": "0x30100011", "seq": 2}, {"status_id": "0x30100010", "seq": 1,
            "arg1": "sheets2"}]})",
             {jam}},
            {R"({"status_list": [{"status_id": "0x30100011", "seq": 1}, {"status_id": "0x30100010", "seq": 1}]})",
                {"show Paper jam|Open the rear cover. %Text% sheets.|jam.gif|-1 -1 -1 0"}}},
        true},
    {"ThreeReadyReportsEndTheJob", 0, "K", "",
        {{reply({ready}), {"close"}}, {reply({ready}), {"close"}}, {reply({ready}), {"close", "close"}}}, false},
    {"BusyReportStartsTheReadyCountAgain", 0, "K", "",
        {{reply({ready}), {"close"}}, {reply({ready}), {"close"}}, {reply({busy}), {"close"}},
            {reply({ready}), {"close"}}, {reply({ready}), {"close"}}},
        true},
    {"ReadyAfterAMessageEndsAtOnce", 0, "K", "",
        {{reply({"0x30100011"}), {cover}}, {reply({ready}), {"close", "close"}}}, false},
    {"ReadyBesideBusyDoesNotEnd", 0, "K", "", {{reply({"0x30100011"}), {cover}}, {reply({ready, busy}), {"close"}}},
        true},
    {"NotReallyReadyWithdrawsTheConclusion", 0, "K", "",
        {{reply({"0x30100011"}), {cover}}, {reply({ready, "0x30100066"}), {"show Warming up|||-1 -1 -1 0"}}}, true},
    {"CloseStateClosesAndPollingGoesOn", 0, "K", "",
        {{reply({"0x30100011"}), {cover}}, {reply({"0x10100004", "0x30100011"}), {"close"}}}, true},
    {"CancellingEndsAtOnce", 0, "K", "", {{reply({"0x10101007", "0x30100011"}), {"close"}}}, false},
    {"PlatformSleepTwiceEnds", 0, "K", "",
        {{reply({"0x10100003"}), {"close"}}, {reply({"0x10100003"}), {"close", "close"}}}, false},
    {"NumericReadyWithJobDoneEndsAtFirstReport", 1, "K", "",
        {{reply({}, R"({"printer_status": 4, "c_job_status": 2})"), {"close", "close"}}}, false},
    {"NumericReadyWithBusyGoesOn", 1, "K", "",
        {{reply({busy}, R"({"printer_status": 4, "c_job_status": 2})"), {"close"}}}, true},
    {"NumericCancellingEndsWithoutShowing", 1, "K", "",
        {{reply({"0x30100011"}, R"({"printer_status": 6})"), {"close"}}}, false},
    {"NumericSleepTwiceEnds", 1, "K", "",
        {{reply({}, R"({"printer_status": 2})"), {"close"}},
            {reply({}, R"({"printer_status": 2})"), {"close", "close"}}},
        false},
    {"NumericSchemeIgnoredWithoutVersionOne", 0, "K", "", {{reply({}, R"({"printer_status": 6})"), {"close"}}}, true},
    {"BlackOnlyModelKeepsOtherColoursAndTonerIdEmptiesBlack", 0, "K", "",
        {{reply({"0x3010300C"}, R"({"c_toner_remain": 50, "k_toner_remain": 40})"),
            {"show Black toner empty|Replace the black toner.||-1 -1 -1 0"}}},
        true},
    {"ColourLevelsAndTonerIdEmptiesItsColour", 0, "CMYK", "",
        {{reply(
              {"0x30100011", "0x3010300C"}, R"({"c_toner_remain": 50, "m_toner_remain": "70", "k_toner_remain": 40})"),
            {"show Cover open|Close the cover.|cover.gif|50 70 0 0"}}},
        true},
    {"CombinationShowsNewIdOnceWithHelpOfEach", 0, "K", kCombine,
        {{reply({"0x30100010", "0x30100011"}),
             {"show Jam and cover|Open the rear cover. %Text% sheets.\nClose the cover.\n\nSee the manual.|both.gif|-1 "
              "-1 "
              "-1 0"}},
            {reply({"0x30100010", "0x30100011"}), {}}},
        true},
    {"RuleWithOneIdShowsItsOwnMessageWithTheExtraText", 0, "K", kCombine,
        {{reply({"0x30100010:sheets2"}),
            {"show Paper jam|Open the rear cover. 2 sheets.\n\nSee the manual.|jam.gif|-1 -1 -1 0"}}},
        true},
    {"RuleWithoutNewIdCombinesNothingAndAddsNoExtraText", 0, "K",
        R"([{"status_id": ["0x30100010", "0x30100011"], "sub_resume_id": "extra"}])",
        {{reply({"0x30100010:sheets2", "0x30100011"}), {jam}}}, true},
    {"ChangedArgumentRedrawsUnchangedDoesNot", 0, "K", "",
        {{reply({"0x30100010:sheets2"}), {jam}}, {reply({"0x30100010:sheets2"}), {}},
            {reply({"0x30100010:nothing"}), {"show Paper jam|Open the rear cover.  sheets.|jam.gif|-1 -1 -1 0"}}},
        true},
    {"OnlyTheFirstPlaceholderKindIsReplaced", 0, "K", "",
        {{reply({"0x30100012:sheets2"}), {"show Toner low|Order toner 2 %@.|low.gif|-1 -1 -1 0"}}}, true},
    {"TitlelessMessageIdIsDroppedAndAnEntryWithoutIdSkipped", 0, "K", "",
        {{R"({"status_list": [{"seq": 1}, {"status_id": "0x30100030", "seq": 2}]})", {"close"}}}, true},
};

void PrintTo(const RulesCase &c, std::ostream *os) { *os << c.name; }

class StatusRules : public ::testing::TestWithParam<RulesCase>
{
};

TEST_P(StatusRules, WindowAndPollingFollowTheReplies)
{
    const RulesCase &c = GetParam();
    Harness h(c.colorType, c.version, c.rules);
    ASSERT_TRUE(h.printer);
    h.start();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        ASSERT_EQ(h.requests->open(), 1u) << "step " << i << ": polling ended early";
        h.answer(c.steps[i].reply);
        EXPECT_EQ(h.view->take(), c.steps[i].window) << "step " << i << ": " << c.steps[i].reply;
        h.next();
    }
    EXPECT_EQ(h.polling(), c.pollingAtEnd);
    EXPECT_EQ(h.removed.empty(), c.pollingAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Lookout, StatusRules, ::testing::ValuesIn(kRulesCases),
    [](const auto &info) { return std::string(info.param.name); });

// A reply that cannot be read costs 2 of the budget and shows nothing. A
// polled reply restores the budget first, so such replies alone never end
// polling; handed over without a poll (force off), fourteen in a row spend it.
TEST(StatusRulesBudget, UnreadableReplyCostsTwoAndShowsNothing)
{
    Harness h;
    h.start();
    const auto budget = [&h] { return h.printer->snapshot().num; };
    const std::string unreadable[] = {"not json", "[1, 2]", ""};
    for (const auto &bad : unreadable) {
        if (bad.empty())
            h.requests->replyRaw({}); // raw bytes the model module cannot decode
        else
            h.requests->reply(bad);
        h.runtime->runDue();
        EXPECT_TRUE(h.view->take().empty()) << bad;
        EXPECT_EQ(budget(), QMPrinter::kBudget - 2) << bad;
        EXPECT_TRUE(h.polling()) << bad;
        h.next();
    }

    const qmc::Bytes junk {'x'};
    h.printer->handleJSONData(junk, true);
    EXPECT_EQ(budget(), QMPrinter::kBudget - 2) << "force restores the budget before the cost";
    for (int k = 1; k <= 14; ++k) {
        ASSERT_TRUE(h.polling()) << k;
        h.printer->handleJSONData(junk, false);
        EXPECT_EQ(budget(), QMPrinter::kBudget - 2 - 2 * k) << k;
    }
    EXPECT_FALSE(h.polling());
    EXPECT_EQ(h.removed, std::vector<std::string>({"KX100"}));
}

TEST(StatusRulesIgnore, IgnoredIdNeverReachesTheWindowOrTheCombination)
{
    Harness h("K", 0, kCombine);
    h.app->setIgnoreStatus({"0x30100010"});
    h.start();
    h.answer(reply({"0x30100010", "0x30100011"}));
    EXPECT_EQ(h.view->take(),
        std::vector<std::string>({"show Cover open|Close the cover.\n\nSee the manual.|cover.gif|-1 -1 -1 0"}));
}

TEST(StatusRulesDisconnected, AnswerAfterTheDisconnectedMessageClosesItFirst)
{
    for (bool localised : {false, true}) {
        SCOPED_TRACE(localised);
        Harness h;
        if (localised)
            h.texts = {{"powerOffTitle", "打印机未连接"}, {"powerOffConfirm", "请检查电源"}};
        const std::string title = localised ? "打印机未连接" : "Printers are disconnected";
        h.start();
        h.requests->fail("IOError");
        h.runtime->runDue();
        h.next();
        h.requests->fail("IOError");
        h.runtime->runDue();
        auto events = h.view->take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].starts_with("show " + title + "|")) << events[0];
        EXPECT_NE(events[0].find("|off.gif|"), std::string::npos) << events[0];
        h.next();
        h.answer(reply({"0x30100011"}));
        EXPECT_EQ(h.view->take(), std::vector<std::string>({"close", cover}));
    }
}

TEST(StatusRulesPieces, PlaceholdersAndIntegers)
{
    EXPECT_EQ(replacePlaceholder("a %Text% b %Text% %@", "2"), "a 2 b 2 %@");
    EXPECT_EQ(replacePlaceholder("a %@ b", "x"), "a x b");
    EXPECT_EQ(replacePlaceholder("a %txeT% @%", "x"), "a x @%");
    EXPECT_EQ(replacePlaceholder("none", "x"), "none");
    EXPECT_EQ(integerValue(Json("42abc")), 42);
    EXPECT_EQ(integerValue(Json(" -7")), -7);
    EXPECT_EQ(integerValue(Json(3.9)), 3);
    EXPECT_EQ(integerValue(Json(1e300)), 0);
    EXPECT_EQ(integerValue(Json("99999999999999999999999")), INT64_MAX);
    EXPECT_EQ(integerValue(Json()), 0);
    EXPECT_EQ(hexadecimaString({0, 1, 2, 3, 0xab}), "{length = 5, bytes = 0x00010203 ab}");
}

} // namespace
} // namespace lookout::test
