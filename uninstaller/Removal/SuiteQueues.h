// The queues the privileged removal deletes: named by the window (from the
// user's CUPS), deleted on the system's CUPS, and only there as the suite's:
// a queue of that name whose PPD runs the suite's filter.
#pragma once

#include <string>

namespace uninstaller::removal {

// A name a local CUPS queue can have and that means nothing else to
// lpadmin or in a URI: 1 to 127 bytes, no blank or control character and
// none of @ (a queue on another server), / # ? (parts of a URI), quotes or
// backslash.
bool validQueueName(const std::string &name);

// The PPD is the suite's: a *cupsFilter or *cupsFilter2 line runs commandtoqm.
bool usesSuiteDriver(const std::string &ppd);

struct QueueDeletion
{
    enum class Outcome {
        deleted, // the suite's queue, now gone
        notSuite, // the system's CUPS has no queue of that name using the suite's driver: left alone
        left, // the suite's queue (or CUPS could not say) that stayed
    };
    Outcome outcome = Outcome::left;
    std::string why; // notSuite, left: for the report (one line)
};

// Deletes the queue from the system's CUPS (lpadmin -x in a session of its
// own, no input) when its PPD there runs the suite's filter.
QueueDeletion deleteSuiteQueue(const std::string &name);

} // namespace uninstaller::removal
