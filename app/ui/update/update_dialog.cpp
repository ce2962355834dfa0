/*
 * Shows an update offer and drives its installation as a small state machine held in _state.
 * refresh() rebuilds the text, the progress bar and the five buttons from the phase, and every
 * phase change is followed by a refresh. _start() moves from idle or error through downloading,
 * verifying and installing by awaiting the installer, and ends in error, or back at idle on a
 * cancel. The closing paths (reject, closeEvent) ask closable() first. done() and the destructor
 * stop any running download through its shared cancel token.
 */
#include "ui/update/update_dialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "panel/transport_error.h"
#include "platform/cancel_token.h"
#include "state/app_strings.h"
#include "ui/widgets/confirm_dialog.h"
#include "ui/widgets/format.h"
#include "ui/widgets/info_bar.h"
#include "update/update_installer.h"
#include "update/update_service.h"

namespace {

// Only http and https addresses go to the browser; a file: address or one with any other scheme
// from the update info is never opened.
bool isWebAddress(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("http"));
}

} // namespace

UpdateDialog::UpdateDialog(UpdateInfo info, bool themed, Deps deps, QWidget* parent)
    : QDialog(parent)
    , _info(std::move(info))
    , _themed(themed)
    , _deps(std::move(deps))
    , _text(new QLabel(this))
    , _progress(new QProgressBar(this))
    , _later(new QPushButton(this))
    , _now(new QPushButton(this))
    , _cancel(new QPushButton(this))
    , _browser(new QPushButton(this))
    , _retry(new QPushButton(this)) {
    // Every text lookup calls _deps.strings, so a caller that leaves it unset gets the zh strings
    // instead of an empty function.
    if (!_deps.strings)
        _deps.strings = []() -> const AppStrings& { return AppStrings::zh(); };
    setModal(true);
    // Hiding the title bar's close button is only one part; reject and closeEvent also refuse
    // through closable(), which is false for a mandatory update.
    if (_info.mandatory)
        setWindowFlag(Qt::WindowCloseButtonHint, false);
    // Release notes come from the server: never read as rich text.
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _progress->setTextVisible(false);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // The row order is fixed here, but which buttons show and which one is default is decided by
    // refresh(). With auto-default off, Enter goes to the button refresh marks as default rather
    // than to whichever button has focus.
    for (QPushButton* button : {_later, _cancel, _browser, _now, _retry}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    // Long release notes scroll; the buttons below them stay in view.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(_text);
    layout->addWidget(scroll, 1);
    layout->addWidget(_progress);
    layout->addLayout(buttons);

    connect(_later, &QPushButton::clicked, this, &UpdateDialog::_pop);
    connect(_now, &QPushButton::clicked, this, [this] { _start(); });
    connect(_retry, &QPushButton::clicked, this, [this] { _start(); });
    connect(_cancel, &QPushButton::clicked, this, &UpdateDialog::cancelDownload);
    connect(_browser, &QPushButton::clicked, this, &UpdateDialog::_openBrowser);
    // Sets labels and visibility for the initial idle phase, the offer.
    refresh();
}

UpdateDialog::~UpdateDialog() {
    // A download still running when the dialog is destroyed is told to stop.
    cancelDownload();
}

bool UpdateDialog::closable() const {
    if (_info.mandatory)
        return false;
    // Idle and error are the resting phases. While downloading, verifying or installing the dialog
    // stays open; during a download the Cancel button is the way back to the offer.
    return _state.phase == UpdatePhase::idle || _state.phase == UpdatePhase::error;
}

void UpdateDialog::cancelDownload() {
    if (_state.cancel)
        _state.cancel->cancel();
}

void UpdateDialog::reject() {
    // Esc and other rejections end here and do nothing while the dialog is not closable.
    if (closable())
        QDialog::reject();
}

void UpdateDialog::done(int result) {
    // Whatever closes the dialog ends its download.
    cancelDownload();
    QDialog::done(result);
}

void UpdateDialog::closeEvent(QCloseEvent* event) {
    if (closable())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void UpdateDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Opened by itself after start: it takes the keyboard at once, so Enter answers the offer and Esc
    // puts an optional one away.
    activateWindow();
    raise();
    // refresh() sets at most one default button, because the primary flags of Update now, the
    // browser button and Retry exclude each other. Focus goes to it if it is visible.
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button->isDefault() && button->isVisible())
            button->setFocus(Qt::ActiveWindowFocusReason);
}

