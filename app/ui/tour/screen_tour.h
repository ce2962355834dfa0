#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class AppController;
class KarviApp;
class QWidget;

// Development aid behind run.sh: walks the client through its screens and saves a PNG of each
// into a folder: the loading page, the sign-in screen, then (signing in with the account given)
// every page of the shell, empty and, once connected, populated. It finally signs out again, so the next tour
// starts at the sign-in screen, and writes "<prefix>.done" into the folder.
class ScreenTour : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dir;
        QString prefix; // file names begin with it, e.g. "en-dark"
        QString locale; // "zh" or "en"; empty keeps the stored language
        QString email;  // empty: no sign-in, the tour ends at the sign-in screen
        QString password;
        QString code; // typed when the panel asks for a code
    };

    ScreenTour(QWidget* window, KarviApp* root, AppController& controller, Options options);

    // From the environment: KARVI_SCREENSHOT_DIR (no tour without it), KARVI_TOUR_PREFIX,
    // KARVI_TOUR_LOCALE, KARVI_TOUR_EMAIL, KARVI_TOUR_PASSWORD, KARVI_TOUR_CODE.
    static void startFromEnvironment(QWidget* window, KarviApp* root, AppController& controller);

private:
    QCoro::Task<void> _run();
    // Signs in through the sign-in screen's own fields, recording its code step when there is one.
    QCoro::Task<void> _signIn();
    // Connects with the home page's switch, records the page connected, and disconnects.
    QCoro::Task<void> _connect();
    // While connected: the pages with a live connection, a custom rule and a landing node.
    QCoro::Task<void> _populatedPages();
    // Fetches two hosts through the connection and records the statistics page with them.
    QCoro::Task<void> _showChangedPort();
    QCoro::Task<void> _browseAndShowStats();
    // Saves a picture of `widget` (null: the main window) as the next one of the tour.
    void save(const QString& name, QWidget* widget = nullptr);

    QPointer<QWidget> _window;
    QPointer<KarviApp> _root;
    AppController& _controller;
    Options _options;
    int _counter = 0;
};
