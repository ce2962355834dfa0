#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <atomic>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile/profile_patcher.h"

namespace profile_test {

inline QString fixture(const QString& name) {
    QFile file(QStringLiteral(KARVI_FIXTURES_DIR "/profile/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(file.readAll());
}

// Every profile a test builds through this helper is also written to KARVI_PROFILE_OUTPUT_DIR when
// that is set, so the schema check can validate all of them against the core's published schema.
inline PatchedProfile build(const QString& subscription, const QList<CustomRule>& rules = {},
                            const QList<LandingNode>& landing = {}, int mixedPort = 7890,
                            const QString& mode = QStringLiteral("rule"), bool tun = false,
                            const ProfileBuildOptions& options = {}) {
    PatchedProfile profile =
        ProfilePatcher::build(subscription, rules, landing, mixedPort, mode, tun, options);
    const QByteArray dir = qgetenv("KARVI_PROFILE_OUTPUT_DIR");
    if (!dir.isEmpty()) {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString name = QStringLiteral("%1.%2-%3.json")
                                 .arg(QString::fromUtf8(info->test_suite_name()),
                                      QString::fromUtf8(info->name()).replace(u'/', u'_'))
                                 .arg(counter++);
        QDir().mkpath(QString::fromUtf8(dir));
        QFile out(QDir(QString::fromUtf8(dir)).filePath(name));
        if (out.open(QIODevice::WriteOnly))
            out.write(profile.text.data(), qint64(profile.text.size()));
    }
    return profile;
}

// For subscriptions that are themselves no configuration the core accepts (a list as `dns`, a group
// without type): the profile is built the same way but not handed to the schema check.
inline PatchedProfile buildUnchecked(const QString& subscription, const QList<CustomRule>& rules = {},
                                     const QList<LandingNode>& landing = {}, int mixedPort = 7890,
                                     const QString& mode = QStringLiteral("rule"), bool tun = false,
                                     const ProfileBuildOptions& options = {}) {
    return ProfilePatcher::build(subscription, rules, landing, mixedPort, mode, tun, options);
}

inline nlohmann::ordered_json json(const PatchedProfile& profile) {
    return nlohmann::ordered_json::parse(profile.text);
}

inline std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items())
        out.push_back(key);
    return out;
}

inline std::vector<std::string> strings(const nlohmann::ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.get<std::string>());
    return out;
}

inline QStringList qlist(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

} // namespace profile_test
