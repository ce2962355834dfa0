// The cached subscription ("profile.yaml"): download and refresh, the node and group lists derived
// from it, stored names carried over renamed nodes, and signing out.
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "core/core_names.h"
#include "panel/panel_api.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/private_files.h"
#include "profile/custom_rule.h"
#include "profile/landing_node.h"
#include "profile/node_tags.h"
#include "profile/profile_patcher.h"
#include "state/account_folder.h"
#include "state/app_controller.h"
#include "state/profile_lists.h"
#include "state/test_core.h"

namespace {
const QString profileFile = QStringLiteral("profile.yaml");
} // namespace

// The session is taken by value, so a sign-out during the download cannot change the URL being
// fetched.
QCoro::Task<QString> AppController::_downloadProfile(Session current) {
    co_return co_await PanelApi::downloadProfile(current.subscribeUrl);
}

// With a cache file present, this only loads the nodes when none are in memory, and it downloads
// only when asked to, while disconnected and once the file is stale. Without a cache file it
// always downloads.
QCoro::Task<void> AppController::ensureProfile(bool refreshStale) {
    // Without a data directory (start-up has not found one) there is no cache to fill.
    if (!session() || _dataDir.isEmpty())
        co_return;
    QPointer<AppController> self(this);
    const QString path = _dataFile(profileFile);
    if (QFile::exists(path)) {
        if (_nodes.isEmpty()) {
            _loadNodesFromCache();
            notifyListeners(ControllerChange::lists | ControllerChange::settings);
        }
        if (!refreshStale || state() != VpnState::disconnected || !_profileStale())
            co_return;
        // Stamped before the download starts, so a failed download still counts against the
        // once-per-period limit in _keepProfileFresh.
        _lastStaleRefresh = _deps.clock->now();
    }
    // Copied so that the check after the await compares against the account that started the
    // download.
    const Session current = *session();
    try {
        try {
            // A gate that fails to open is ignored, and the download is tried anyway.
            co_await PanelApi::openSubscribeGate(current.authData);
        } catch (...) {
        }
        const QString text = co_await _downloadProfile(current);
        // A late result never lands under another account or under a running connection.
        if (!self || !session() || session()->authData != current.authData ||
            state() != VpnState::disconnected)
            co_return;
        // If the write fails, the lists already in memory stay as they are.
        if (!_writeProfileCache(text.toUtf8()))
            co_return;
        _loadNodesFromCache();
        notifyListeners(ControllerChange::lists | ControllerChange::settings);
    } catch (...) {
    }
}

// Stale means older than profileMaxAge. For example, with a 24 h maximum, a file modified 25 h ago
// gives true. A missing file has an invalid time and gives false.
bool AppController::_profileStale() const {
    const QDateTime modified = QFileInfo(_dataFile(profileFile)).lastModified();
    return modified.isValid() && modified.msecsTo(_deps.clock->now()) > qint64(_deps.profileMaxAge.count());
}

// A second call keeps the existing timer instead of adding one.
void AppController::_startProfileCheck() {
    if (_profileCheck)
        return;
    _profileCheck = new QTimer(this);
    _profileCheck->setInterval(_deps.profileCheckTick);
    QObject::connect(_profileCheck, &QTimer::timeout, this, [this] { _keepProfileFresh(); });
    _profileCheck->start();
}

QCoro::Task<void> AppController::_keepProfileFresh() {
    // Never under a connection (it runs from this copy), and at most once per period however often
    // the download fails: a panel that is down is not asked every few minutes.
    if (!session() || state() != VpnState::disconnected || !_profileStale())
        co_return;
    if (_lastStaleRefresh.isValid() &&
        _lastStaleRefresh.msecsTo(_deps.clock->now()) < qint64(_deps.profileMaxAge.count()))
        co_return;
    co_await ensureProfile(true);
}

// Renews the subscription URL, then downloads and caches the profile from it. Returns true only
// when the new profile was written and loaded. Unlike ensureProfile, a failed cache write throws.
QCoro::Task<bool> AppController::refreshSubscription() {
    if (!session())
        co_return false;
    QPointer<AppController> self(this);
    const QString authData = session()->authData;
    const std::optional<QString> url = co_await _account->renew();
    if (!self || !url)
        co_return false;
    // The renewed account is shown even when no download follows.
    notifyListeners();
    // A running connection keeps the profile it was built from.
    if (state() != VpnState::disconnected || _dataDir.isEmpty())
        co_return false;
    try {
        co_await PanelApi::openSubscribeGate(authData);
    } catch (...) {
    }
    const QString text = co_await PanelApi::downloadProfile(*url);
    if (!self || !session() || session()->authData != authData || state() != VpnState::disconnected)
        co_return false;
    QString error;
    if (!_writeProfileCache(text.toUtf8(), &error))
        throw KarviException(profileFile + QStringLiteral(": ") + error);
    _loadNodesFromCache();
    notifyListeners(ControllerChange::lists | ControllerChange::settings);
    co_return true;
}

