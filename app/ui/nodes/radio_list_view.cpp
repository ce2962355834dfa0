/*
 * Turns mouse releases and key presses into choose and test requests, reading ChoosableRole and
 * TestableRole from the model. One flag records whether the keyboard is on the current row's test
 * button: currentChanged clears it, Right and Left set it, and the delegate reads it through
 * keyboardOnTest to move its focus ring. Clicks are hit-tested with the delegate's static
 * testButtonRect, the same square the delegate paints.
 */
#include "ui/nodes/radio_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>

#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/radio_row_delegate.h"
#include "ui/widgets/info_row_delegate.h"

RadioListView::RadioListView(int rowHeight, QWidget* parent)
    : QListView(parent)
    , _delegate(new RadioRowDelegate(rowHeight, this)) {
    setItemDelegate(_delegate);
    setUpRowList(this, QAbstractItemView::NoSelection);
}

void RadioListView::setDelayAction(NodeDelayAction* action) {
    _delegate->setDelayAction(action);
    // Each frame of the action repaints the viewport, so the rings of rows under test turn.
    if (action)
        connect(action, &NodeDelayAction::frame, viewport(), qOverload<>(&QWidget::update));
}

void RadioListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    // A click on the test button asks only for the test, never for the choice, even on a row that
    // can be chosen.
    if (index.data(TestableRole).toBool() &&
        RadioRowDelegate::testButtonRect(visualRect(index)).contains(event->position().toPoint())) {
        emit testRequested(index);
        return;
    }
    if (index.data(ChoosableRole).toBool())
        emit chooseRequested(index);
}

void RadioListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    _onTest = false; // a new row starts on the row itself
    QListView::currentChanged(current, previous);
}

void RadioListView::_moveToTest(bool onTest) {
    _onTest = onTest;
    const QModelIndex current = currentIndex();
    // Repaints the current row so the focus ring moves between the row and its button.
    viewport()->update(visualRect(current));
    if (!onTest) {
        QToolTip::hideText();
        return;
    }
    const QRect button = RadioRowDelegate::testButtonRect(visualRect(current));
    QToolTip::showText(viewport()->mapToGlobal(button.bottomLeft()), _delegate->testToolTip(), viewport(),
                       button);
}

void RadioListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const QModelIndex current = currentIndex();
    const bool testable = current.isValid() && current.data(TestableRole).toBool();
    if (_onTest && !testable)
        _onTest = false; // the row cannot be tested any more (a test is running on it)
    // With a current row these keys are always consumed, even when the row can be neither tested
    // nor chosen.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
        if (_onTest)
            emit testRequested(current);
        else if (current.data(ChoosableRole).toBool())
            emit chooseRequested(current);
        event->accept();
        return;
    }
    if ((key == Qt::Key_Right && testable) || (key == Qt::Key_Left && _onTest)) {
        _moveToTest(key == Qt::Key_Right);
        event->accept();
        return;
    }
    // T tests the current row's node, as its test button does.
    if (key == Qt::Key_T &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && testable) {
        emit testRequested(current);
        event->accept();
        return;
    }
    // Other keys, arrows included, move through the list as usual; a new current row puts the
    // keyboard back on the row.
    QListView::keyPressEvent(event);
}
