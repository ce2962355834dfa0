#pragma once

#include <QLatin1StringView>

// Proxy and group names with a fixed meaning, as they appear in profiles, rules and controller
// replies: the core's built-in ones and the automatic choices the service's subscriptions offer.
namespace CoreNames {
// The group the core builds of every proxy; global mode routes everything through it.
inline constexpr QLatin1StringView global{"GLOBAL"};
// The built-in targets: straight out, refused, refused without an answer, and "no decision here".
inline constexpr QLatin1StringView direct{"DIRECT"};
inline constexpr QLatin1StringView reject{"REJECT"};
inline constexpr QLatin1StringView rejectDrop{"REJECT-DROP"};
inline constexpr QLatin1StringView pass{"PASS"};
// The main group's member that stands for the automatic choice (the subscription's group of that
// name), and a second automatic member; choosing either leaves no node chosen.
inline constexpr QLatin1StringView fallback{"Fallback"};
inline constexpr QLatin1StringView autoSelect{"Auto"};
} // namespace CoreNames
