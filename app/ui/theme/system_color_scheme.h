#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "ui/theme/win_theme.h"

class ProcessRunner;

// Whether the desktop asks for light or dark applications. Windows: the AppsUseLightTheme value of
// the user's Personalize settings. Linux: GNOME's color-scheme setting (read with gsettings), else
// the lightness of the palette the platform gave the application. The environment variable
// KARVI_THEME ("light" or "dark") overrides both. Re-read when the platform reports a theme change
// and when the application comes to the foreground; nothing is polled.
class SystemColorScheme : public QObject {
    Q_OBJECT
public:
    explicit SystemColorScheme(std::shared_ptr<ProcessRunner> runner, QObject* parent = nullptr);

    Brightness brightness() const { return _brightness; }
    // Reads the desktop's setting again; changed() follows when it differs.
    void refresh();

    // GNOME's answer ("'prefer-dark'", "'default'" ...) as a brightness; none when it says nothing.
    static std::optional<Brightness> fromGnomeColorScheme(const QByteArray& gsettingsOutput);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> _readDesktop();
    void set(Brightness brightness);

    std::shared_ptr<ProcessRunner> _runner;
    Brightness _brightness;
    bool _reading = false;
};
