#pragma once

#include <QListView>

class NodeDelayAction;
class RadioRowDelegate;

// A list of radio rows (see RadioRowDelegate). Clicking a row, or Space, Enter or Return on the
// current one, asks to choose it when it can be chosen; clicking its test button, or T on the current
// row, asks to test it. The test button takes no focus of its own: Right moves the keyboard onto it
// (ringed, its tip shown) and Left back to the row; Space, Enter or Return then press it.
class RadioListView : public QListView {
    Q_OBJECT
public:
    RadioListView(int rowHeight, QWidget* parent = nullptr);

    RadioRowDelegate* rowDelegate() const { return _delegate; }
    // The rings of rows under test turn with `action`'s frames.
    void setDelayAction(NodeDelayAction* action);
    // Whether the keyboard is on the current row's test button rather than on the row.
    bool keyboardOnTest() const { return _onTest; }

signals:
    void chooseRequested(const QModelIndex& index);
    void testRequested(const QModelIndex& index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void _moveToTest(bool onTest);

    RadioRowDelegate* _delegate;
    bool _onTest = false;
};
