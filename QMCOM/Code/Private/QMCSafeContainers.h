// Containers whose single operations are atomic under their own lock. A
// sequence of operations is not: callers that need one take a snapshot.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace qmc {

template <class T> class SafeArray
{
public:
    std::vector<T> snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    void set(std::vector<T> items)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_ = std::move(items);
    }
    void add(T item)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(item));
    }
    template <class Pred> size_t removeIf(Pred pred)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t before = items_.size();
        std::erase_if(items_, pred);
        return before - items_.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> items_;
};

template <class K, class V> class SafeDictionary
{
public:
    std::optional<V> get(const K &key) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = items_.find(key);
        if (it == items_.end())
            return std::nullopt;
        return it->second;
    }
    void set(const K &key, V value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_[key] = std::move(value);
    }
    void remove(const K &key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.erase(key);
    }
    std::map<K, V> snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<K, V> items_;
};

} // namespace qmc
