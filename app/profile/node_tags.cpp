#include "profile/node_tags.h"

#include <QRegularExpression>
#include <QSet>

namespace NodeTags {

namespace {

const QRegularExpression& tailPattern() {
    static const QRegularExpression re(
        // Reaches to the very end of the name ("$" would also stop before a final line feed).
        QStringLiteral("(?: \\p{Script=Latin}[\\p{Script=Latin}0-9.&+_\\-]*)+\\z"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& unitPattern() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral(" (?:[KMGTP]i?B|[KMG]bps)")),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& nonLatinPattern() {
    static const QRegularExpression re(QStringLiteral("[^\\x00-\\x7F\\p{Script=Latin}]"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool isAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

QString strip(const QString& name) {
    // An ASCII name has no character outside ASCII and Latin, so it never loses a tag.
    if (isAscii(name))
        return name;
    const auto match = tailPattern().match(name);
    if (!match.hasMatch() || match.capturedStart() == 0)
        return name;
    if (unitPattern().match(match.capturedView()).hasMatch())
        return name;
    const QString prefix = name.left(match.capturedStart());
    if (nonLatinPattern().match(prefix).hasMatch())
        return prefix;
    return name;
}

std::optional<QString> resolve(const QString& name, const QStringList& candidates) {
    if (candidates.contains(name))
        return name;
    const QString stripped = strip(name);
    std::optional<QString> found;
    for (const auto& candidate : candidates) {
        if (strip(candidate) != stripped)
            continue;
        if (found)
            return std::nullopt;
        found = candidate;
    }
    return found;
}

const QString& StripCache::strip(const QString& name) {
    auto it = _stripped.find(name);
    if (it == _stripped.end())
        it = _stripped.insert(name, NodeTags::strip(name));
    return *it;
}

Index::Index(QStringList candidates, StripCache* cache)
    : _candidates(std::move(candidates))
    , _cache(cache) {
    _exact.reserve(_candidates.size());
    for (const auto& c : _candidates)
        _exact.insert(c);
}

std::optional<QString> Index::resolve(const QString& name) const {
    if (_exact.contains(name))
        return name;
    StripCache& cache = _cache ? *_cache : _ownCache;
    if (!_indexed) {
        _indexed = true;
        _byStripped.reserve(_candidates.size());
        for (qsizetype i = 0; i < _candidates.size(); ++i) {
            const QString& stripped = cache.strip(_candidates[i]);
            auto it = _byStripped.find(stripped);
            if (it == _byStripped.end())
                _byStripped.insert(stripped, i);
            else
                *it = -1;
        }
    }
    const auto it = _byStripped.find(cache.strip(name));
    if (it == _byStripped.end() || *it < 0)
        return std::nullopt;
    return _candidates[*it];
}

} // namespace NodeTags
