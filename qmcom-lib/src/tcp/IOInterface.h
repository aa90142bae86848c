// Empty marker base of the library's IO-layer handles.
#pragma once

class IOInterface {
public:
    virtual ~IOInterface() = default;
};
