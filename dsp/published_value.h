// A value that one thread writes and another reads without a lock, such as the meters the
// audio thread publishes at the end of each block for the editor's timer. Each load and
// store is atomic and relaxed: a reader sees some whole value the writer stored, with no
// order against other memory (none of these values guards other data). Copies copy the
// current value, so a struct holding them stays copyable.
#pragma once

#include <atomic>

template <typename T>
class PublishedValue {
public:
    static_assert(std::atomic<T>::is_always_lock_free, "the audio thread may not take a lock");

    PublishedValue(T value = T()) noexcept : value_(value) {}
    PublishedValue(const PublishedValue& other) noexcept : value_(other.load()) {}
    PublishedValue& operator=(const PublishedValue& other) noexcept {
        store(other.load());
        return *this;
    }
    PublishedValue& operator=(T value) noexcept {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};
