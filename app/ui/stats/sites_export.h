#pragma once

#include <QDate>
#include <QString>
#include <functional>

class QWidget;

// Where the statistics page saves its site list: the file offered and the system's save dialog.
namespace SitesExport {

// "karvi-sites-<yyyy-MM-dd>.csv" in the user's documents folder.
QString suggestedPath(const QDate& today);

// Called with the path the user chose; never when the dialog was cancelled.
using Chosen = std::function<void(const QString& path)>;
// Asks for the file to save to, starting at `suggested`, over the window of `parent`. Opens the
// system's save dialog without waiting in a nested event loop (it asks before replacing a file) and
// returns at once.
void chooseFile(QWidget* parent, const QString& title, const QString& filter, const QString& suggested,
                Chosen chosen);

} // namespace SitesExport
