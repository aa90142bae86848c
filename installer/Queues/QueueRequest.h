// A print queue that an installation makes in its one privileged run:
// install.sh hands the requests to kelmar-install-queues, which makes them
// as root. What travels as arguments, the checks every field passes before
// root's lpadmin sees it, and the result lines that come back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer::queues {

// Longest queue name CUPS accepts and longest description kept
// (printer-info is text(127)), in bytes.
inline constexpr std::size_t kMaxNameBytes = 127;
inline constexpr std::size_t kMaxDescriptionBytes = 127;
// Longest device URI CUPS takes (HTTP_MAX_URI less its terminator).
inline constexpr std::size_t kMaxURIBytes = 1023;
// A scanner UUID: hexadecimal digits and '-', at most this long.
inline constexpr std::size_t kMaxUUIDBytes = 64;

struct QueueRequest
{
    std::string name; // the queue name
    std::string description; // printer-info
    std::string uri; // the device URI
    std::string ppd; // a PPD of the installed driver
    std::string scannerUUID; // for Image Capture, added to the queue's PPD; empty: none
    bool operator==(const QueueRequest &) const = default;
};

// True when CUPS refuses this character (one UTF-8 sequence, or one byte
// that is none) in a queue name: controls, blanks, / \ ? ' " # @, C1
// controls, and bytes that are not UTF-8.
bool nameCharacterRefused(std::string_view character);

// Empty when the field may reach lpadmin; otherwise why not.
std::string nameProblem(std::string_view name);
std::string descriptionProblem(std::string_view description);
// usb://, socket:// and dnssd:// URIs only: the kinds the installer makes.
std::string uriProblem(std::string_view uri);
std::string uuidProblem(std::string_view uuid);
// The first problem of any of the request's text fields (not the PPD, which
// root checks against the installed driver).
std::string requestProblem(const QueueRequest &request);

// The arguments of the requests: "--queue" and the five fields of each, one
// word each (an empty UUID is an empty word).
inline constexpr const char *kQueueOption = "--queue";
std::vector<std::string> toArguments(const std::vector<QueueRequest> &requests);
// The requests those arguments give; nullopt, with `why`, when the
// arguments are anything else.
std::optional<std::vector<QueueRequest>> fromArguments(const std::vector<std::string> &arguments, std::string &why);

// What the privileged step writes on standard output, a line per request:
// "queue-made\t<name>" or "queue-not-made\t<name>\t<reason>" (the reason on
// one line).
inline constexpr std::string_view kQueueMadeMark = "queue-made\t";
inline constexpr std::string_view kQueueNotMadeMark = "queue-not-made\t";
struct QueueResult
{
    std::string name;
    bool made = false;
    std::string error; // why not
    bool operator==(const QueueResult &) const = default;
};
std::string resultLine(const QueueResult &result);
// The result lines of an output, in order; other lines are passed over.
std::vector<QueueResult> resultsIn(std::string_view output);

// Exit statuses of kelmar-install-queues. None is 126 or 127, which pkexec
// keeps for itself.
enum Status : int {
    kAllMade = 0,
    kRefused = 2, // arguments no caller of ours gives: nothing done
    kSomeNotMade = 3, // the lines say which and why
};

} // namespace installer::queues
