#pragma once
#include <mutex>
#include <string>
#include <utility>

#include "lockorder.h"

// A value of a game shared between threads, read and written under the
// game's lock. Bound to its game's lock for life, so not copyable: a game's
// copy builds its own from the values.
template <typename T>
class GameValue {
public:
    explicit GameValue(RankedMutex& lock, T value = T()) : m_lock(lock), m_value(std::move(value)) {}
    GameValue(const GameValue&) = delete;
    GameValue& operator=(const GameValue&) = delete;

    T get() const {
        std::lock_guard<RankedMutex> hold(m_lock);
        return m_value;
    }
    void set(T value) {
        std::lock_guard<RankedMutex> hold(m_lock);
        m_value = std::move(value);
    }
    bool empty() const {
        std::lock_guard<RankedMutex> hold(m_lock);
        return m_value.empty();
    }

private:
    RankedMutex& m_lock;
    T m_value;
};

using GameText = GameValue<std::wstring>;
using GameTextA = GameValue<std::string>;
