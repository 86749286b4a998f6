#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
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

// ---- the values of a game's parts, one row each
//
// A part of the game (the installation's values, the installer, the
// download, the runner, the updater) lists its values in one macro of rows
// ROW(type, name, first value, OnCopy). The rows declare the members, made
// with their first value (a GameValue bound to the game's lock through the
// part's m_lock, declared before them; an atomic as it is), and drive the
// copy that enters the game map, which walks them in one loop: a new value
// is one row, and no copy can leave it out.

// What the copy that enters the game map does with a value: takes it along,
// or starts it empty (whatever its first value).
enum class OnCopy { Kept, Emptied };

template <typename V, typename First>
V MakePartValue(RankedMutex& lock, First&& first) {
    if constexpr (std::is_constructible_v<V, RankedMutex&, First>)
        return V(lock, std::forward<First>(first));
    else
        return V(std::forward<First>(first));
}

template <typename T>
void CopyPartValue(OnCopy onCopy, GameValue<T>& to, const GameValue<T>& from) {
    to.set(onCopy == OnCopy::Kept ? from.get() : T());
}
template <typename T>
void CopyPartValue(OnCopy onCopy, std::atomic<T>& to, const std::atomic<T>& from) {
    to.store(onCopy == OnCopy::Kept ? from.load() : T());
}

// One row's part of the copy.
template <typename Part>
using PartValueCopy = void (*)(Part& to, const Part& from);

// The copy's one loop over a part's rows.
template <typename Part, size_t N>
void CopyPartValues(Part& to, const Part& from, const PartValueCopy<Part> (&rows)[N]) {
    for (PartValueCopy<Part> copy : rows)
        copy(to, from);
}

// One row's member, and its part of the copy.
#define KIVO_PART_VALUE_MEMBER(type, name, first, onCopy) type name = MakePartValue<type>(m_lock, first);
#define KIVO_PART_VALUE_COPY(type, name, first, onCopy) \
    [](auto& to, const auto& from) { CopyPartValue(OnCopy::onCopy, to.name, from.name); },

// In a part's class, after its m_lock: the members of its rows, and
// CopyValues, with which its copy takes the values of another.
#define KIVO_PART_VALUES(ROWS)                                                       \
    ROWS(KIVO_PART_VALUE_MEMBER)                                                     \
    template <typename Part>                                                         \
    void CopyValues(const Part& other) {                                             \
        static constexpr PartValueCopy<Part> kRows[] = {ROWS(KIVO_PART_VALUE_COPY)}; \
        CopyPartValues(static_cast<Part&>(*this), other, kRows);                     \
    }
