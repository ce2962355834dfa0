#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// Providers decorate node names with a trailing run of Latin words (line type, carrier, plan) after
// a name in another script, and change those words between updates. A stored name still finds its
// node when only that tail changed.
namespace NodeTags {

// The name without its trailing tag, or the name unchanged when it has none.
QString strip(const QString& name);
// The same by regular expressions: slower, the reference form of the rule (and what strip uses for a
// name with unpaired surrogates, which the expression engine handles in its own way).
QString stripByPattern(const QString& name);

// The candidate the name stands for: the name itself when present, else the one candidate whose
// stripped form equals the stripped name; none when there is none or more than one.
std::optional<QString> resolve(const QString& name, const QStringList& candidates);

class Index;

// `strip` with its results remembered, for callers that strip the same names many times; and the
// indexes built over candidate lists, for callers that resolve against the same list more than once
// (a profile build resolves relays, and anchors in the node list and in the first group, which
// usually all hold the subscription's nodes in the same order).
class StripCache {
public:
    StripCache();
    ~StripCache();
    StripCache(const StripCache&) = delete;
    StripCache& operator=(const StripCache&) = delete;

    const QString& strip(const QString& name);
    // The index over `candidates`: the one made earlier for an equal list of some length, else a new one.
    const Index& index(QStringList candidates);

private:
    QHash<QString, QString> _stripped;
    std::vector<std::unique_ptr<Index>> _indexes;
};

// Resolves many names against one fixed candidate list, stripping each candidate once.
class Index {
public:
    explicit Index(QStringList candidates, StripCache* cache = nullptr);
    std::optional<QString> resolve(const QString& name) const;
    bool contains(const QString& name) const;
    const QStringList& candidates() const { return _candidates; }

    // A list shorter than this (one group's members) is searched in place: hash tables over a few
    // names cost more to build than the searches they save.
    static constexpr qsizetype shortList = 64;

private:
    bool isShort() const { return _candidates.size() < shortList; }

    QStringList _candidates;
    QSet<QString> _exact; // long lists
    mutable QHash<QString, qsizetype>
        _byStripped;               // long lists: stripped form -> candidate, -1 when ambiguous
    mutable QStringList _stripped; // short lists: each candidate's stripped form
    mutable bool _indexed = false;
    StripCache* _cache;
    mutable StripCache _ownCache;
};

} // namespace NodeTags
