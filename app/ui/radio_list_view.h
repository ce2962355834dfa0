#pragma once

#include <QListView>

class NodeDelayAction;
class RadioRowDelegate;

// A list of radio rows (see RadioRowDelegate). Clicking a row, or Space, Enter or Return on the
// current one, asks to choose it when it can be chosen; clicking its test button, or T on the current
// row, asks to test it.
class RadioListView : public QListView {
    Q_OBJECT
public:
    RadioListView(int rowHeight, QWidget* parent = nullptr);

    RadioRowDelegate* rowDelegate() const { return _delegate; }
    // The rings of rows under test turn with `action`'s frames.
    void setDelayAction(NodeDelayAction* action);

signals:
    void chooseRequested(const QModelIndex& index);
    void testRequested(const QModelIndex& index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    RadioRowDelegate* _delegate;
};
