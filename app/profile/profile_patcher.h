#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

#include "profile/custom_rule.h"
#include "profile/group_info.h"
#include "profile/lan_bypass.h"
#include "profile/landing_node.h"

class ProfileValue;

// The runtime profile and what the rest of the client shows and steers of it.
struct PatchedProfile {
    std::string text;        // the whole runtime profile, compact JSON in UTF-8 (the core reads it as YAML)
    int mixedPort = 0;       // the mixed port written into it
    QString controller;      // "127.0.0.1:" + controller port
    QString secret{};        // the controller secret written into it
    QString mainGroup;       // first select group, "GLOBAL" when there is none
    QStringList nodes;       // every proxy name, landing nodes placed, in display order
    QList<GroupInfo> groups; // every named proxy group, in profile order
};

// The optional settings of a build; the defaults are those of a profile built only for its lists.
struct ProfileBuildOptions {
    bool allowLan = false;      // other machines of the LAN may use the mixed port
    BypassPlan bypass{};        // networks and domains kept off the proxy
    int controllerPort = 9689;  // REST controller port on 127.0.0.1
    bool dropDnsListen = false; // remove the subscription's own DNS listener
    QString fakeIpRange{};      // fake-IP range to force; empty keeps the subscription's
    QString secret{};           // bearer secret of the REST controller
    bool strictRoute = false;   // the TUN section's strict-route
    bool withText = true;       // false: the lists only, the runtime profile's text left empty
};

// Turns the cached subscription and the user's settings into the runtime profile the core runs
// with. Pure and synchronous: it reads no file and keeps no state.
class ProfilePatcher {
public:
    // Throws FormatException: with the YAML reader's message for text that is not YAML, with
    // invalidProfileMessage for a document whose root is not a mapping or that is deeper or larger,
    // its aliases expanded, than ProfileYaml::Limits allows.
    // The subscription comes as the UTF-8 bytes of the cached file and the profile leaves as the bytes
    // to write: a large subscription is never decoded into text only to be encoded back.
    static PatchedProfile build(QByteArrayView subscription, const QList<CustomRule>& customRules,
                                const QList<LandingNode>& landingNodes, int mixedPort, const QString& mode,
                                bool tun, const ProfileBuildOptions& options = {});
    // The same from text.
    static PatchedProfile build(QStringView subscription, const QList<CustomRule>& customRules,
                                const QList<LandingNode>& landingNodes, int mixedPort, const QString& mode,
                                bool tun, const ProfileBuildOptions& options = {});

    // DIRECT rules in front of all rules and system-resolver DNS policies for the plan.
    static void _applyBypass(ProfileValue& profile, const BypassPlan& plan);

    // The subscription's rules as (type, payload, policy) lists; empty when the root is not a
    // mapping or has no rule list. Throws FormatException as _mutable does.
    static QList<QStringList> parseRules(const QString& profileText);
    // "A,b,C,no-resolve" -> (A, b, C); "MATCH,X" -> (MATCH, "", X); "x" -> (x, "", "").
    static QStringList _splitRule(const QString& rule);

    // Parses YAML text into profile values; throws FormatException with the reader's message, or
    // with invalidProfileMessage for a document past ProfileYaml::Limits.
    static ProfileValue _mutable(std::string_view yaml);

    // Where providers keep their downloads: a file of the data directory's providers folder named
    // by a hash of the path the subscription asked for, with that path's extension.
    static std::string _providerPath(const std::string& requested);

    // A fresh controller secret (128 bits from the system's secure random source, hex).
    static QString newControllerSecret();

    static inline const QString invalidProfileMessage = QStringLiteral("订阅内容不是有效的 clash 配置");
    // The only origin the controller accepts: under the reserved .invalid domain, so no web page
    // can ever be it.
    static inline const QString corsOrigin = QStringLiteral("http://karvi.invalid");
};
