#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <utility>

// co_await runOffThread(pool, work): runs `work` on a thread of `pool` and resumes the awaiting
// coroutine on its own thread with what `work` returned; whatever `work` threw is thrown there
// instead. For work too long for the event loop (building and writing a large runtime profile).
// `work` owns everything it uses (values copied or moved in, implicitly shared Qt values included):
// it touches no QObject and nothing its caller goes on changing.
namespace off_thread_detail {

// What the work gave, carried back as a value: QFuture passes on only QException's own kind.
template <typename Result> struct Outcome {
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
    std::exception_ptr failure;
};

// Not a coroutine: GCC 12 destroys temporaries of a co_await expression twice, so the work's
// wrapper is built and handed to the pool here.
template <typename Work> QFuture<Outcome<std::invoke_result_t<Work&>>> start(QThreadPool* pool, Work work) {
    using Result = std::invoke_result_t<Work&>;
    return QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        Outcome<Result> done;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                done.value = true;
            } else {
                done.value.emplace(work());
            }
        } catch (...) {
            done.failure = std::current_exception();
        }
#ifdef __GLIBC__
        // glibc gives each thread that allocates an arena of its own and keeps what the work freed
        // there for later: handed back now, it does not stay in the process's private memory while
        // the worker waits for the next job.
        malloc_trim(0);
#endif
        return done;
    });
}

template <typename Result> QCoro::Task<Result> finish(QFuture<Outcome<Result>> future) {
    Outcome<Result> outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<Result>) {
        Result result = std::move(*outcome.value);
        co_return result;
    }
}

} // namespace off_thread_detail

template <typename Work> QCoro::Task<std::invoke_result_t<Work&>> runOffThread(QThreadPool* pool, Work work) {
    return off_thread_detail::finish(off_thread_detail::start(pool, std::move(work)));
}