void UpdateDialog::_pop() {
    done(QDialog::Rejected);
}

void UpdateDialog::_openBrowser() {
    const QUrl url(_info.url);
    // An address that is not http(s) is not opened at all; the dialog then simply closes, unless
    // the update is mandatory.
    if (isWebAddress(url)) {
        const bool opened = _deps.openUrl ? _deps.openUrl(url) : QDesktopServices::openUrl(url);
        if (!opened) {
            // The dialog stays open while the copy question is asked.
            _offerAddressCopy(url);
            return;
        }
    }
    if (!_info.mandatory)
        _pop();
}

QCoro::Task<void> UpdateDialog::_offerAddressCopy(QUrl url) {
    // Guards the awaited confirmation: if the dialog is destroyed while the question is open,
    // nothing after the await touches it.
    QPointer<UpdateDialog> self(this);
    const AppStrings& s = _deps.strings();
    const QString address = url.toString(QUrl::FullyEncoded);
    const bool copy =
        co_await askConfirmation(this, s.updateBrowserFailed, address, s.cancel, s.updateCopyAddress);
    if (!self || !copy)
        co_return;
    QGuiApplication::clipboard()->setText(address);
    showInfo(this, _deps.strings().updateAddressCopied);
}

QString UpdateDialog::text() const {
    const AppStrings& strings = _deps.strings();
    switch (_state.phase) {
    case UpdatePhase::idle: {
        // The text puts a "v" before each version: a manifest's "v1.1.0" must not read "vv1.1.0".
        QString offered = _info.version;
        if (offered.startsWith(u'v') || offered.startsWith(u'V'))
            offered.remove(0, 1);
        QStringList paragraphs{AppStrings::fill(
            strings.updateOffer, {{QStringLiteral("version"), offered},
                                  {QStringLiteral("current"), UpdateService::currentVersion}})};
        // Notes are added as plain paragraphs; the label is PlainText, so any markup in them shows
        // literally.
        if (!_info.notes.isEmpty())
            paragraphs << _info.notes;
        // Off Windows the offer adds that the installer is for Windows, which matches the browser
        // button's label in refresh().
        if (!_deps.installs)
            paragraphs << strings.updateInstallerIsForWindows;
        if (_info.mandatory)
            paragraphs << strings.updateRequired;
        return paragraphs.join(QStringLiteral("\n\n"));
    }
    case UpdatePhase::downloading: {
        // The total is unknown at 0 or less, so only the received amount shows; otherwise it reads
        // as received / total.
        QString amount = formatBytes(_state.received);
        if (_state.total > 0)
            amount += QStringLiteral(" / ") + formatBytes(_state.total);
        return strings.updateDownloading + u'\n' + amount;
    }
    case UpdatePhase::verifying:
        return strings.updateVerifying;
    case UpdatePhase::installing:
        return strings.updateInstalling;
    case UpdatePhase::error:
        return strings.updateFailed + QStringLiteral(": ") + _state.error;
    }
    return QString();
}

