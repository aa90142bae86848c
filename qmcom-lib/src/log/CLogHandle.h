// The (owner, logger) pair that every worker class carries: trace lines show the owner's address.
#pragma once

class CLogger;

class CLogHandle {
public:
    CLogHandle() = default;
    CLogHandle(void* owner, CLogger* logger) : m_owner(owner), m_logger(logger) {}

    void SetLogHandle(void* owner, CLogger* logger)
    {
        m_owner = owner;
        m_logger = logger;
    }
    void* Owner() const { return m_owner; }
    CLogger* Logger() const { return m_logger; }

protected:
    void* m_owner = nullptr;
    CLogger* m_logger = nullptr;
};
