/*
 * Tracks whether the desktop prefers a dark or light look and emits changed only when that answer
 * flips. A KARVI_THEME value of dark or light fixes the answer and turns all tracking off.
 * Otherwise the constructor routes theme-change events and application activation into refresh. On
 * Windows, refresh reads a registry value directly; elsewhere it starts an asynchronous gsettings
 * query, and its answer, or the startup palette when the query fails, is passed to set.
 */
#include "ui/theme/system_color_scheme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QSettings>

#include "platform/process_runner.h"

namespace {

// The value is trimmed and lower-cased, so " Dark " also counts; any other value, or no variable
// at all, leaves the choice to the desktop.
std::optional<Brightness> forcedBrightness() {
    const QString forced = qEnvironmentVariable("KARVI_THEME").trimmed().toLower();
    if (forced == QStringLiteral("dark"))
        return Brightness::dark;
    if (forced == QStringLiteral("light"))
        return Brightness::light;
    return std::nullopt;
}

// The platform's palette as it was before the application set its own.
Brightness paletteBrightness() {
    // Computed on the first call only, so palettes the application installs later never feed back
    // here. Lightness below 128 of 255 counts as dark: 40 gives dark, 200 gives light.
    static const Brightness initial = QGuiApplication::palette().color(QPalette::Window).lightness() < 128
                                          ? Brightness::dark
                                          : Brightness::light;
    return initial;
}

} // namespace

SystemColorScheme::SystemColorScheme(std::shared_ptr<ProcessRunner> runner, QObject* parent)
    : QObject(parent)
    , _runner(std::move(runner))
    , _brightness(forcedBrightness().value_or(paletteBrightness())) {
    // A forced value never changes, so no filter or activation hook is installed.
    if (forcedBrightness())
        return;
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refresh();
    });
    refresh();
}

std::optional<Brightness> SystemColorScheme::fromGnomeColorScheme(const QByteArray& gsettingsOutput) {
    // gsettings prints the value quoted and followed by a newline, so it is trimmed and compared
    // with its quotes; 'default' is treated as light, and any other value gives no answer.
    const QByteArray value = gsettingsOutput.trimmed();
    if (value == "'prefer-dark'")
        return Brightness::dark;
    if (value == "'prefer-light'" || value == "'default'")
        return Brightness::light;
    return std::nullopt;
}

void SystemColorScheme::refresh() {
    if (forcedBrightness())
        return;
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    // A missing value is invalid and therefore gives light; only an explicit 0 means dark.
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    set(light.isValid() && light.toInt() == 0 ? Brightness::dark : Brightness::light);
#else
    if (!_reading && _runner)
        _readDesktop();
#endif
}

QCoro::Task<void> SystemColorScheme::_readDesktop() {
    // The object can be destroyed while the query is awaited; this guard and the local copy of the
    // runner keep the resumed coroutine from using freed members.
    QPointer<SystemColorScheme> self(this);
    _reading = true;
    std::shared_ptr<ProcessRunner> runner = _runner;
    const QStringList arguments{QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                                QStringLiteral("color-scheme")};
    const ProcessResult result =
        co_await runner->run(QStringLiteral("gsettings"), arguments, std::chrono::milliseconds(3000));
    if (!self)
        co_return;
    _reading = false;
    std::optional<Brightness> desktop;
    if (result.succeeded())
        desktop = fromGnomeColorScheme(result.standardOutput);
    set(desktop.value_or(paletteBrightness()));
}

void SystemColorScheme::set(Brightness brightness) {
    if (brightness == _brightness)
        return;
    _brightness = brightness;
    emit changed();
}

bool SystemColorScheme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ThemeChange)
        refresh();
    // Passing on the base filter's result lets the event still reach its usual handlers.
    return QObject::eventFilter(watched, event);
}
