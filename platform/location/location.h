// Location authorisation of the application. Linux grants every application
// the names of the Wi-Fi networks it sees, so the real back end always
// answers "authorised"; tests may start a manager in another state.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/dispatch.h"

namespace platform::location {

// The values macOS reports, with their numbers.
enum class Authorization : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3,
};

// Reports the authorisation to its callback once soon after it is made and
// again after each change, on the given queue.
class Manager
{
public:
    using Callback = std::function<void(Authorization)>;
    explicit Manager(Callback onChange, platform::dispatch::Queue queue = platform::dispatch::mainQueue(),
        Authorization initial = Authorization::Authorized);
    ~Manager();
    Manager(const Manager &) = delete;
    Manager &operator=(const Manager &) = delete;

    Authorization authorizationStatus() const;
    // Asks for when-in-use authorisation; granted at once here.
    void requestWhenInUseAuthorization();
    // For tests: another state, reported like a change by the user.
    void changeAuthorization(Authorization status);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform::location
