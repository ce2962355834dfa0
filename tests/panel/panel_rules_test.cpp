// The panel client's pure rules: messages, exception properties, base normalisation, lenient
// numbers, stored records, device naming and the mapping of Qt's network errors.
#include <gtest/gtest.h>

#include "panel/panel_api.h"
#include "panel/transport_error.h"

using nlohmann::ordered_json;

namespace {

// Parses with ordered_json so object keys keep their written order; the expected messages below
// list fields in source order, which a plain nlohmann::json object would sort. A malformed literal
// throws, so every text passed here must be valid JSON.
ordered_json parse(const char* text) {
    return ordered_json::parse(text);
}

// Runs of whitespace fold to one space and the ends are trimmed. Text over 120 UTF-16 units keeps
// its first 120 and gets U+2026 appended, so the result is 121 units long. Text of exactly 120
// units comes back unchanged.
TEST(PanelMessages, SnippetCollapsesWhiteSpaceAndCutsAt120Units) {
    EXPECT_EQ(PanelApi::_snippet(QStringLiteral("  a \n\t b  ")), QStringLiteral("a b"));
    // "<html>" is six characters, so the page is ten over the limit. The expected snippet is its
    // first 120 characters plus the ellipsis, with no whitespace to fold.
    const QString page = QStringLiteral("<html>") + QString(124, u'x'); // 130 characters
    ASSERT_EQ(page.size(), 130);
    EXPECT_EQ(PanelApi::_snippet(page), page.left(120) + QChar(0x2026));
    EXPECT_EQ(PanelApi::_snippet(QString(120, u'y')), QString(120, u'y'));
    // Counted in UTF-16 units: an emoji takes two.
    const QString emoji = QString(119, u'z') + QString::fromUtf8("\xF0\x9F\x98\x80");
    // 119 units of 'z' plus a two-unit emoji make 121 units, one over the limit. The result is
    // therefore the first 120 units plus the ellipsis, 121 in all.
    EXPECT_EQ(PanelApi::_snippet(emoji).size(), 121);
}

// The rows trace the precedence. A non-empty string "message" is used as it is. Otherwise each
// "errors" entry becomes "key: value", joined by "; ": an array gives its first element, an empty
// array prints as [], a number prints as its digits, and a null entry is skipped. When nothing
// usable is left, the whole object is printed in an unquoted form. An empty object gives "no error
// detail".
TEST(PanelMessages, ErrorMessageRules) {
    struct Case {
        const char* object;
        const char* expected;
    } cases[] = {
        {"{}", "no error detail"},
        {R"({"message": "账号或密码错误"})", "账号或密码错误"},
        {R"({"message": "", "errors": {"email": ["is invalid", "is taken"], "password": "too short"}})",
         "email: is invalid; password: too short"},
        {R"({"errors": {"a": [], "b": null, "c": 5}})", "a: []; c: 5"},
        {R"({"errors": {"b": null}, "code": 7})", "{errors: {b: null}, code: 7}"},
        {R"({"status": "fail", "data": [1, "x"]})", "{status: fail, data: [1, x]}"},
        {R"({"message": null, "hint": true})", "{message: null, hint: true}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        // SCOPED_TRACE tags each failure with its JSON text, so a failing row can be told apart
        // inside the loop.
        EXPECT_EQ(PanelApi::_errorMessage(parse(c.object)), QString::fromUtf8(c.expected));
    }
}

// Each row gives status, message and the consumed flag, then the expected isUnauthorized,
// endsChallenge, ticketDead and toString. 401 and 403 count as unauthorized, except a 403 whose
// message is an HTML page. 429, the ticket-expiry and attempt-limit wordings, and suspension all
// end the challenge. Only the ticket wordings and the consumed 500 also mark the ticket dead.
// toString puts "[status] " in front and keeps the message verbatim, leading spaces included.
TEST(PanelMessages, ApiExceptionProperties) {
    struct Case {
        int status; // 0: none
        const char* message;
        bool consumed;
        bool unauthorized, ends, dead;
        const char* text;
    } cases[] = {
        {401, "expired", false, true, false, false, "[401] expired"},
        {403, "forbidden", false, true, false, false, "[403] forbidden"},
        {403, "  <html>blocked</html>", false, false, false, false, "[403]   <html>blocked</html>"},
        {429, "slow down", false, false, true, false, "[429] slow down"},
        {400, "Ticket expired", false, false, true, true, "[400] Ticket expired"},
        {400, "票据无效", false, false, true, true, "[400] 票据无效"},
        {400, "Too Many attempts", false, false, true, false, "[400] Too Many attempts"},
        {400, "尝试次数过多", false, false, true, false, "[400] 尝试次数过多"},
        {403, "account suspended", false, true, true, false, "[403] account suspended"},
        {400, "账户已停止使用", false, false, true, false, "[400] 账户已停止使用"},
        {400, "incorrect code", false, false, false, false, "[400] incorrect code"},
        {500, "internal error", true, false, true, true, "[500] internal error"},
        {0, "network error: connection error", false, false, false, false, "network error: connection error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ApiException e(QString::fromUtf8(c.message),
                             c.status ? std::optional<int>(c.status) : std::nullopt, c.consumed);
        EXPECT_EQ(e.isUnauthorized(), c.unauthorized);
        EXPECT_EQ(e.endsChallenge(), c.ends);
        EXPECT_EQ(e.ticketDead(), c.dead);
        EXPECT_EQ(e.toString(), QString::fromUtf8(c.text));
    }
}

// The rows show what is accepted: an https URL with a host, an optional valid port and at most a
// bare "/" path. Surrounding whitespace is trimmed, the host is lowercased and a trailing slash is
// dropped. An explicit port is kept even when it is 443. Plain http, any path, user info, query,
// fragment, a missing host, a port above 65535, a missing scheme, an empty string and an absent
// value all give nullopt.
TEST(PanelBase, NormalizeApiBase) {
    struct Case {
        std::optional<QString> input;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("https://api.example.test"), QStringLiteral("https://api.example.test")},
        {QStringLiteral("  https://API.example.test/  "), QStringLiteral("https://api.example.test")},
        {QStringLiteral("https://api.example.test:8443"), QStringLiteral("https://api.example.test:8443")},
        {QStringLiteral("https://api.example.test:443/"), QStringLiteral("https://api.example.test:443")},
        {QStringLiteral("http://api.example.test"), std::nullopt},
        {QStringLiteral("https://api.example.test/v1"), std::nullopt},
        {QStringLiteral("https://user:pw@api.example.test"), std::nullopt},
        {QStringLiteral("https://api.example.test/?x=1"), std::nullopt},
        {QStringLiteral("https://api.example.test/#top"), std::nullopt},
        {QStringLiteral("https://"), std::nullopt},
        {QStringLiteral("https://api.example.test:99999"), std::nullopt},
        {QStringLiteral("api.example.test"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(PanelApi::normalizeApiBase(c.input), c.expected);
    }
}

TEST(PanelBase, AdapterForSpeaksHttp2OnlyOverTls) {
    // http2 is set only for an https URL. Both plain http and an unparsable string get false.
    EXPECT_TRUE(PanelApi::adapterFor(QStringLiteral("https://a.test")).http2);
    EXPECT_FALSE(PanelApi::adapterFor(QStringLiteral("http://a.test")).http2);
    EXPECT_FALSE(PanelApi::adapterFor(QStringLiteral("::not a url::")).http2);
}

// classifyNetworkError turns a Qt error and a certificate-refused flag into a kind and a cause. A
// failed SSL handshake becomes badCertificate only when the flag is set; otherwise it is unknown,
// and the cause is tls either way. Refused and unknown-host connections are socket-level
// connectionError. Protocol failures and redirect loops are badResponse with no cause.
TEST(PanelTransport, QtErrorsMapOntoKinds) {
    using E = QNetworkReply::NetworkError;
    using K = TransportErrorKind;
    struct Case {
        E error;
        bool certificateRefused;
        K kind;
        TransportCause cause;
    } cases[] = {
        {E::ConnectionRefusedError, false, K::connectionError, TransportCause::socket},
        {E::HostNotFoundError, false, K::connectionError, TransportCause::socket},
        {E::TimeoutError, false, K::connectionTimeout, TransportCause::socket},
        {E::OperationCanceledError, false, K::cancelled, TransportCause::none},
        {E::SslHandshakeFailedError, true, K::badCertificate, TransportCause::tls},
        {E::SslHandshakeFailedError, false, K::unknown, TransportCause::tls},
        {E::RemoteHostClosedError, false, K::unknown, TransportCause::socket},
        {E::ProtocolFailure, false, K::badResponse, TransportCause::none},
        {E::TooManyRedirectsError, false, K::badResponse, TransportCause::none},
        {E::UnknownContentError, false, K::unknown, TransportCause::none},
    };
    for (const auto& c : cases) {
        // The enum is traced as an int so that SCOPED_TRACE can print it.
        SCOPED_TRACE(static_cast<int>(c.error));
        const auto result = classifyNetworkError(c.error, c.certificateRefused);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.cause, c.cause);
    }
    // isTransportLevelError is true for failures where no HTTP answer arrived, protocol failure
    // included. It is false for HTTP statuses that Qt also reports as errors, such as 404 and 500.
    EXPECT_TRUE(isTransportLevelError(E::ConnectionRefusedError));
    EXPECT_TRUE(isTransportLevelError(E::ProtocolFailure));
    EXPECT_FALSE(isTransportLevelError(E::ContentNotFoundError)); // a 404 is an answer
    EXPECT_FALSE(isTransportLevelError(E::InternalServerError));
    EXPECT_EQ(transportErrorKindName(K::receiveTimeout), QStringLiteral("receive timeout"));
}

TEST(PanelRecords, PlanInfoReadsNumbersLeniently) {
    const PlanInfo plan =
        PlanInfo::fromData(parse(R"({"u": "1024", "d": 2.7, "expired_at": null, "plan": {"name": "Pro"}})"));
    EXPECT_EQ(plan.uploaded, 1024);
    EXPECT_EQ(plan.downloaded, 2);
    EXPECT_EQ(plan.transferEnable, 0);
    EXPECT_FALSE(plan.expiredAt.has_value());
    EXPECT_EQ(plan.planName, QStringLiteral("Pro"));

    const PlanInfo other =
        PlanInfo::fromData(parse(R"({"u": -3.9, "d": "x", "expired_at": "1700000000", "plan": "Pro"})"));
    EXPECT_EQ(other.uploaded, -3);
    EXPECT_EQ(other.downloaded, 0);
    EXPECT_EQ(other.expiredAt, 1700000000);
    EXPECT_FALSE(other.planName.has_value());
    EXPECT_EQ(PlanInfo::_toInt(parse("[1]")), 0);
    EXPECT_EQ(PlanInfo::_toInt(parse("true")), 0);
    EXPECT_EQ(PlanInfo::_toInt(parse("1e300")), std::numeric_limits<qint64>::max());
}

TEST(PanelRecords, StoredSessionNeedsAuthorizationAndUrl) {
    const Session session{QStringLiteral("a@b.test"), QStringLiteral("tok"),
                          QStringLiteral("https://s.test/x")};
    // toJson writes compact JSON with keys in the order email, auth_data, subscribe_url, which is
    // what the byte-for-byte comparison relies on.
    EXPECT_EQ(session.toJson(),
              QByteArray(R"({"email":"a@b.test","auth_data":"tok","subscribe_url":"https://s.test/x"})"));
    const auto back = Session::fromJson(session.toJson());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->authData, QStringLiteral("tok"));
    // fromJson rejects an empty subscribe_url, a missing auth_data, a non-object and malformed
    // text. A missing email is accepted and read as an empty string.
    EXPECT_FALSE(Session::fromJson(R"({"email":"a","auth_data":"tok","subscribe_url":""})").has_value());
    EXPECT_FALSE(Session::fromJson(R"({"email":"a","subscribe_url":"https://s"})").has_value());
    EXPECT_FALSE(Session::fromJson("[1]").has_value());
    EXPECT_FALSE(Session::fromJson("not json").has_value());
    const auto noEmail = Session::fromJson(R"({"auth_data":"t","subscribe_url":"u"})");
    ASSERT_TRUE(noEmail.has_value());
    EXPECT_EQ(noEmail->email, QString());
}

TEST(PanelRecords, DeviceEntryMustHoldA64DigitLowerCaseId) {
    const QString good(64, u'a');
    const auto parsed = DeviceIdentity::fromJson(
        QStringLiteral(R"({"id":"%1","trustedFor":["k1","k2"]})").arg(good).toUtf8());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->trustedFor, (QSet<QString>{QStringLiteral("k1"), QStringLiteral("k2")}));
    EXPECT_EQ(parsed->toJson(), QStringLiteral(R"({"id":"%1","trustedFor":["k1","k2"]})").arg(good).toUtf8());
    // The id must be exactly 64 characters with no uppercase and nothing trailing: 64 'A', 63 'a'
    // and a trailing newline are each rejected.
    EXPECT_FALSE(DeviceIdentity::fromJson(QStringLiteral(R"({"id":"%1"})").arg(QString(64, u'A')).toUtf8()));
    EXPECT_FALSE(DeviceIdentity::fromJson(QStringLiteral(R"({"id":"%1"})").arg(QString(63, u'a')).toUtf8()));
    EXPECT_FALSE(DeviceIdentity::fromJson(QStringLiteral(R"({"id":"%1\n"})").arg(good).toUtf8()));
    // A trustedFor that is not an array does not reject the entry; it leaves the set empty.
    const auto noList =
        DeviceIdentity::fromJson(QStringLiteral(R"({"id":"%1","trustedFor":"k"})").arg(good).toUtf8());
    ASSERT_TRUE(noList.has_value());
    EXPECT_TRUE(noList->trustedFor.isEmpty());

    // A generated identity passes the same checks fromJson applies, and two calls give different
    // ids.
    const DeviceIdentity fresh = DeviceIdentity::generate();
    EXPECT_TRUE(DeviceIdentity::fromJson(fresh.toJson()).has_value());
    EXPECT_NE(fresh.id, DeviceIdentity::generate().id);
}

TEST(PanelRecords, AccountKeyIsFnv1aOfTheNormalisedAddress) {
    // FNV-1a 32 of "" is the offset basis; of "a" it is 0xe40c292c.
    EXPECT_EQ(DeviceIdentity::accountKey(QString()), QStringLiteral("811c9dc5"));
    EXPECT_EQ(DeviceIdentity::accountKey(QStringLiteral("a")), QStringLiteral("e40c292c"));
    // Surrounding whitespace is trimmed and the address is lowercased before hashing, so
    // differently written forms of one address share a key.
    EXPECT_EQ(DeviceIdentity::accountKey(QStringLiteral("  User@Example.TEST ")),
              DeviceIdentity::accountKey(QStringLiteral("user@example.test")));
}

// The name is "Windows · " followed by the trimmed host with a trailing ".local" removed in any
// case; the host keeps its own letter case ("Studio"). localhost in any case, with or without
// ".local", and an empty host both give "Windows" alone. The result is cut to 64 characters.
TEST(PanelRecords, DeviceNameRules) {
    struct Case {
        QString host;
        QString expected;
    } cases[] = {
        {QStringLiteral("desk"), QStringLiteral("Windows \u00B7 desk")},
        {QStringLiteral(" Studio.LOCAL "), QStringLiteral("Windows \u00B7 Studio")},
        {QStringLiteral("localhost"), QStringLiteral("Windows")},
        {QStringLiteral("LocalHost.local"), QStringLiteral("Windows")},
        {QString(), QStringLiteral("Windows")},
        {QString(100, u'h'), (QStringLiteral("Windows \u00B7 ") + QString(100, u'h')).left(64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        EXPECT_EQ(PanelApi::_deviceNameFor(c.host), c.expected);
    }
    // "Windows · " is ten characters, so a 100-character host keeps only its first 54.
    EXPECT_EQ(PanelApi::_deviceNameFor(QString(100, u'h')).size(), 64);
}

TEST(PanelAnswers, PickLooksInDataFirstAndResendAfterDefaultsTo60) {
    // _pick reads from "data" when that is an object and from the top level otherwise. A null
    // value gives an empty string, and a number is turned into text.
    EXPECT_EQ(PanelApi::_pick(parse(R"({"data": {"ticket": "t1"}, "ticket": "t2"})"), "ticket"),
              QStringLiteral("t1"));
    EXPECT_EQ(PanelApi::_pick(parse(R"({"data": [1], "ticket": "t2"})"), "ticket"), QStringLiteral("t2"));
    EXPECT_EQ(PanelApi::_pick(parse(R"({"data": {"ticket": null}})"), "ticket"), QString());
    EXPECT_EQ(PanelApi::_pick(parse(R"({"data": {"n": 5}})"), "n"), QStringLiteral("5"));
    struct Case {
        const char* answer;
        int expected;
    } cases[] = {
        {R"({"resend_after": "45"})", 45},
        {R"({"data": {"resend_after": 30}})", 30},
        {R"({})", 60},
        {R"({"resend_after": "soon"})", 60},
        {R"({"resend_after": -5})", 60},
        {R"({"resend_after": 0})", 0},
    };
    // _pickInt finds resend_after the same way and accepts numeric strings. A missing, non-numeric
    // or negative value gives 60, while zero is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(PanelApi::_pickInt(parse(c.answer)), c.expected);
    }
}

// Stored records nested deeper than the reading limit are refused rather than parsed. 100000
// unclosed brackets and 200 balanced levels are both rejected, while two levels inside the email
// value are accepted. The same limit applies to a device entry nested 5000 deep inside trustedFor.
TEST(PanelRecords, StoredRecordsNestedPastTheLimitAreUnreadable) {
    const QByteArray session = R"({"auth_data":"t","subscribe_url":"u","email":)";
    EXPECT_FALSE(Session::fromJson(session + QByteArray(100000, '[')).has_value());
    EXPECT_FALSE(Session::fromJson(session + QByteArray(200, '[') + QByteArray(200, ']') + "}").has_value());
    EXPECT_TRUE(Session::fromJson(session + R"([[1]]})").has_value());
    EXPECT_FALSE(DeviceIdentity::fromJson(QByteArray(R"({"id":")") + QByteArray(64, 'a') +
                                          R"(","trustedFor":[)" + QByteArray(5000, '[') +
                                          QByteArray(5000, ']') + "]}")
                     .has_value());
}

} // namespace
