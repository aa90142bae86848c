#include "installer/Queues/QueueRequest.h"

#include <algorithm>
#include <cctype>

#include "platform/text/utf8.h"

namespace installer::queues {

namespace {

// Controls anywhere in a text (C0, DEL; C1 as UTF-8).
bool hasControl(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

// The length of the UTF-8 sequence a lead byte begins (1 for any other byte).
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

// Empty when `text` is at most `maxBytes` of UTF-8 without controls;
// otherwise why not, for the field `what`.
std::string plainTextProblem(std::string_view text, std::size_t maxBytes, std::string_view what)
{
    if (text.size() > maxBytes)
        return "the " + std::string(what) + " is longer than " + std::to_string(maxBytes) + " bytes";
    if (!platform::text::isUtf8(text) || hasControl(text))
        return "the " + std::string(what) + " is not plain UTF-8 text";
    return "";
}

std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

bool nameCharacterRefused(std::string_view one)
{
    if (one.empty() || !platform::text::isUtf8(one))
        return true;
    const auto c = static_cast<unsigned char>(one[0]);
    if (c <= 0x20 || c == 0x7F || std::string_view("/\\?'\"#@").find(static_cast<char>(c)) != std::string_view::npos)
        return true;
    // C1 controls.
    return one.size() == 2 && c == 0xC2 && static_cast<unsigned char>(one[1]) < 0xA0;
}

std::string nameProblem(std::string_view name)
{
    if (name.empty())
        return "the queue name is empty";
    if (name.size() > kMaxNameBytes)
        return "the queue name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(name[i])), name.size() - i);
        if (nameCharacterRefused(name.substr(i, length)))
            return "the queue name holds a character CUPS refuses";
        i += length;
    }
    return "";
}

std::string descriptionProblem(std::string_view description)
{
    return plainTextProblem(description, kMaxDescriptionBytes, "description");
}

std::string uriProblem(std::string_view uri)
{
    if (auto problem = plainTextProblem(uri, kMaxURIBytes, "device URI"); !problem.empty())
        return problem;
    for (std::string_view scheme : {"usb://", "socket://", "dnssd://"})
        if (uri.size() > scheme.size() && uri.substr(0, scheme.size()) == scheme)
            return "";
    return "the device URI is none of usb://, socket:// and dnssd://";
}

std::string uuidProblem(std::string_view uuid)
{
    if (uuid.size() > kMaxUUIDBytes || !std::all_of(uuid.begin(), uuid.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
        }))
        return "the scanner UUID is not hexadecimal digits and '-' (at most " + std::to_string(kMaxUUIDBytes) + ")";
    return "";
}

std::string requestProblem(const QueueRequest &request)
{
    for (const std::string &problem : {nameProblem(request.name), descriptionProblem(request.description),
             uriProblem(request.uri), uuidProblem(request.scannerUUID)})
        if (!problem.empty())
            return problem;
    return "";
}

std::vector<std::string> toArguments(const std::vector<QueueRequest> &requests)
{
    std::vector<std::string> arguments;
    for (const auto &r : requests)
        arguments.insert(arguments.end(), {kQueueOption, r.name, r.description, r.uri, r.ppd, r.scannerUUID});
    return arguments;
}

std::optional<std::vector<QueueRequest>> fromArguments(const std::vector<std::string> &arguments, std::string &why)
{
    std::vector<QueueRequest> requests;
    for (std::size_t i = 0; i < arguments.size(); i += 6) {
        if (arguments[i] != kQueueOption || i + 6 > arguments.size()) {
            why = "expected " + std::string(kQueueOption) + " NAME DESCRIPTION URI PPD UUID, got \""
                + oneLine(arguments[i]) + "\" at argument " + std::to_string(i + 1);
            return std::nullopt;
        }
        requests.push_back({arguments[i + 1], arguments[i + 2], arguments[i + 3], arguments[i + 4], arguments[i + 5]});
    }
    if (requests.empty()) {
        why = "no queue asked for";
        return std::nullopt;
    }
    return requests;
}

std::string resultLine(const QueueResult &result)
{
    if (result.made)
        return std::string(kQueueMadeMark) + result.name;
    return std::string(kQueueNotMadeMark) + result.name + "\t" + oneLine(result.error);
}

std::vector<QueueResult> resultsIn(std::string_view output)
{
    std::vector<QueueResult> results;
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        if (line.substr(0, kQueueMadeMark.size()) == kQueueMadeMark) {
            results.push_back({std::string(line.substr(kQueueMadeMark.size())), true, ""});
        } else if (line.substr(0, kQueueNotMadeMark.size()) == kQueueNotMadeMark) {
            const std::string_view rest = line.substr(kQueueNotMadeMark.size());
            const std::size_t tab = std::min(rest.find('\t'), rest.size());
            results.push_back(
                {std::string(rest.substr(0, tab)), false, std::string(rest.substr(std::min(tab + 1, rest.size())))});
        }
    }
    return results;
}

} // namespace installer::queues
