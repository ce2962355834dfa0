#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>

#include "diag/log_tail.h"

struct AppStrings;
class EmptyHint;
class LogLinesModel;
class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

// The tail of the core's log and of the client's own notes in it, live while shown: a source
// switch, a level drop-down and a search box filter the lines as they are set; "Copy" (and Ctrl+C
// on a selection) copies what is shown. It reads the file only while it is shown: hidden, it keeps
// no timer, no open file and no lines. It closes when the window it was opened over hides.
class LogView : public QDialog {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{500};

    LogView(QString logPath, const AppStrings& strings, QWidget* parent);
    ~LogView() override;

    // Sets every text in the language of `strings`.
    void present(const AppStrings& strings);
    // The lines shown now, as copied.
    QStringList shownLines() const;
    // How many lines the chosen source has (the count beside the shown ones).
    qsizetype sourceTotal() const;
    // Copies the shown lines, or with `selectionOnly` the selected ones among them.
    void copyLines(bool selectionOnly);

    // --- Widgets (tests look at them) -------------------------------------------------------------
    QPushButton* coreButton() const { return _coreButton; }
    QPushButton* clientButton() const { return _clientButton; }
    QComboBox* levelBox() const { return _levelBox; }
    QLineEdit* searchBox() const { return _search; }
    QListView* list() const { return _list; }
    QLabel* countLabel() const { return _count; }
    QPushButton* copyButton() const { return _copy; }
    QPushButton* closeButton() const { return _close; }
    const QTimer& pollTimer() const { return _timer; }
    // The reader, while the view is shown; none otherwise.
    const LogTail* tail() const { return _tail.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _build();
    void _start();
    void _stop();
    void _poll();
    void _applyFilter();
    void _refreshCount();
    void _refreshIcons();

    QString _path;
    const AppStrings* _strings;
    std::unique_ptr<LogTail> _tail;
    QTimer _timer;
    LogLinesModel* _model = nullptr;
    QPointer<QWidget> _watchedWindow;

    QLabel* _title = nullptr;
    QPushButton* _coreButton = nullptr;
    QPushButton* _clientButton = nullptr;
    QButtonGroup* _sourceGroup = nullptr;
    QComboBox* _levelBox = nullptr;
    QLineEdit* _search = nullptr;
    QAction* _searchIcon = nullptr;
    QLabel* _clientNote = nullptr;
    QStackedWidget* _body = nullptr;
    EmptyHint* _empty = nullptr;
    QListView* _list = nullptr;
    QLabel* _count = nullptr;
    QPushButton* _copy = nullptr;
    QPushButton* _close = nullptr;
};
