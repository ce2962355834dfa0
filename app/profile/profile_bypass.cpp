/*
 * Gives LAN and local-zone traffic a direct path through the core. _applyBypass puts the plan's
 * direct rules in front of the subscription's rules. Then, when there are zones and a DNS map that
 * is not switched off, it keeps the plan's domains out of fake-ip answers. It also makes the
 * system resolver answer for every zone, and coveredByBypass drops the subscription's nameserver
 * policies those zones shadow.
 */
#include <QRegularExpression>

#include "profile/profile_patcher.h"
#include "profile/profile_value.h"

namespace {

QString qs(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A policy key the bypass covers: a plain domain pattern equal to or under one of the zones.
// Keys with ":" (geosite:, rule-set:) are never covered.
bool coveredByBypass(const QString& key, const QStringList& zones) {
    if (key.contains(u':'))
        return false;
    // Only one leading marker is removed and the rest is lowered: "*.Printer.LAN" becomes
    // "printer.lan", which zone "lan" covers through the ".lan" suffix, while "printer.xlan" is
    // not covered because the suffix needs the dot.
    static const QRegularExpression lead(QStringLiteral("^(\\*\\.|\\+\\.|\\.)"));
    QString domain = key;
    domain.remove(lead);
    domain = domain.toLower();
    for (const auto& zone : zones)
        if (domain == zone || domain.endsWith(u'.' + zone))
            return true;
    return false;
}

} // namespace

void ProfilePatcher::_applyBypass(ProfileValue& profile, const BypassPlan& plan) {
    const QStringList direct = LanBypass::directRules(plan.cidrs, plan.domains);
    if (!direct.isEmpty()) {
        ProfileValue::List rules;
        ProfileValue* existing = profile.find("rules");
        // A missing or non-list "rules" counts as none, so it is replaced by the direct rules
        // alone.
        const std::size_t existingCount = existing && existing->isList() ? existing->items().size() : 0;
        rules.reserve(std::size_t(direct.size()) + existingCount);
        // Direct rules come first so that they match before any subscription rule; the old rules
        // are moved, not copied.
        for (const auto& rule : direct)
            rules.push_back(ProfileValue::string(rule.toStdString()));
        if (existingCount)
            for (auto& rule : existing->items())
                rules.push_back(std::move(rule));
        profile.set("rules", ProfileValue::list(std::move(rules)));
    }

    const QStringList zones = plan.domains + plan.reverseZones;
    ProfileValue* dns = profile.find("dns");
    if (zones.isEmpty() || !dns || !dns->isMap())
        return;
    // Only an explicit false skips the DNS changes; a missing or non-boolean "enable" still gets
    // them.
    if (const ProfileValue* enable = dns->find("enable"); enable && enable->isBool() && !enable->asBool())
        return;

    // Bypassed domains get real addresses, never fake ones.
    ProfileValue::List filter;
    QSet<QString> filtered;
    // Existing entries stay in their order, duplicates included; the set only keeps added
    // "+.domain" entries from repeating.
    if (ProfileValue* existing = dns->find("fake-ip-filter"); existing && existing->isList()) {
        for (const auto& entry : existing->items()) {
            std::string text = entry.toText();
            filtered.insert(qs(text));
            filter.push_back(ProfileValue::string(std::move(text)));
        }
    }
    for (const auto& domain : plan.domains) {
        const QString entry = QStringLiteral("+.") + domain;
        if (!filtered.contains(entry)) {
            filtered.insert(entry);
            filter.push_back(ProfileValue::string(entry.toStdString()));
        }
    }
    dns->set("fake-ip-filter", ProfileValue::list(std::move(filter)));

    // The system resolver answers for bypassed zones; the bypass wins over the subscription's own
    // policy for the same or a narrower pattern.
    ProfileValue policy = ProfileValue::map();
    // The policy map is filled with the zones first, so they come before the subscription's
    // entries, and an old entry with the same key is dropped.
    for (const auto& zone : zones)
        policy.set((QStringLiteral("+.") + zone).toStdString(), ProfileValue::string("system"));
    if (ProfileValue* existing = dns->find("nameserver-policy"); existing && existing->isMap()) {
        for (auto& entry : existing->entries()) {
            if (coveredByBypass(qs(entry.key), zones) || policy.find(entry.key))
                continue;
            policy.entries().push_back(ProfileEntry{entry.key, std::move(entry.value)});
        }
    }
    dns->set("nameserver-policy", std::move(policy));
    dns->set("direct-nameserver-follow-policy", ProfileValue::boolean(true));
}
