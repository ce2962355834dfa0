/*
 * Turns mouse and key input on a list of radio rows into choose and test requests, leaving the
 * drawing to the row delegate. Each row's model data says whether it can be chosen (ChoosableRole)
 * or tested (TestableRole), and the delegate supplies the test button's rectangle for hit testing.
 * A delay action's frames repaint the viewport so the rings of rows under test keep turning.
 */
#include "ui/radio_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/node_delay_action.h"
#include "ui/radio_row_delegate.h"

RadioListView::RadioListView(int rowHeight, QWidget* parent)
    : QListView(parent)
    , _delegate(new RadioRowDelegate(rowHeight, this)) {
    setItemDelegate(_delegate);
    // Every row has the same height, so the view lays out only the rows it shows.
    setUniformItemSizes(true);
    // Rows are chosen through chooseRequested rather than through the view's selection, so
    // selection and editing are turned off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
}

void RadioListView::setDelayAction(NodeDelayAction* action) {
    _delegate->setDelayAction(action);
    // Each frame repaints the whole viewport.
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
    // A click on a testable row's test button asks only for a test: it does not also choose the
    // row.
    if (index.data(TestableRole).toBool() &&
        RadioRowDelegate::testButtonRect(visualRect(index)).contains(event->position().toPoint())) {
        emit testRequested(index);
        return;
    }
    if (index.data(ChoosableRole).toBool())
        emit chooseRequested(index);
}

void RadioListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The key is consumed even when the current row cannot be chosen, so Space, Enter and Return
    // never reach the base view.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()) {
        if (currentIndex().data(ChoosableRole).toBool())
            emit chooseRequested(currentIndex());
        event->accept();
        return;
    }
    // T tests the current row's node, as its test button does: the button itself takes no focus.
    if (key == Qt::Key_T &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        currentIndex().isValid() && currentIndex().data(TestableRole).toBool()) {
        emit testRequested(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}
