#pragma once

#include <QString>
#include <exception>
#include <functional>

class AppController;
struct AppStrings;
class InfoBar;
class QWidget;

// Tells on `page` that a change applies at the next connect, with "Reconnect now" beside it: the
// connection is made again with the new values (a failure shows on the page). Ignoring it changes
// nothing.
void offerReconnect(QWidget* page, AppController& controller);

// When `failure` is a connect refused because TUN needs rights the client lacks, `bar` (the bar that
// tells of it) offers "Connect without TUN", which runs `connectWithoutTun`. Any other failure, or no
// bar, offers nothing.
void offerConnectWithoutTun(InfoBar* bar, const AppStrings& strings, const std::exception_ptr& failure,
                            std::function<void()> connectWithoutTun);
