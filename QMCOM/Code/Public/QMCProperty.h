// Properties of the framework's records: each read and write takes the
// record's lock, so a record may be read on one thread while a search
// updates it on another. Getters hand out copies.
#pragma once

#include <mutex>
#include <utility>

#define QMC_PROPERTY(Type, name, setter)                                                           \
public:                                                                                            \
    Type name() const {                                                                            \
        std::lock_guard<std::mutex> lock_(mutex_);                                                 \
        return name##_;                                                                            \
    }                                                                                              \
    void setter(Type value) {                                                                      \
        std::lock_guard<std::mutex> lock_(mutex_);                                                 \
        name##_ = std::move(value);                                                                \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    Type name##_{};
