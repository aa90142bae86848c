// The queue requests of an installation: the checks every field passes
// before root's lpadmin sees it, the arguments they travel as, and the
// result lines that come back.
#include <gtest/gtest.h>

#include "installer/Queues/QueueRequest.h"

namespace installer::queues {
namespace {

TEST(QueueRequests, FieldsRootAccepts)
{
    struct Case
    {
        const char *name;
        QueueRequest request;
        bool accepted;
    };
    const QueueRequest good {"Kelmar_KP-3100DN", "Kelmar KP-3100DN 2", "usb://Kelmar/KP-3100DN?serial=KT0001",
        "/usr/share/ppd/kelmar/Kelmar-KP-3100DN.ppd", ""};
    auto with = [&good](auto change) {
        QueueRequest r = good;
        change(r);
        return r;
    };
    const Case cases[] = {
        {"a USB queue", good, true},
        {"a network queue with a scanner UUID", with([](QueueRequest &r) {
             r.uri = "dnssd://Kelmar KP-3100DN._pdl-datastream._tcp.local./?uuid=1a2b";
             r.scannerUUID = "4509a320-00a0-008f-00b6-0025a4a6d1b6";
         }),
            true},
        {"a typed address", with([](QueueRequest &r) { r.uri = "socket://[fe80::1%25eth0]"; }), true},
        {"a name in Chinese", with([](QueueRequest &r) { r.name = "打印机_kvt"; }), true},
        {"an empty name", with([](QueueRequest &r) { r.name = ""; }), false},
        {"a name with a blank", with([](QueueRequest &r) { r.name = "a b"; }), false},
        {"a name on another host", with([](QueueRequest &r) { r.name = "q@host"; }), false},
        {"a name with a slash", with([](QueueRequest &r) { r.name = "a/b"; }), false},
        {"a name with a quote", with([](QueueRequest &r) { r.name = "a'b"; }), false},
        {"a name with a C1 control", with([](QueueRequest &r) { r.name = "a\xC2\x85"; }), false},
        {"a name that is not UTF-8", with([](QueueRequest &r) { r.name = "a\xFF"; }), false},
        {"a name too long", with([](QueueRequest &r) { r.name = std::string(128, 'n'); }), false},
        {"a description with a line break", with([](QueueRequest &r) { r.description = "a\nb"; }), false},
        {"a description too long", with([](QueueRequest &r) { r.description = std::string(128, 'd'); }), false},
        {"a file URI", with([](QueueRequest &r) { r.uri = "file:///etc/shadow"; }), false},
        {"an IPP URI", with([](QueueRequest &r) { r.uri = "ipp://host/printers/x"; }), false},
        {"a scheme alone", with([](QueueRequest &r) { r.uri = "usb://"; }), false},
        {"a URI with a control", with([](QueueRequest &r) { r.uri = "socket://a\x01"; }), false},
        {"a UUID with a quote", with([](QueueRequest &r) { r.scannerUUID = "1a\"\n*cupsFilter2: x"; }), false},
        {"a UUID too long", with([](QueueRequest &r) { r.scannerUUID = std::string(65, 'a'); }), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(requestProblem(c.request).empty(), c.accepted) << c.name << ": " << requestProblem(c.request);
}

TEST(QueueRequests, ArgumentsCarryEachFieldWhole)
{
    const std::vector<QueueRequest> requests {
        {"A", "Desk 'one' \"x\"", "socket://10.0.0.1", "/p/a.ppd", ""},
        {"-B", "--queue", "usb://K/P?serial=1", "/p/b.ppd", "4509-a"},
    };
    const auto arguments = toArguments(requests);
    EXPECT_EQ(arguments,
        (std::vector<std::string> {"--queue", "A", "Desk 'one' \"x\"", "socket://10.0.0.1", "/p/a.ppd", "", "--queue",
            "-B", "--queue", "usb://K/P?serial=1", "/p/b.ppd", "4509-a"}));
    std::string why;
    EXPECT_EQ(fromArguments(arguments, why), requests);

    // Anything else is refused whole.
    const std::vector<std::vector<std::string>> refused {
        {},
        {"--queue", "A", "D", "socket://x", "/p/a.ppd"},
        {"--help"},
        {"--queue", "A", "D", "socket://x", "/p/a.ppd", "", "extra"},
    };
    for (const auto &args : refused) {
        EXPECT_FALSE(fromArguments(args, why)) << args.size();
        EXPECT_FALSE(why.empty());
    }
}

TEST(QueueRequests, ResultLinesComeBack)
{
    const std::vector<QueueResult> results {
        {"A", true, ""},
        {"B", false, "lpadmin: Forbidden"},
        {"C", false, "two\nlines\tand a tab"},
    };
    std::string output = "install.sh: udev: not running here\n";
    for (const auto &r : results)
        output += resultLine(r) + "\n";
    EXPECT_EQ(resultsIn(output),
        (std::vector<QueueResult> {
            {"A", true, ""}, {"B", false, "lpadmin: Forbidden"}, {"C", false, "two lines and a tab"}}));
    EXPECT_TRUE(resultsIn("").empty());
}

} // namespace
} // namespace installer::queues
