#pragma once

class AppController;
class QWidget;

// Tells on `page` that a change applies at the next connect, with "Reconnect now" beside it: the
// connection is made again with the new values (a failure shows on the page). Ignoring it changes
// nothing.
void offerReconnect(QWidget* page, AppController& controller);
