#include "ui/chat_web_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QStringList>

#include "build_config.h"

namespace {

struct LoadedModule {
    ChatWebViewEntry entry = nullptr;
    QString error;
};

// Next to the executable, where an installation puts it. A development build also looks where the
// build wrote it, for programs that run from elsewhere in the build tree (tests, benchmarks); a
// product build never loads code from a path fixed at build time.
QStringList moduleCandidates() {
    QStringList candidates{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("karvi_chat_web"))};
#if !KARVI_PRODUCT_BUILD && defined(KARVI_CHAT_WEB_MODULE_DIR)
    candidates << QDir(QStringLiteral(KARVI_CHAT_WEB_MODULE_DIR)).filePath(QStringLiteral("karvi_chat_web"));
#endif
    return candidates;
}

const LoadedModule& loadModule() {
    static const LoadedModule module = [] {
        LoadedModule loaded;
        QStringList errors;
        for (const QString& candidate : moduleCandidates()) {
            QLibrary library(candidate);
            // The engine keeps threads and static state of its own: it stays once loaded.
            library.setLoadHints(QLibrary::PreventUnloadHint);
            if (!library.load()) {
                errors << library.errorString();
                continue;
            }
            loaded.entry = reinterpret_cast<ChatWebViewEntry>(library.resolve(kChatWebViewEntry));
            if (loaded.entry)
                return loaded;
            errors << library.errorString();
        }
        loaded.error = QStringLiteral("the chat's web view module could not be loaded: ") +
                       errors.join(QStringLiteral("; "));
        return loaded;
    }();
    return module;
}

} // namespace

bool chatWebViewBuilt() {
#ifdef KARVI_HAS_WEBENGINE
    return true;
#else
    return false;
#endif
}

QWidget* createChatWebView(QWidget* parent, const QUrl& url, const ChatWebViewHooks& hooks, QString* error) {
    if (!chatWebViewBuilt()) {
        if (error)
            *error = QStringLiteral("this build has no web view");
        return nullptr;
    }
    const LoadedModule& module = loadModule();
    if (!module.entry) {
        if (error)
            *error = module.error;
        return nullptr;
    }
    return module.entry(parent, url, hooks, error);
}