// First tries the saved lists file, accepted only if it matches the profile and the current
// landing key. Otherwise it parses the profile for lists only and saves the result in the
// background for next time. Either way, stored choices are then resolved against the new names.
void AppController::_loadNodesFromCache() {
    const QString path = _dataFile(profileFile);
    const QString landing = ProfileListsFile::landingKey(_lists.landingNodes());
    std::optional<ProfileLists> lists =
        ProfileListsFile::load(_dataFile(ProfileListsFile::fileName), path, landing);
    if (!lists) {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = file.readAll();
        try {
            ++_cacheParses;
            ProfileBuildOptions listsOnly;
            listsOnly.withText = false;
            const PatchedProfile built =
                ProfilePatcher::build(bytes, _lists.customRules(), _lists.landingNodes(), _settings.mixedPort,
                                      proxyModeName(_settings.mode), false, listsOnly);
            lists = ProfileLists{built.mainGroup, built.nodes, built.groups};
        } catch (...) {
            // A cache that cannot be built leaves the previous lists.
            return;
        }
        // The stamp of the parsed bytes ties the saved lists to this exact profile.
        _saveListsInBackground(*lists, ProfileStamp::of(bytes), landing);
    }
    _nodes = lists->nodes;
    _mainGroup = lists->mainGroup;
    _proxyGroups = lists->groups;
    _resolveStoredNames();
    // Recomputed after the names are resolved, so renamed choices are already applied.
    _groupNow = _offlineGroupNow();
}

// The derived lists file is removed first so it cannot be reused against a different profile.
// Returns false, with the error set, if the atomic write fails.
bool AppController::_writeProfileCache(const QByteArray& bytes, QString* error) {
    QFile::remove(_dataFile(ProfileListsFile::fileName));
    return writeFileAtomically(_dataFile(profileFile), bytes, error);
}

// Picks each group's member from stored choices alone. The main group takes the chosen node if it
// is a member, else the fallback if present, else its first member. Other groups take their stored
// selection if it is still a member, else their first member. Groups with no members are left out.
QMap<QString, QString> AppController::_offlineGroupNow() const {
    QMap<QString, QString> now;
    for (const GroupInfo& group : _proxyGroups) {
        if (group.members.isEmpty())
            continue;
        QString member = group.members.first();
        if (group.name == _mainGroup) {
            if (_settings.node && group.members.contains(*_settings.node))
                member = *_settings.node;
            else if (group.members.contains(QString(CoreNames::fallback)))
                member = CoreNames::fallback;
        } else {
            const auto it = _settings.groupSelections.find(group.name);
            if (it != _settings.groupSelections.end() && group.members.contains(it.value()))
                member = it.value();
        }
        now.insert(group.name, member);
    }
    return now;
}

// Maps stored names onto the current subscription, and saves only the stores that changed.
void AppController::_resolveStoredNames() {
    bool settingsChanged = false;

    // The chosen node: renamed, or gone (automatic).
    if (_settings.node && !_nodes.contains(*_settings.node)) {
        const auto resolved = NodeTags::resolve(*_settings.node, _nodes);
        // A name that resolves to nothing, or to something that is not a node, clears the choice.
        _settings.node = resolved && _nodes.contains(*resolved) ? resolved : std::nullopt;
        settingsChanged = true;
    }

    // Group choices; a group that is gone keeps its entry for when it returns.
    QMap<QString, QString> selections;
    for (auto it = _settings.groupSelections.cbegin(); it != _settings.groupSelections.cend(); ++it) {
        QString member = it.value();
        for (const GroupInfo& group : _proxyGroups) {
            if (group.name != it.key())
                continue;
            // Rewritten only when resolution yields a different name. A name that cannot be
            // resolved keeps its old value.
            if (const auto resolved = NodeTags::resolve(member, group.members);
                resolved && *resolved != member) {
                member = *resolved;
                settingsChanged = true;
            }
            break;
        }
        selections.insert(it.key(), member);
    }
    _settings.groupSelections = selections;
    if (settingsChanged)
        _saveSettings();

    // Landing node references and custom rule targets follow renamed nodes.
    const AccountLists::Followed followed = _lists.followSubscription(_nodes, _proxyGroups);
    if (followed.landing)
        _saveLandingNodes();
    if (followed.rules)
        _saveCustomRules();

    // Delay readings follow their nodes.
    _delayTester->followRenames(_nodes);
}

QSet<QString> AppController::subscriptionNodeNames() const {
    const QStringList list = subscriptionNodes();
    return QSet<QString>(list.begin(), list.end());
}

QStringList AppController::subscriptionNodes() const {
    return _lists.subscriptionNodes(_nodes);
}

// Stops the test core, disconnects, signs out, clears statistics and waits for the worker, all
// before any file is deleted. After each await it returns if the controller is gone.
QCoro::Task<void> AppController::logout() {
    QPointer<AppController> self(this);
    co_await _testCore->stop();
    if (!self)
        co_return;
    co_await disconnect();
    if (!self)
        co_return;
    co_await _account->signOut();
    if (!self)
        co_return;
    co_await _stats.detachAndClear();
    if (!self)
        co_return;
    // Nothing of the account is written after its files are gone.
    co_await _workerIdle();
    if (!self)
        co_return;
    const QStringList accountFiles{profileFile, ProfileListsFile::fileName, QStringLiteral("runtime.yaml"),
                                   QStringLiteral("controller.key")};
    for (const QString& name : accountFiles) {
        QFile file(_dataFile(name));
        // Stops at the first file that cannot be removed and leaves the rest on disk. The
        // in-memory state below is cleared regardless.
        if (file.exists() && !file.remove())
            break;
    }
    _nodes.clear();
    _proxyGroups.clear();
    _groupNow.clear();
    _delayTester->reset();
    // The account's own lists and choices stay in its folder for its next sign-in.
    _forgetAccountData();
    notifyListeners();
}

// The save happens synchronously, so the task is already finished when it is returned.
QCoro::Task<void> AppController::_saveCustomRules() {
    _accountFolder().saveRules(_lists.customRules());
    co_return;
}

QCoro::Task<void> AppController::_saveLandingNodes() {
    _accountFolder().saveLandingNodes(_lists.landingNodes());
    co_return;
}
