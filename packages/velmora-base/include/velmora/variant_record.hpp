#pragma once
// A record that derives from a std::variant of many alternatives declares its special members
// with VELMORA_VARIANT_MEMBERS and defaults them in one source of its package with
// VELMORA_VARIANT_MEMBERS_DEFAULT: copying, moving and destroying the variant are then compiled
// once, not in every file that holds such a record. A record compared whole declares
// `bool operator==(const X&) const;` and defaults it in the same source.
#include <type_traits>

#define VELMORA_VARIANT_MEMBERS(X) \
    X();                           \
    X(const X&);                   \
    X(X&&) noexcept;               \
    X& operator=(const X&);        \
    X& operator=(X&&) noexcept;    \
    ~X()

// At the namespace of X, or with X qualified.
#define VELMORA_VARIANT_MEMBERS_DEFAULT(X)                                                         \
    static_assert(std::is_nothrow_move_constructible_v<X::variant> &&                              \
                  std::is_nothrow_move_assignable_v<X::variant>);                                  \
    X::X() = default;                                                                              \
    X::X(const X&) = default;                                                                      \
    X::X(X&&) noexcept = default;                                                                  \
    X& X::operator=(const X&) = default;                                                           \
    X& X::operator=(X&&) noexcept = default;                                                       \
    X::~X() = default
