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

bool hasUnpairedSurrogate(const QString& text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

bool isLatin(char32_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return QChar::script(c) == QChar::Script_Latin;
}

bool isTagCharacter(char32_t c) {
    return isLatin(c) || (c >= '0' && c <= '9') || c == '.' || c == '&' || c == '+' || c == '_' || c == '-';
}

// The code point that ends just before `end`; `start` becomes where it begins.
char32_t codePointBefore(const QString& text, qsizetype end, qsizetype& start) {
    const QChar last = text[end - 1];
    if (last.isLowSurrogate() && end >= 2 && text[end - 2].isHighSurrogate()) {
        start = end - 2;
        return QChar::surrogateToUcs4(text[end - 2], last);
    }
    start = end - 1;
    return last.unicode();
}

// A letter compared without case as the pattern engine compares it: the KELVIN SIGN is also a "k",
// the LONG S also an "s".
bool sameLetter(QChar c, char lower) {
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u | 0x20) == lower;
    return (lower == 'k' && u == 0x212A) || (lower == 's' && u == 0x017F);
}

bool oneOf(QChar c, const char* lowerLetters) {
    for (const char* l = lowerLetters; *l; ++l)
        if (sameLetter(c, *l))
            return true;
    return false;
}

// " KB", " MiB", " Gbps" ...: a traffic unit, which is no tag.
bool isUnit(QStringView tail) {
    if (tail.size() < 3 || tail[0] != u' ')
        return false;
    const QStringView word = tail.mid(1);
    if (word.size() == 2)
        return oneOf(word[0], "kmgtp") && sameLetter(word[1], 'b');
    if (word.size() == 3)
        return oneOf(word[0], "kmgtp") && sameLetter(word[1], 'i') && sameLetter(word[2], 'b');
    if (word.size() == 4)
        return oneOf(word[0], "kmg") && sameLetter(word[1], 'b') && sameLetter(word[2], 'p') &&
               sameLetter(word[3], 's');
    return false;
}

} // namespace

QString stripByPattern(const QString& name) {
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

qsizetype strippedLength(const QString& name) {
    // An ASCII name has no character outside ASCII and Latin, so it never loses a tag.
    if (isAscii(name))
        return name.size();
    if (hasUnpairedSurrogate(name))
        return stripByPattern(name).size();
    // The tag: words up to the very end of the name, each a space, a Latin letter, then Latin
    // letters, digits or ".&+_-". Words hold no space, so they are taken from the end one by one.
    qsizetype tagStart = name.size();
    while (tagStart > 0) {
        qsizetype wordStart = tagStart;
        char32_t first = 0;
        while (wordStart > 0) {
            qsizetype before = 0;
            const char32_t c = codePointBefore(name, wordStart, before);
            if (!isTagCharacter(c))
                break;
            first = c;
            wordStart = before;
        }
        if (wordStart == tagStart || wordStart == 0 || name[wordStart - 1] != u' ' || !isLatin(first))
            break;
        tagStart = wordStart - 1;
    }
    if (tagStart == name.size() || tagStart == 0 || isUnit(QStringView(name).mid(tagStart)))
        return name.size();
    // Only a name with a character of another script loses its tag.
    for (qsizetype i = 0; i < tagStart; ++i) {
        const QChar c = name[i];
        if (c.unicode() < 0x80)
            continue;
        char32_t point = c.unicode();
        if (c.isHighSurrogate() && i + 1 < tagStart && name[i + 1].isLowSurrogate())
            point = QChar::surrogateToUcs4(c, name[++i]);
        if (!isLatin(point))
            return tagStart;
    }
    return name.size();
}

QString strip(const QString& name) {
    const qsizetype length = strippedLength(name);
    return length == name.size() ? name : name.left(length);
}

std::optional<QString> resolve(const QString& name, const QStringList& candidates) {
    if (candidates.contains(name))
        return name;
    const QStringView stripped = QStringView(name).first(strippedLength(name));
    std::optional<QString> found;
    for (const auto& candidate : candidates) {
        if (QStringView(candidate).first(strippedLength(candidate)) != stripped)
            continue;
        if (found)
            return std::nullopt;
        found = candidate;
    }
    return found;
}

IndexCache::IndexCache() = default;
IndexCache::~IndexCache() = default;

const Index& IndexCache::index(QStringList candidates) {
    // A short list is cheap to index and seldom repeats; looking for it among the earlier ones would
    // compare it with every list the build has indexed so far.
    if (candidates.size() >= Index::shortList)
        for (const auto& index : _indexes)
            if (index->candidates() == candidates)
                return *index;
    return *_indexes.emplace_back(std::make_unique<Index>(std::move(candidates)));
}

Index::Index(QStringList candidates)
    : _candidates(std::move(candidates)) {
    if (isShort())
        return;
    _exact.reserve(_candidates.size());
    for (const auto& c : _candidates)
        _exact.insert(c);
}

bool Index::contains(const QString& name) const {
    return isShort() ? _candidates.contains(name) : _exact.contains(name);
}

std::optional<QString> Index::resolve(const QString& name) const {
    if (contains(name))
        return name;
    // A stripped name is the beginning of the name: the stripped forms are views of the names, and
    // stripping allocates nothing.
    const QStringView stripped = QStringView(name).first(strippedLength(name));
    if (isShort()) {
        if (!_indexed) {
            _indexed = true;
            _strippedLengths.reserve(std::size_t(_candidates.size()));
            for (const auto& candidate : _candidates)
                _strippedLengths.push_back(strippedLength(candidate));
        }
        qsizetype found = -1;
        for (qsizetype i = 0; i < _candidates.size(); ++i) {
            if (QStringView(_candidates[i]).first(_strippedLengths[std::size_t(i)]) != stripped)
                continue;
            if (found >= 0)
                return std::nullopt;
            found = i;
        }
        return found < 0 ? std::nullopt : std::optional(_candidates[found]);
    }
    if (!_indexed) {
        _indexed = true;
        _byStripped.reserve(_candidates.size());
        for (qsizetype i = 0; i < _candidates.size(); ++i) {
            const QStringView candidate = QStringView(_candidates[i]).first(strippedLength(_candidates[i]));
            auto it = _byStripped.find(candidate);
            if (it == _byStripped.end())
                _byStripped.insert(candidate, i);
            else
                *it = -1;
        }
    }
    const auto it = _byStripped.constFind(stripped);
    if (it == _byStripped.cend() || *it < 0)
        return std::nullopt;
    return _candidates[*it];
}

} // namespace NodeTags
