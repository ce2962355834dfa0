/*
 * Keeps one account's files in a folder under the data directory's "accounts", named by keyOf of
 * the e-mail. When nobody is signed in, or the data directory is empty, the folder is the data
 * directory itself. Loads read from the folder as it is, while saves make it first and drop their
 * own failures. Choices are written as JSON through an atomic write. claimEarlierFiles moves list
 * files left directly in the data directory into the folder.
 */
#include "state/account_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/json_reader.h"
#include "platform/private_files.h"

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
    // A symbolic link whose target is gone reports no file but still has an entry, so it is moved
    // too.
    if (!info.exists() && !info.isSymLink())
        return;
    if (QFile::rename(from, QDir(folder).filePath(name)))
        return;
    const auto items = loadPath(from);
    if (!items)
        return; // unreadable: left where it is, as it would have been ignored there too
    try {
        // The source is removed only when the save did not throw, so a failed copy never loses the
        // list.
        save(folder, *items);
    } catch (...) {
        return;
    }
    QFile::remove(from);
}

} // namespace

AccountFolder::AccountFolder(QString dataDir, const std::optional<QString>& email)
    : _dataDir(std::move(dataDir)) {
    // An empty data directory gets no "accounts" part, so the path stays empty rather than
    // becoming a relative folder.
    _path = !email || _dataDir.isEmpty() ? _dataDir
                                         : QDir(_dataDir).filePath(accountsFolder + u'/' + keyOf(*email));
}

QString AccountFolder::keyOf(const QString& email) {
    const QByteArray digest =
        QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

bool AccountFolder::exists() const {
    return QFileInfo(_path).isDir();
}

// The folder of all accounts is made private too: a parent made by the way would be open to others.
bool AccountFolder::make() const {
    // Only the signed-out folder equals the data directory; it has no accounts folder to make.
    if (_path == _dataDir)
        return makePrivateDirectory(_path);
    return makePrivateDirectory(QDir(_dataDir).filePath(accountsFolder)) && makePrivateDirectory(_path);
}

bool AccountFolder::isFirstAccount() const {
    const QDir accounts(QDir(_dataDir).filePath(accountsFolder));
    // Any subfolder counts as an account. A missing accounts folder lists nothing, so it also
    // counts as first.
    return accounts.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
}

void AccountFolder::claimEarlierFiles() const {
    claimListFile<CustomRule>(_dataDir, _path, CustomRulesFile::fileName, &CustomRulesFile::loadPath,
                              &CustomRulesFile::save);
    claimListFile<LandingNode>(_dataDir, _path, LandingNodesFile::fileName, &LandingNodesFile::loadPath,
                               &LandingNodesFile::save);
}

std::optional<QList<CustomRule>> AccountFolder::loadRules() const {
    return CustomRulesFile::load(_path);
}

std::optional<QList<LandingNode>> AccountFolder::loadLandingNodes() const {
    return LandingNodesFile::load(_path);
}

bool AccountFolder::loadChoices(Settings& settings) const {
    QFile file(QDir(_path).filePath(choicesFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto choices = JsonReader::parseObject(file.readAll());
    if (!choices)
        return false;
    settings.readChoices(*choices);
    return true;
}

void AccountFolder::saveRules(const QList<CustomRule>& rules) const {
    try {
        // Any failure here or in the save is swallowed, leaving the file as it was for the caller.
        makePrivateDirectory(_path);
        CustomRulesFile::save(_path, rules);
    } catch (...) {
    }
}

void AccountFolder::saveLandingNodes(const QList<LandingNode>& nodes) const {
    try {
        makePrivateDirectory(_path);
        LandingNodesFile::save(_path, nodes);
    } catch (...) {
    }
}

bool AccountFolder::saveChoices(const Settings& settings, QString* error) const {
    if (!make()) {
        if (error)
            *error = _path + QStringLiteral(": cannot create the folder");
        return false;
    }
    // Ordered JSON keeps the keys in the order writeChoices adds them.
    nlohmann::ordered_json choices = nlohmann::ordered_json::object();
    settings.writeChoices(choices);
    // Compact output; the replace handler writes U+FFFD for invalid UTF-8 in strings instead of
    // throwing.
    return writeFileAtomically(QDir(_path).filePath(choicesFile),
                               QByteArray::fromStdString(choices.dump(
                                   -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
                               error);
}
