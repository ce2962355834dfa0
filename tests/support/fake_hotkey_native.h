#pragma once

// A stand-in for the runner's native side of "app/hotkey": records each call and answers
// "register" like the desktop would, refusing the combinations listed in `taken`.
#include <QList>
#include <QPair>
#include <QVariantMap>

#include "platform/method_channel.h"

struct FakeHotkeyNative {
    struct Call {
        QString method;
        int modifiers = 0;
        int key = 0;
    };

    explicit FakeHotkeyNative(MethodChannel& channel) {
        channel.setNativeHandler(
            [this](const QString& method, const QVariant& arguments, MethodResult result) {
                const QVariantMap map = arguments.toMap();
                const Call call{method, map.value(QStringLiteral("modifiers")).toInt(),
                                map.value(QStringLiteral("key")).toInt()};
                calls.append(call);
                if (method == QLatin1String("register")) {
                    registered.reset();
                    const bool refused = taken.contains({call.modifiers, call.key}) || call.key == 0;
                    if (!refused)
                        registered = call;
                    if (answer)
                        answer(std::move(result), !refused);
                    else
                        result.success(!refused);
                } else if (method == QLatin1String("unregister")) {
                    registered.reset();
                    result.success();
                } else {
                    result.notImplemented();
                }
            });
    }

    QList<Call> calls;
    QList<QPair<int, int>> taken;   // (modifiers, key) owned by another program
    std::optional<Call> registered; // what the desktop holds now
    // Overrides how "register" is answered (for odd replies); empty = success(accepted).
    std::function<void(MethodResult, bool accepted)> answer;
};
