#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "profile/custom_rule.h"
#include "profile/landing_node.h"
#include "state/settings.h"

// The files that belong to one account on a shared installation: its custom rules, landing nodes
// (with their passwords) and node choices live in "accounts/<key>" of the data directory, so the next
// account signed in on the same device starts with its own set and finds it again after switching
// back. While nobody is signed in the folder is the data directory itself.
class AccountFolder {
public:
    // `email` none: nobody is signed in.
    AccountFolder(QString dataDir, const std::optional<QString>& email);

    // An account's folder name: a hash of its trimmed, lower-cased e-mail, so that no e-mail appears
    // in a file name.
    static QString keyOf(const QString& email);

    const QString& path() const { return _path; }
    bool exists() const;
    // Makes the folder, and the folder of all accounts, private to the user; false when either
    // cannot be made.
    bool make() const;
    // No account has a folder yet: this is the first account signed in on the installation.
    bool isFirstAccount() const;
    // Moves the list files of the time before account folders into this folder (the first account
    // takes them over); a file that cannot be moved is copied and removed once the copy is written.
    void claimEarlierFiles() const;

    std::optional<QList<CustomRule>> loadRules() const;
    std::optional<QList<LandingNode>> loadLandingNodes() const;
    // The node choices kept in "choices.json" read into `settings`; false when there is no
    // readable file (the choices stay as they are).
    bool loadChoices(Settings& settings) const;

    // A failed write leaves the file as it was; the lists in memory stay authoritative.
    void saveRules(const QList<CustomRule>& rules) const;
    void saveLandingNodes(const QList<LandingNode>& nodes) const;
    // Writes the choices of `settings` to "choices.json"; false (with `error`) on failure.
    bool saveChoices(const Settings& settings, QString* error) const;

private:
    QString _dataDir;
    QString _path;
};
