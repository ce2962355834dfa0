// What belongs to one account on a shared installation: its custom rules, landing nodes (with their
// passwords) and node choices live in a folder of their own, so the next account signed in on the
// same device starts with its own set and finds it again after switching back.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/json_reader.h"
#include "platform/private_files.h"
#include "profile/custom_rule.h"
#include "profile/landing_node.h"
#include "state/app_controller.h"

namespace {

const QString accountsFolder = QStringLiteral("accounts");
const QString choicesFile = QStringLiteral("choices.json");

// Moves a list file of the time before account folders into the account's folder; a file that
// cannot be renamed is copied through the atomic write and removed only once the copy is written.
template <typename T>
void claimListFile(const QString& dataDir, const QString& folder, const QString& name,
                   std::optional<QList<T>> (*loadPath)(const QString&),
                   void (*save)(const QString&, const QList<T>&)) {
    const QString from = QDir(dataDir).filePath(name);
    const QFileInfo info(from);
    if (!info.exists() && !info.isSymLink())
        return;
    if (QFile::rename(from, QDir(folder).filePath(name)))
        return;
    const auto items = loadPath(from);
    if (!items)
        return; // unreadable: left where it is, as it would have been ignored there too
    try {
        save(folder, *items);
    } catch (...) {
        return;
    }
    QFile::remove(from);
}

} // namespace

QString AppController::accountDataKey(const QString& email) {
    const QByteArray digest =
        QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

// The folder of all accounts is made private too: a parent made by the way would be open to others.
static bool makeAccountFolder(const QString& dataDir, const QString& folder) {
    return makePrivateDirectory(QDir(dataDir).filePath(accountsFolder)) && makePrivateDirectory(folder);
}

QString AppController::accountDataDir() const {
    if (!session || _dataDir.isEmpty())
        return _dataDir;
    return QDir(_dataDir).filePath(accountsFolder + u'/' + accountDataKey(session->email));
}

void AppController::_loadAccountData() {
    if (!session || _dataDir.isEmpty())
        return;
    const QString folder = accountDataDir();
    if (QFileInfo(folder).isDir()) {
        _settings.node.reset();
        _settings.groupSelections.clear();
        QFile file(QDir(folder).filePath(choicesFile));
        if (file.open(QIODevice::ReadOnly))
            if (const auto choices = JsonReader::parseObject(file.readAll()))
                _settings.readChoices(*choices);
    } else {
        const QDir accounts(QDir(_dataDir).filePath(accountsFolder));
        const bool first = accounts.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
        if (makeAccountFolder(_dataDir, folder) && first) {
            // The files of before belonged to whoever used the client then: the first account.
            // Its node choices are those read from the settings file.
            claimListFile<CustomRule>(_dataDir, folder, CustomRulesFile::fileName, &CustomRulesFile::loadPath,
                                      &CustomRulesFile::save);
            claimListFile<LandingNode>(_dataDir, folder, LandingNodesFile::fileName,
                                       &LandingNodesFile::loadPath, &LandingNodesFile::save);
        } else {
            _settings.node.reset();
            _settings.groupSelections.clear();
        }
        _saveAccountChoices(nullptr);
    }
    customRules.clear();
    landingNodes.clear();
    _loadCustomRules();
    _loadLandingNodes();
    groupNow.clear();
    _resetDelays();
}

void AppController::_forgetAccountData() {
    customRules.clear();
    landingNodes.clear();
    _settings.node.reset();
    _settings.groupSelections.clear();
}

bool AppController::_saveAccountChoices(QString* error) const {
    const QString folder = accountDataDir();
    if (!makeAccountFolder(_dataDir, folder)) {
        if (error)
            *error = folder + QStringLiteral(": cannot create the folder");
        return false;
    }
    nlohmann::ordered_json choices = nlohmann::ordered_json::object();
    _settings.writeChoices(choices);
    return writeFileAtomically(QDir(folder).filePath(choicesFile),
                               QByteArray::fromStdString(choices.dump(
                                   -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
                               error);
}
