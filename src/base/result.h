#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// The failure half of a Result, built with fail(...).
template <typename E> struct Failed { E error; };

template <typename E> Failed<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

// Either a value or a failure. Failures travel as values across the engine's
// interface; nothing throws through it.
template <typename T, typename E> class [[nodiscard]] Result {
public:
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    template <typename F>
    Result(Failed<F> failure) : storage_(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& { return std::get<1>(storage_); }
    E&& error() && { return std::get<1>(std::move(storage_)); }

private:
    std::variant<T, E> storage_;
};

// Success without a value, or a failure.
template <typename E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <typename F> Result(Failed<F> failure) : error_(std::move(failure.error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

} // namespace base
