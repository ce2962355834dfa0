#include "desktop/gnome_system_proxy.h"

#include <QRegularExpression>

#include "platform/errors.h"
#include "platform/process_runner.h"

using namespace std::chrono_literals;

namespace {
const QString proxySchema = QStringLiteral("org.gnome.system.proxy");
constexpr auto gsettingsTimeLimit = 5s;

// This writes a GVariant string literal. Backslashes are doubled first so that the backslash added
// before a quote is not doubled again: it's becomes 'it\'s'.
QString quoted(const QString& value) {
    QString escaped = value;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}
} // namespace

GnomeSystemProxy::GnomeSystemProxy(std::shared_ptr<ProcessRunner> runner, QString gsettings)
    : _runner(std::move(runner))
    , _gsettings(std::move(gsettings)) {}

QString GnomeSystemProxy::variantList(const QStringList& values) {
    QStringList items;
    for (const auto& v : values)
        items << quoted(v);
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

QStringList GnomeSystemProxy::ignoreHosts(const QStringList& entries) {
    // "10.*" / "172.16.*" / "192.168.1.*": the leading octets of an IPv4 network.
    static const QRegularExpression octetPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,3}(?:\\.\\d{1,3}){0,2})\\.\\*")));
    QStringList out;
    for (const QString& entry : entries) {
        QString host = entry;
        if (entry == QStringLiteral("<local>"))
            continue;
        const auto m = octetPattern.match(entry);
        if (m.hasMatch()) {
            QStringList octets = m.captured(1).split(u'.');
            const int prefix = 8 * int(octets.size());
            while (octets.size() < 4)
                octets << QStringLiteral("0");
            host = octets.join(u'.') + u'/' + QString::number(prefix);
        }
        // Entries that come out the same after conversion are kept once, in their first order.
        if (!out.contains(host))
            out << host;
    }
    return out;
}

QCoro::Task<void> GnomeSystemProxy::_set(QString schema, QString key, QString value) {
    // Arguments built before the co_await: GCC 12 cannot put QStringLiteral temporaries in a coroutine frame.
    const QStringList arguments{QStringLiteral("set"), schema, key, value};
    const auto result = co_await _runner->run(_gsettings, arguments, gsettingsTimeLimit);
    // Only a gsettings that could not be started raises; its exit status is not consulted here.
    if (!result.started)
        throw KarviException(QStringLiteral("cannot run gsettings"));
}

QCoro::Task<QString> GnomeSystemProxy::_get(QString schema, QString key) {
    const QStringList arguments{QStringLiteral("get"), schema, key};
    const auto result = co_await _runner->run(_gsettings, arguments, gsettingsTimeLimit);
    // Any failure reads as "", which then fails every comparison in disableIfPointingTo.
    if (!result.succeeded())
        co_return QString();
    // gsettings prints GVariant text, so strings come back quoted, such as 'manual', and the port
    // as a bare number.
    co_return QString::fromUtf8(result.standardOutput).trimmed();
}

QCoro::Task<void> GnomeSystemProxy::enable(int port, QStringList extraEntries, bool lanBypass) {
    // The chosen list is split at semicolons, and the caller's extra entries are added after it.
    QStringList bypass = (lanBypass ? lanList() : shortList()).split(u';');
    bypass += extraEntries;
    const QStringList protocols{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("socks")};
    for (const QString& protocol : protocols) {
        const QString schema = proxySchema + u'.' + protocol;
        co_await _set(schema, QStringLiteral("host"), quoted(QStringLiteral("127.0.0.1")));
        co_await _set(schema, QStringLiteral("port"), QString::number(port));
    }
    co_await _set(proxySchema, QStringLiteral("ignore-hosts"), variantList(ignoreHosts(bypass)));
    // Switched on last, once everything it points at is in place.
    co_await _set(proxySchema, QStringLiteral("mode"), quoted(QStringLiteral("manual")));
}

QCoro::Task<void> GnomeSystemProxy::disable() {
    co_await _set(proxySchema, QStringLiteral("mode"), quoted(QStringLiteral("none")));
}

QCoro::Task<bool> GnomeSystemProxy::disableIfPointingTo(int port) {
    try {
        const QString mode = co_await _get(proxySchema, QStringLiteral("mode"));
        const QString http = proxySchema + QStringLiteral(".http");
        const QString host = co_await _get(http, QStringLiteral("host"));
        const QString setPort = co_await _get(http, QStringLiteral("port"));
        // The host is compared in its quoted form, and either loopback spelling counts. Only the
        // http settings are read back.
        const bool local = host == QStringLiteral("'127.0.0.1'") || host == QStringLiteral("'localhost'");
        if (mode != QStringLiteral("'manual'") || !local || setPort != QString::number(port))
            co_return false;
        co_await disable();
        co_return true;
    } catch (...) {
        co_return false;
    }
}
