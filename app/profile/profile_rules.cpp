/*
 * Reads a subscription's rule list into (type, payload, policy) triples: parseRules parses the
 * text through _mutable, takes the root's "rules" list, and hands each item's plain text to
 * _splitRule.
 */
#include "profile/profile_patcher.h"
#include "profile/profile_value.h"

QList<QStringList> ProfilePatcher::parseRules(const QString& profileText) {
    QList<QStringList> out;
    const ProfileValue profile = _mutable(profileText.toStdString());
    const ProfileValue* rules = profile.find("rules");
    if (!rules || !rules->isList())
        return out;
    out.reserve(qsizetype(rules->items().size()));
    for (const auto& rule : rules->items()) {
        const std::string text = rule.toText();
        out << _splitRule(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    return out;
}

QStringList ProfilePatcher::_splitRule(const QString& rule) {
    const QStringList parts = rule.split(u',');
    if (parts.size() >= 3)
        return {parts[0].trimmed(), parts[1].trimmed(), parts[2].trimmed()};
    if (parts.size() == 2)
        return {parts[0].trimmed(), QString(), parts[1].trimmed()};
    // With no comma, the whole rule becomes the type as it stands, untrimmed.
    return {rule, QString(), QString()};
}
