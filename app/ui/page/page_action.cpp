/*
 * Awaits a page's action and shows its failure on the page. The page is held by a weak pointer
 * taken before the wait, so a page destroyed meanwhile is left alone.
 */
#include "ui/page/page_action.h"

QCoro::Task<PageActionResult> runReported(QWidget* page, QCoro::Task<void> action, FailureReport report) {
    QPointer<QWidget> alive(page);
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return finishPageAction(alive, failure, report);
}

PageActionResult finishPageAction(const QPointer<QWidget>& page, const std::exception_ptr& failure,
                                  const FailureReport& report) {
    // A destroyed page gives {false, false}: nothing is shown and no success is claimed.
    if (!page)
        return {};
    if (failure) {
        const QString text = describeFailure(failure);
        if (report)
            report(text);
        else
            showInfo(page, text, {}, true);
    }
    return {true, !failure};
}