void UpdateDialog::refresh() {
    const AppStrings& strings = _deps.strings();
    setWindowTitle(strings.updateTitle);
    _text->setText(text());

    const UpdatePhase phase = _state.phase;
    const bool working = phase == UpdatePhase::downloading || phase == UpdatePhase::verifying ||
                         phase == UpdatePhase::installing;
    _progress->setVisible(working);
    if (phase == UpdatePhase::downloading && _state.total > 0) {
        _progress->setRange(0, 1000);
        // Permille gives finer steps than percent: 300 of 1200 bytes gives 300*1000/1200 = 250, a
        // quarter of the bar. qBound keeps a received count above the total at 1000. Verifying,
        // installing or an unknown size fall to the indeterminate bar below.
        const qint64 permille = qBound(qint64(0), _state.received * 1000 / _state.total, qint64(1000));
        _progress->setValue(static_cast<int>(permille));
    } else {
        _progress->setRange(0, 0); // indeterminate
    }

    const bool offer = phase == UpdatePhase::idle;
    const bool failed = phase == UpdatePhase::error;
    // One row per button: its label, whether it shows in this phase, and whether it is default. On
    // an offer where installs is true: Later and Update now (default). On an offer elsewhere:
    // Later and the Windows-installer browser button (default). On error: Later, In browser and
    // Retry (default). While downloading: Cancel only. While verifying or installing: no buttons.
    // Later is hidden for any mandatory update.
    const struct {
        QPushButton* button;
        const QString& label;
        bool visible;
        bool primary;
    } buttons[] = {
        {_later, strings.updateLater, (offer || failed) && !_info.mandatory, false},
        {_cancel, strings.updateCancel, phase == UpdatePhase::downloading, false},
        {_browser, offer && !_deps.installs ? strings.updateGetWindowsInstaller : strings.updateInBrowser,
         failed || (offer && !_deps.installs), offer && !_deps.installs},
        {_now, strings.updateNow, offer && _deps.installs, offer && _deps.installs},
        {_retry, strings.updateRetry, failed, failed},
    };
    for (const auto& entry : buttons) {
        entry.button->setText(entry.label);
        // The accessible name follows the visible label, so screen readers read the same text.
        entry.button->setAccessibleName(entry.label);
        entry.button->setVisible(entry.visible);
        entry.button->setDefault(entry.primary);
    }
}

QCoro::Task<void> UpdateDialog::_start() {
    // Does nothing without an installer, and ignores a second start while a run is in progress,
    // such as a click on Retry during a download.
    if (!_deps.installer || !(_state.phase == UpdatePhase::idle || _state.phase == UpdatePhase::error))
        co_return;
    // Each run gets a fresh token; cancelDownload reaches it through _state.cancel.
    const auto token = std::make_shared<CancelToken>();
    _state = UpdateDialogState{UpdatePhase::downloading, 0, 0, QString(), token};
    refresh();

    QPointer<UpdateDialog> self(this);
    // The run releases its token however it ends (unless a newer run has its own).
    struct Release {
        QPointer<UpdateDialog> self;
        std::shared_ptr<CancelToken> token;
        ~Release() {
            // A run whose token was replaced by a newer run's leaves the newer token alone, so
            // Cancel still reaches the newer download.
            if (self && self->_state.cancel == token)
                self->_state.cancel.reset();
        }
    } release{self, token};
    // The installer, strings and info are copied into the coroutine, so they stay valid if the
    // dialog goes away during an await; after each await the dialog is reached only through self.
    const std::shared_ptr<const UpdateInstaller> installer = _deps.installer;
    const auto strings = _deps.strings;
    const UpdateInfo info = _info;
    // The run stops quietly once the dialog is destroyed or hidden, and no state is updated.
    const auto shown = [self] { return self && self->isVisible(); };

    bool cancelled = false;
    QString failure;
    try {
        // A named callback: GCC 12 may destroy a temporary of a co_await expression twice.
        UpdateInstaller::Progress progress = [self](qint64 received, qint64 total) {
            if (!self)
                return;
            self->_state.received = received;
            self->_state.total = total;
            self->refresh();
        };
        // Each progress call stores the byte counts and refreshes, so the bar advances as data
        // arrives.
        const QString file = co_await installer->obtain(info, token, std::move(progress));
        if (!shown())
            co_return;
        self->_state.phase = UpdatePhase::verifying;
        self->refresh();
        const bool verified = co_await installer->verifyOrDiscard(file);
        // A failed check becomes an UpdateException, which is caught below and shown in the error
        // phase.
        if (!verified)
            throw UpdateException(strings().updateVerificationFailed);
        if (!shown())
            co_return;
        self->_state.phase = UpdatePhase::installing;
        self->refresh();
        // After the hand-over the run ends with the phase still at installing; nothing here moves
        // it on.
        co_await installer->installWindows(file);
        co_return;
    } catch (const TransportError& e) {
        // A cancel arrives as a transport error of kind cancelled. It returns the dialog to the
        // offer instead of reporting a failure.
        cancelled = e.kind() == TransportErrorKind::cancelled;
        failure = e.message();
    } catch (const KarviException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!shown())
        co_return;
    if (cancelled) {
        self->_state.phase = UpdatePhase::idle; // the offer again
    } else {
        self->_state.phase = UpdatePhase::error;
        self->_state.error = failure;
    }
    self->refresh();
}
