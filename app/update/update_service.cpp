/*
 * Checks a JSON manifest for a newer Windows build. fetch downloads the manifest from the
 * configured URL within size and time limits, rejects non-2xx answers, and passes the body to
 * fromManifest. fromManifest validates the "windows" entry and compares its versions with
 * compareVersion. check wraps fetch so that any failure becomes "no update". Versions compare as
 * digit strings, so numbers of any length compare exactly, with no overflow.
 */
#include "update/update_service.h"

#include <QUrl>

#include "build_config.h"
#include "panel/panel_api.h"
#include "panel/panel_http_client.h"
#include "platform/json_reader.h"

using nlohmann::ordered_json;

const QString UpdateService::currentVersion = QStringLiteral(KARVI_VERSION);

namespace {

// The numbers of a version: one leading "v" dropped, split at ".", each part's first run of
// decimal digits ("" when it has none, which counts as 0). Kept as digit strings without leading
// zeros, so any length compares exactly.
QStringList versionNumbers(QString version) {
    if (version.startsWith(u'v') || version.startsWith(u'V'))
        version.remove(0, 1);
    QStringList numbers;
    for (const QString& part : version.split(u'.')) {
        qsizetype start = 0;
        // Skips any non-digits before the first digit: "rc2" gives "2" and "beta" gives "".
        while (start < part.size() && !(part[start] >= u'0' && part[start] <= u'9'))
            ++start;
        qsizetype end = start;
        while (end < part.size() && part[end] >= u'0' && part[end] <= u'9')
            ++end;
        // Leading zeros are dropped: "007" gives "7", and "0" and "00" give "", which equals a
        // missing part.
        while (start < end && part[start] == u'0')
            ++start;
        numbers << part.mid(start, end - start);
    }
    return numbers;
}

int compareNumbers(const QString& a, const QString& b) {
    // Without leading zeros, a longer digit string is the larger number ("10" > "9"); equal
    // lengths compare character by character, which matches numeric order for digits.
    if (a.size() != b.size())
        return a.size() > b.size() ? 1 : -1;
    const int order = a.compare(b);
    return order > 0 ? 1 : order < 0 ? -1 : 0;
}

QString memberText(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    // A missing key gives ""; any present value goes through JsonReader::textOf.
    return it == object.end() ? QString() : JsonReader::textOf(*it);
}

} // namespace

UpdateService::Options UpdateService::Options::fromBuild() {
    QString origin = QStringLiteral(KARVI_UPDATE_ORIGIN);
#if !KARVI_PRODUCT_BUILD
    // Development builds can be pointed at a simulator on any port (run.sh does).
    const QString fromEnvironment = qEnvironmentVariable("KARVI_UPDATE_ORIGIN").trimmed();
    if (!fromEnvironment.isEmpty())
        origin = fromEnvironment;
#endif
    while (origin.endsWith(u'/'))
        origin.chop(1);
    Options options;
    options.manifestUrl = origin + QStringLiteral("/version.json");
    return options;
}

UpdateService::UpdateService(Options options)
    : _options(std::move(options)) {}

int UpdateService::compareVersion(const QString& version, const QString& current) {
    const QStringList offered = versionNumbers(version);
    const QStringList mine = versionNumbers(current);
    // Missing parts read as "", that is zero, so "1.0" equals "1.0.0" and "v1.2" equals "1.2".
    for (qsizetype i = 0; i < qMax(offered.size(), mine.size()); ++i) {
        const int order = compareNumbers(offered.value(i), mine.value(i));
        if (order != 0)
            return order;
    }
    return 0;
}

std::optional<UpdateInfo> UpdateService::fromManifest(const QByteArray& body, const QString& current) {
    const auto document = JsonReader::parse<ordered_json>(body);
    // Bad JSON or a non-object root is an error, whereas a missing or non-object "windows" entry
    // means no update.
    if (!document)
        throw UpdateException(QStringLiteral("manifest is not valid JSON"));
    if (!document->is_object())
        throw UpdateException(QStringLiteral("manifest is not a JSON object"));
    const auto windows = document->find("windows");
    if (windows == document->end() || !windows->is_object())
        return std::nullopt;

    const QString version = memberText(*windows, "version").trimmed();
    // Equal or older versions are no update, and this is checked before the URL, so a bad URL on
    // an entry that is not newer raises nothing.
    if (version.isEmpty() || compareVersion(version, current) <= 0)
        return std::nullopt;
    // StrictMode rejects malformed input; only http or https with a host passes.
    const QUrl url(memberText(*windows, "url").trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) ||
        url.host().isEmpty())
        throw UpdateException(QStringLiteral("manifest download url invalid"));
    const QString min = memberText(*windows, "min").trimmed();

    UpdateInfo info;
    info.version = version;
    // Stored fully encoded, so fileName can split the path before decoding it.
    info.url = url.toString(QUrl::FullyEncoded);
    info.notes = memberText(*windows, "notes");
    // Example: min "1.0.20" with current "1.0.19" makes the update mandatory; an absent min never
    // does.
    info.mandatory = !min.isEmpty() && compareVersion(min, current) > 0;
    return info;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::fetch() const {
    PanelHttpClient::Options client;
    client.connectTimeout = _options.connectTimeout;
    client.receiveTimeout = _options.receiveTimeout;
    client.defaultHeaders = {{QByteArrayLiteral("User-Agent"), PanelApi::userAgent.toUtf8()}};
    client.transport = PanelApi::adapterFor(_options.manifestUrl);
    client.extraCaCertificates = _options.extraCaCertificates;
    // The manifest carries no secret: the server may hand it out from another origin (never from
    // https to plain http).
    const RequestLimits limits{manifestLimit, _options.totalTimeout, true};
    PanelHttpClient http(std::move(client));
    const HttpAnswer answer =
        co_await http.send(QByteArrayLiteral("GET"), _options.manifestUrl, {}, std::nullopt, limits);
    // The status is checked before parsing, so an error page is never read as a manifest.
    if (answer.status < 200 || answer.status > 299)
        throw UpdateException(QStringLiteral("manifest HTTP %1").arg(answer.status));
    co_return fromManifest(answer.body);
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::check() const {
    // Transport errors, bad HTTP status and manifest errors all become "no update" here; fetch
    // keeps the reason.
    try {
        std::optional<UpdateInfo> info = co_await fetch();
        co_return info;
    } catch (...) {
        co_return std::nullopt;
    }
}
