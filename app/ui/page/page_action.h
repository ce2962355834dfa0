#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>

#include "platform/errors.h"
#include "ui/widgets/info_bar.h"

// What became of an action a page ran: whether the page outlived it (a page that is gone is left
// alone) and whether the action succeeded.
struct PageActionResult {
    bool pageAlive = false;
    bool succeeded = false;
};

// Shows the text of an action's failure; by default as the title of an error bar on the page.
using FailureReport = std::function<void(const QString& failure)>;

// The common end of runReported: the failure shown where the page still exists.
PageActionResult finishPageAction(const QPointer<QWidget>& page, const std::exception_ptr& failure,
                                  const FailureReport& report);

// Awaits `action`, run for `page`, and shows its failure on the page while the page still exists:
// `report` gets the failure's text. The action's own result, if any, goes to `result`.
// Make the task in a statement of its own and await it by name: GCC 12 destroys the temporaries of a
// co_await expression (the action, the report) twice.
template <typename T>
QCoro::Task<PageActionResult> runReported(QWidget* page, QCoro::Task<T> action, T& result,
                                          FailureReport report = {}) {
    QPointer<QWidget> alive(page);
    std::exception_ptr failure;
    try {
        result = co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return finishPageAction(alive, failure, report);
}

QCoro::Task<PageActionResult> runReported(QWidget* page, QCoro::Task<void> action, FailureReport report = {});
