#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <qcoro/qcorotask.h>

class AppController;
class QWidget;

// The per-node test of a page's node rows: which nodes have a test started here running, and the
// press that starts one. Rows are painted by a delegate, so the state lives here rather than in a
// widget per row; while a test runs, `frame` ticks so the rows' progress rings turn.
class NodeDelayAction : public QObject {
    Q_OBJECT
public:
    // Measures one node; raises what the user should see.
    using TestFunction = std::function<QCoro::Task<void>(QString name)>;

    // Tests through the controller's testNodeDelay; failures show as error information over
    // `context`.
    NodeDelayAction(AppController& controller, QWidget* context);
    NodeDelayAction(TestFunction test, QWidget* context);

    bool testing(const QString& name) const { return _testing.contains(name); }
    bool anyTesting() const { return !_testing.isEmpty(); }
    // The angle of the progress rings now, in degrees.
    int spinAngle() const { return _angle; }

    // Ignored while this node's test runs; otherwise tests it and shows a failure.
    QCoro::Task<void> press(QString name);

signals:
    void testingChanged(const QString& name);
    void frame();

private:
    TestFunction _test;
    QPointer<QWidget> _context;
    QSet<QString> _testing;
    QTimer _spin;
    int _angle = 0;
};
