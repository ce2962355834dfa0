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
// The length of strip(name): what strip leaves is always the beginning of the name.
qsizetype strippedLength(const QString& name);
// The same by regular expressions: slower, the reference form of the rule (and what strip uses for a
// name with unpaired surrogates, which the expression engine handles in its own way).
QString stripByPattern(const QString& name);

// The candidate the name stands for: the name itself when present, else the one candidate whose
// stripped form equals the stripped name; none when there is none or more than one.
std::optional<QString> resolve(const QString& name, const QStringList& candidates);

class Index;

// The indexes built over candidate lists, for callers that resolve against the same list more than
// once (a profile build resolves relays, and anchors in the node list and in the first group, which
// usually all hold the subscription's nodes in the same order).
class IndexCache {
public:
    IndexCache();
    ~IndexCache();
    IndexCache(const IndexCache&) = delete;
    IndexCache& operator=(const IndexCache&) = delete;

    // The index over `candidates`: the one made earlier for an equal list of some length, else a new one.
    const Index& index(QStringList candidates);

private:
    std::vector<std::unique_ptr<Index>> _indexes;
};

// Resolves many names against one fixed candidate list, stripping each candidate once.
class Index {
public:
    explicit Index(QStringList candidates);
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
    // Long lists: the stripped form (the beginning of a candidate in _candidates, which keeps it)
    // -> the candidate, -1 when more than one has it.
    mutable QHash<QStringView, qsizetype> _byStripped;
    mutable std::vector<qsizetype> _strippedLengths; // short lists: each candidate's stripped length
    mutable bool _indexed = false;
};

} // namespace NodeTags
