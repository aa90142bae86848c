#include "platform/location/location.h"

#include <mutex>

namespace platform::location {

struct Manager::State
{
    std::mutex mutex;
    Authorization status;
    Callback onChange;
    platform::dispatch::Queue queue;
    bool alive = true;
};

namespace {

// The callback runs on the queue unless the manager is gone by then.
void report(const std::shared_ptr<Manager::State> &state)
{
    state->queue.async([weak = std::weak_ptr<Manager::State>(state)] {
        auto s = weak.lock();
        if (!s)
            return;
        Manager::Callback callback;
        Authorization status;
        {
            std::lock_guard lock(s->mutex);
            if (!s->alive || !s->onChange)
                return;
            callback = s->onChange;
            status = s->status;
        }
        callback(status);
    });
}

} // namespace

Manager::Manager(Callback onChange, platform::dispatch::Queue queue, Authorization initial)
    : state_(std::make_shared<State>())
{
    state_->status = initial;
    state_->onChange = std::move(onChange);
    state_->queue = std::move(queue);
    report(state_);
}

Manager::~Manager()
{
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
}

Authorization Manager::authorizationStatus() const
{
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

void Manager::requestWhenInUseAuthorization()
{
    changeAuthorization(Authorization::Authorized);
}

void Manager::changeAuthorization(Authorization status)
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->status == status)
            return;
        state_->status = status;
    }
    report(state_);
}

} // namespace platform::location
