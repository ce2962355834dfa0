#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "state/app_strings.h"
#include "update/update_info.h"

class CancelToken;
class QLabel;
class QProgressBar;
class QPushButton;
class UpdateInstaller;

// What the update dialog is doing.
enum class UpdatePhase { idle, downloading, verifying, installing, error };

struct UpdateDialogState {
    UpdatePhase phase = UpdatePhase::idle;
    qint64 received = 0;
    qint64 total = 0; // 0 or less: unknown
    QString error;
    std::shared_ptr<CancelToken> cancel; // the running download's
};

// The offer of an update and its installation: download with progress and cancel, the package's
// checks, then the hand-over to the installer (which ends the process). Where this platform does
// not install packages, the offer leads to the download page in the browser instead. A mandatory
// update's dialog cannot be closed by the user; an optional one can, except while it works.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    struct Deps {
        std::shared_ptr<const UpdateInstaller> installer;
        std::function<const AppStrings&()> strings;
        // Whether "Update now" installs here (the Windows installer); otherwise the browser is offered.
        bool installs = true;
        // Hands a web address to the system's browser; by default QDesktopServices.
        std::function<bool(const QUrl&)> openUrl;
    };

    UpdateDialog(UpdateInfo info, bool themed, Deps deps, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    const UpdateInfo& info() const { return _info; }
    bool themed() const { return _themed; }
    const UpdateDialogState& state() const { return _state; }
    // The user may close the dialog now.
    bool closable() const;

    // Downloads, checks and installs; failures and a cancel are shown in the dialog.
    QCoro::Task<void> _start();
    // Closes the dialog.
    void _pop();
    // Opens the download address in the browser (web addresses only), then closes unless mandatory.
    // When no browser can be launched it says so and offers to copy the address instead.
    void _openBrowser();
    QCoro::Task<void> _offerAddressCopy(QUrl url);

    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QString text() const;
    void cancelDownload();

    UpdateInfo _info;
    bool _themed;
    Deps _deps;
    UpdateDialogState _state;
    QLabel* _text;
    QProgressBar* _progress;
    QPushButton* _later;
    QPushButton* _now;
    QPushButton* _cancel;
    QPushButton* _browser;
    QPushButton* _retry;
};
