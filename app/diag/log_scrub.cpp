#include "diag/log_scrub.h"

#include <QDir>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace {

using Re = QRegularExpression;

struct Patterns {
    // Unicode blanks end a URL and a user name too: an input method types U+3000 between words.
    Re url{QStringLiteral(R"re([A-Za-z][A-Za-z0-9+.-]*://[^\s"'`]*)re"), Re::UseUnicodePropertiesOption};
    Re backtick{QStringLiteral(R"re(`[^`]*`)re")};
    // The user-name segment of a profile folder. A name with blanks ("Jane Doe") is taken whole when a
    // separator follows it; otherwise only its first word is known to be the name.
    Re userDir{
        QStringLiteral(
            R"re(([A-Za-z]:[\\/]+Users[\\/]+)(?:[^\\/\s"]+(?:\s[^\\/\s"':;,()]+){0,3}(?=[\\/])|[^\\/\s"]+))re"),
        Re::CaseInsensitiveOption | Re::UseUnicodePropertiesOption};
    // The Linux form of the user's profile folder.
    Re homeDir{QStringLiteral(R"re((/home/+)(?:[^/\s"]+(?:\s[^/\s"':;,()]+){0,3}(?=/)|[^/\s"]+))re"),
               Re::UseUnicodePropertiesOption};
    // A long run of hex digits: the controller secret and tokens of that form.
    Re hexSecret{QStringLiteral(R"re((?<![0-9A-Za-z_-])[0-9A-Fa-f]{32,}(?![0-9A-Za-z_-]))re")};
    // A long token of any alphabet (base62, base64, JWT) after a word that says what it is.
    Re namedSecret{
        QStringLiteral(
            R"re(((?:token|key|secret|bearer)(?:["']?\s*[=:]\s*["']?|\s+))[A-Za-z0-9_~+/.-]{16,}=*(?![A-Za-z0-9_~+/.=-]))re"),
        Re::CaseInsensitiveOption};
    // An e-mail address, also percent-encoded ("%40") or with a one-label or literal-address domain: its
    // local part names the account as much as its domain does.
    Re email{
        QStringLiteral(
            R"re((?<![\p{L}\p{N}._%+-])[\p{L}\p{N}._%+-]+(?:@|%40)(?:\[(?:IPv6:)?[0-9A-Fa-f:.]+\]|(?:[\p{L}\p{N}_-]+\.)*(?:[\p{L}\p{N}_-]+|xn--[A-Za-z0-9-]+)(?![\p{L}\p{N}_-])))re"),
        Re::UseUnicodePropertiesOption};
    // An adapter name that embeds a MAC address ("enx00e04c680a1b", group 1), or a MAC address.
    Re mac{
        QStringLiteral(
            R"re((?<![\p{L}\p{N}_])((?:en|wl|ww|sl)x[0-9A-Fa-f]{12})(?![\p{L}\p{N}_])|(?<![0-9A-Fa-f:.-])[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\2[0-9A-Fa-f]{2}){4}(?![0-9A-Fa-f:-]))re"),
        Re::UseUnicodePropertiesOption};
    Re host{
        QStringLiteral(
            R"re((?<![\p{L}\p{N}_.-])(?:[\p{L}\p{N}_-]+\.)+(?:\p{L}{2,}|xn--[A-Za-z0-9-]+)(?![\p{L}\p{N}_-]))re"),
        Re::UseUnicodePropertiesOption};
    Re ipv4{QStringLiteral(R"re((?<![\d.])(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?![\d]))re")};
    Re ipv6{QStringLiteral(R"re(\[?[0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,7}\]?)re")};
    Re mihomoLine{QStringLiteral(R"re(^time="([^"]*)" level=(\w+) msg="(.*)"$)re")};
    Re timeStamp{QStringLiteral(R"re(^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)(?:\.\d+)?(Z|[+-]\d\d:?\d\d)?)re")};
    Re escape{QStringLiteral(R"re(\\(["\\]))re")};

    Re kindTimeout{QStringLiteral("i/o timeout|deadline exceeded|timed out|timeout")};
    Re kindReset{QStringLiteral("connection reset|reset by peer|broken pipe|forcibly closed")};
    Re kindDns{QStringLiteral("no such host|lookup|dns")};
    Re kindTls{QStringLiteral("x509|certificate|tls|handshake")};
    Re kindUnreachable{QStringLiteral("network is unreachable|no route|unreachable")};
    Re kindAuth{QStringLiteral("auth|password|unauthorized")};

    QSet<QString> fileExtensions{QStringLiteral("dll"),  QStringLiteral("exe"),    QStringLiteral("sys"),
                                 QStringLiteral("db"),   QStringLiteral("yaml"),   QStringLiteral("yml"),
                                 QStringLiteral("json"), QStringLiteral("metadb"), QStringLiteral("mmdb"),
                                 QStringLiteral("dat"),  QStringLiteral("mrs"),    QStringLiteral("log"),
                                 QStringLiteral("txt"),  QStringLiteral("go"),     QStringLiteral("pid"),
                                 QStringLiteral("ini"),  QStringLiteral("cfg")};

    Patterns() {
        for (Re* re : {&url, &backtick, &hexSecret, &namedSecret, &userDir, &homeDir, &email, &mac, &host,
                       &ipv4, &ipv6, &mihomoLine, &timeStamp, &escape})
            re->optimize();
    }
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Built-in accounts that name nobody; replacing these words would only garble the text.
bool namesNobody(const QString& user) {
    static const QSet<QString> builtIn{QStringLiteral("root"), QStringLiteral("administrator")};
    return user.size() < 2 || builtIn.contains(user.toLower());
}

// Escaped alternatives of `words` (longest first, so a longer name wins over its prefix).
QString alternatives(QStringList words) {
    words.removeAll(QString());
    words.removeDuplicates();
    std::sort(words.begin(), words.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList escaped;
    for (const QString& word : words)
        escaped.append(Re::escape(word));
    return escaped.join(QLatin1Char('|'));
}

// User names (group "user") and adapter names (group "adapter") as whole words, case-insensitive, in
// one pass; none when there are neither. Tokens this scrubber writes ("<user>") are never taken apart.
std::optional<Re> namesPattern(const QStringList& users, const QStringList& adapters) {
    QStringList groups;
    if (const QString a = alternatives(users); !a.isEmpty())
        groups.append(QStringLiteral("(?<user>%1)").arg(a));
    if (const QString a = alternatives(adapters); !a.isEmpty())
        groups.append(QStringLiteral("(?<adapter>%1)").arg(a));
    if (groups.isEmpty())
        return std::nullopt;
    Re re(QStringLiteral(R"re((?<![\p{L}\p{N}_<])(?:%1)(?![\p{L}\p{N}_>]))re")
              .arg(groups.join(QLatin1Char('|'))),
          Re::CaseInsensitiveOption | Re::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

// The running user's identity, compiled. A home folder is matched with either separator and ends
// where the path does not go on with a longer folder name.
struct LocalPatterns {
    std::optional<Re> home;
    std::optional<Re> names;

    explicit LocalPatterns(const LogScrub::LocalIdentity& identity) {
        const QString homePath = QDir::fromNativeSeparators(identity.homePath);
        QStringList segments = homePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!segments.isEmpty()) {
            for (QString& segment : segments)
                segment = Re::escape(segment);
            // "C:/Users/x" starts with its drive; "/root" with a separator.
            const QString lead =
                homePath.startsWith(QLatin1Char('/')) ? QStringLiteral(R"re([\\/]+)re") : QString();
            home.emplace(QStringLiteral(R"re((?<![\p{L}\p{N}_.-])%1%2(?![\p{L}\p{N}_.-]))re")
                             .arg(lead, segments.join(QStringLiteral(R"re([\\/]+)re"))),
                         Re::CaseInsensitiveOption | Re::UseUnicodePropertiesOption);
            home->optimize();
        }
        QStringList users;
        for (const QString& user : identity.userNames)
            if (!namesNobody(user.trimmed()))
                users.append(user.trimmed());
        QStringList adapters;
        for (const QString& adapter : identity.adapterNames)
            if (adapter.trimmed().size() >= 2)
                adapters.append(adapter.trimmed());
        names = namesPattern(users, adapters);
    }
};

QMutex localMutex;
std::shared_ptr<const LocalPatterns> localPatterns; // guarded by localMutex; made on first use

std::shared_ptr<const LocalPatterns> local() {
    QMutexLocker lock(&localMutex);
    if (!localPatterns)
        localPatterns = std::make_shared<const LocalPatterns>(LogScrub::LocalIdentity::ofThisMachine());
    return localPatterns;
}

// Replaces every match of `re` in `text` with what `replace` makes of it.
template <typename Replace> QString replaceEach(const QString& text, const Re& re, Replace replace) {
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    if (!it.hasNext())
        return text;
    out.reserve(text.size());
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replace(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Private, shared, benchmarking, link-local, loopback and 0.x ranges stay readable.
bool readableIpv4(int a, int b) {
    return a == 0 || a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           (a == 198 && (b == 18 || b == 19)) || (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

QString scrubIpv4(const QRegularExpressionMatch& m) {
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        parts[i] = m.captured(i + 1).toInt();
        if (parts[i] > 255)
            return m.captured(0);
    }
    if (readableIpv4(parts[0], parts[1]))
        return m.captured(0);
    return QStringLiteral("<ip>");
}

QString scrubIpv6(const QRegularExpressionMatch& m) {
    const QString whole = m.captured(0);
    QString bare = whole;
    bare.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    // Clock times ("09:30:01") and similar short colon groups are not addresses.
    if (!bare.contains(QStringLiteral("::")) && bare.count(QLatin1Char(':')) <= 3)
        return whole;
    if (bare == QStringLiteral("::"))
        return whole;
    QHostAddress address;
    if (!address.setAddress(bare) || address.protocol() != QAbstractSocket::IPv6Protocol)
        return whole;
    if (address.isLoopback())
        return whole;
    if (address.isLinkLocal()) {
        // An interface part built from a MAC (modified EUI-64: "ff:fe" in its middle) names the
        // machine; any other link-local address says nothing.
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        if (bytes[11] != 0xff || bytes[12] != 0xfe)
            return whole;
        const bool bracketed = whole.startsWith(QLatin1Char('['));
        return (bracketed ? QStringLiteral("[") : QString()) + QStringLiteral("fe80::<mac>") +
               (bracketed && whole.endsWith(QLatin1Char(']')) ? QStringLiteral("]") : QString());
    }
    return QStringLiteral("<ip6>");
}

QString unescape(const QString& message) {
    return replaceEach(message, patterns().escape,
                       [](const QRegularExpressionMatch& m) { return m.captured(1); });
}

// The message part of a core line: condensed when it is a connection failure, else scrubbed.
QString scrubMessage(const QString& message) {
    if (auto condensed = LogScrub::connection(message))
        return *condensed;
    return LogScrub::text(message);
}

} // namespace

LogScrub::LocalIdentity LogScrub::LocalIdentity::ofThisMachine() {
    LocalIdentity identity;
    identity.homePath = QDir::homePath();
    // A home of "/" (a service account) says nothing and would match every path.
    if (QDir::fromNativeSeparators(identity.homePath).count(QLatin1Char('/')) == identity.homePath.size())
        identity.homePath.clear();
    for (const char* variable : {"USER", "LOGNAME", "USERNAME"})
        identity.userNames.append(qEnvironmentVariable(variable));
    identity.userNames.append(QDir(identity.homePath).dirName());
    for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces()) {
        if (adapter.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        identity.adapterNames << adapter.name() << adapter.humanReadableName();
    }
    return identity;
}

void LogScrub::setLocalIdentity(const LocalIdentity& identity) {
    auto patterns = std::make_shared<const LocalPatterns>(identity);
    QMutexLocker lock(&localMutex);
    localPatterns = std::move(patterns);
}

QString LogScrub::text(const QString& input) {
    const Patterns& p = patterns();
    const std::shared_ptr<const LocalPatterns> l = local();
    const auto with = [](const char* token) {
        return [replacement = QString::fromLatin1(token)](const QRegularExpressionMatch&) {
            return replacement;
        };
    };
    const auto keepFirst = [](const char* token) {
        return [replacement = QString::fromLatin1(token)](const QRegularExpressionMatch& m) {
            return m.captured(1) + replacement;
        };
    };
    QString s = replaceEach(input, p.url, with("<url>"));
    s = replaceEach(s, p.backtick, [](const auto&) { return QStringLiteral("<\u2026>"); });
    s = replaceEach(s, p.namedSecret, keepFirst("<secret>"));
    s = replaceEach(s, p.hexSecret, with("<secret>"));
    s = replaceEach(s, p.email, with("<email>"));
    if (l->home)
        s = replaceEach(s, *l->home, with("<home>"));
    s = replaceEach(s, p.userDir, keepFirst("<user>"));
    s = replaceEach(s, p.homeDir, keepFirst("<user>"));
    if (l->names)
        s = replaceEach(s, *l->names, [](const QRegularExpressionMatch& m) {
            return m.capturedLength(QStringLiteral("user")) > 0 ? QStringLiteral("<user>")
                                                                : QStringLiteral("<adapter>");
        });
    s = replaceEach(s, p.mac, [](const QRegularExpressionMatch& m) {
        return m.capturedLength(1) > 0 ? QStringLiteral("<adapter>") : QStringLiteral("<mac>");
    });
    s = replaceEach(s, p.host, [&p](const QRegularExpressionMatch& m) {
        const QString match = m.captured(0);
        const QString last = match.mid(match.lastIndexOf(QLatin1Char('.')) + 1).toLower();
        return p.fileExtensions.contains(last) ? match : QStringLiteral("<host>");
    });
    s = replaceEach(s, p.ipv4, scrubIpv4);
    s = replaceEach(s, p.ipv6, scrubIpv6);
    return s;
}

std::optional<QString> LogScrub::line(const QString& raw) {
    qsizetype end = raw.size();
    while (end > 0 && raw.at(end - 1).isSpace())
        --end;
    if (end == 0)
        return std::nullopt;
    const QString trimmed = raw.left(end);
    const auto m = patterns().mihomoLine.match(trimmed);
    if (!m.hasMatch())
        return text(trimmed);
    return _shortTime(m.captured(1)) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ') +
           scrubMessage(unescape(m.captured(3)));
}

QString LogScrub::message(const QString& raw) {
    const QString trimmed = raw.trimmed();
    const auto m = patterns().mihomoLine.match(trimmed);
    if (!m.hasMatch())
        return text(trimmed);
    return scrubMessage(unescape(m.captured(3)));
}

std::optional<QString> LogScrub::connection(const QString& message) {
    static const QString dialMark = QStringLiteral("] dial ");
    static const QString arrow = QStringLiteral(" --> ");
    const qsizetype i = message.indexOf(dialMark);
    if (i < 0)
        return std::nullopt;
    const qsizetype j = message.indexOf(arrow, i);
    if (j < 0)
        return std::nullopt;
    const qsizetype open = message.lastIndexOf(QLatin1Char('['), i);
    const QString prefix = open < 0 ? QString() : message.mid(open, i - open + 1);

    QString policy = message.mid(i + dialMark.size(), j - (i + dialMark.size()));
    const qsizetype match = policy.indexOf(QStringLiteral(" (match "));
    if (match >= 0) {
        policy.truncate(match);
    } else {
        // Without a rule the source address follows the policy name after its last blank.
        const qsizetype space = policy.lastIndexOf(QLatin1Char(' '));
        if (space > 0)
            policy.truncate(space);
    }

    const QString after = message.mid(j + arrow.size());
    static const QString errorMark = QStringLiteral(" error: ");
    const qsizetype e = after.indexOf(errorMark);
    const QString error = e < 0 ? QString() : after.mid(e + errorMark.size());

    QString out =
        prefix + QStringLiteral(" dial ") + text(policy) + QStringLiteral(" \u2192 ") + errorKind(error);
    qsizetype lead = 0;
    while (lead < out.size() && out.at(lead).isSpace())
        ++lead;
    return out.mid(lead);
}

QString LogScrub::errorKind(const QString& error) {
    const Patterns& p = patterns();
    const QString e = error.toLower();
    if (p.kindTimeout.match(e).hasMatch())
        return QStringLiteral("超时");
    if (e.contains(QStringLiteral("connection refused")) || e.contains(QStringLiteral("actively refused")))
        return QStringLiteral("连接被拒绝");
    if (p.kindReset.match(e).hasMatch())
        return QStringLiteral("连接被重置");
    if (p.kindDns.match(e).hasMatch())
        return QStringLiteral("域名解析失败");
    if (p.kindTls.match(e).hasMatch())
        return QStringLiteral("TLS / 证书错误");
    if (p.kindUnreachable.match(e).hasMatch())
        return QStringLiteral("网络不可达");
    if (e.contains(QStringLiteral("eof")))
        return QStringLiteral("连接被关闭（EOF）");
    if (p.kindAuth.match(e).hasMatch())
        return QStringLiteral("认证失败");
    return QStringLiteral("其它错误");
}

QString LogScrub::_shortTime(const QString& stamp) {
    const auto m = patterns().timeStamp.match(stamp);
    if (!m.hasMatch())
        return stamp;
    return m.captured(1) + QLatin1Char(' ') + m.captured(2) + m.captured(3);
}
