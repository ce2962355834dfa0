/*
 * Builds the default path offered for the site-list export and opens a non-blocking save dialog
 * that calls back with the chosen path.
 */
#include "ui/stats/sites_export.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace SitesExport {

QString suggestedPath(const QDate& today) {
    const QString name = QStringLiteral("karvi-sites-") + today.toString(QStringLiteral("yyyy-MM-dd")) +
                         QStringLiteral(".csv");
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without a documents location, the file is offered in the home folder.
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(name);
}

void chooseFile(QWidget* parent, const QString& title, const QString& filter, const QString& suggested,
                Chosen chosen) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, suggested, filter);
    // The dialog deletes itself once closed, since nothing holds it after chooseFile returns.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(suggested);
    // An empty path never reaches the callback.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) {
        if (!path.isEmpty())
            chosen(path);
    });
    dialog->open();
}

} // namespace SitesExport
