/*
 * Serves the core's REST controller. handleRequest splits the path and checks the bearer secret.
 * route then picks a handler by the first segment and the method, acts on the shared SimState, and
 * answers through the helpers above so that bodies look like the core's. Delay tests answer later,
 * from single-shot timers that hold their responder in a Deferred. The constructor hooks broadcast
 * into SimLog so that each log line reaches every /logs stream, and the destructor unhooks it.
 */
#include "sim_controller.h"

#include <QDir>
#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <memory>

#include "sim_log.h"
#include "sim_state.h"

using nlohmann::json;
using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponder::StatusCode;

namespace {

// Replies are one JSON value and a newline, as the core's JSON encoder writes them.
void sendJson(QHttpServerResponder& responder, int status, const std::string& body) {
    responder.write(QByteArray::fromStdString(body) + '\n', QByteArrayLiteral("application/json"),
                    static_cast<Status>(status));
}

template <typename Json> void sendJson(QHttpServerResponder& responder, int status, const Json& body) {
    sendJson(responder, status, body.dump());
}

void sendMessage(QHttpServerResponder& responder, int status, const std::string& message) {
    // Error replies are a single-key object, for example {"message":"Body invalid"}.
    sendJson(responder, status, json{{"message", message}}.dump());
}

// No body and no content type, as the core sends a 204.
void sendEmpty(QHttpServerResponder& responder, int status) {
    responder.writeStatusLine(static_cast<Status>(status));
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0"));
    responder.writeBody(QByteArray());
}

// A reply that is written later, if the client is still there then.
struct Deferred {
    // The pointer is shared so that the copies held by timer lambdas keep a single responder alive
    // until the timer fires.
    std::shared_ptr<QHttpServerResponder> responder;
    // The QPointer turns null once the socket object is destroyed, and alive() checks that before
    // it reads the connection state.
    QPointer<QTcpSocket> socket;
    bool alive() const { return !socket.isNull() && socket->state() == QAbstractSocket::ConnectedState; }
};

// When the variable is set, its value replaces the test's timeout as the wait before a 504, even
// when that value is 0. When it is unset, timeout=5000 waits 5000 ms.
int delayTimeoutWait(int requested) {
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("KARVI_SIM_TIMEOUT_WAIT_MS", &ok);
    return ok ? configured : requested;
}

} // namespace

SimController::SimController(SimState* state, std::function<std::string(const QString&)> reload,
                             QObject* parent)
    : QAbstractHttpServer(parent)
    , _state(state)
    , _reload(std::move(reload)) {
    // From here on, every SimLog message is passed to broadcast. The destructor clears the
    // subscriber so that no message reaches a destroyed controller.
    SimLog::setSubscriber([this](SimLog::Level level, const QString& message) { broadcast(level, message); });
}

SimController::~SimController() {
    SimLog::setSubscriber(nullptr);
}

void SimController::openLogStream(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QUrlQuery query(request.url());
    const QString levelText = query.hasQueryItem(QStringLiteral("level"))
                                  ? query.queryItemValue(QStringLiteral("level"))
                                  : QStringLiteral("info");
    SimLog::Level level = SimLog::Level::info;
    // An unknown level gets an ordinary 400 reply, and no stream is opened.
    if (!SimLog::parseLevel(levelText, &level)) {
        auto responder = makeResponder(request, socket);
        return sendMessage(responder, 400, "Body invalid");
    }
    // A reply that never ends: chunked, one JSON object a line, until the client goes.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    socket->flush();
    // The socket is kept together with its threshold, and broadcast writes chunks to it. The
    // stream is never closed with a final zero-size chunk.
    _logSubscribers.push_back({socket, level});
}

void SimController::broadcast(SimLog::Level level, const QString& message) {
    if (level == SimLog::Level::fatal)
        return;
    // Closed or destroyed sockets are dropped here, when the next message arrives, not at the
    // moment they disconnect.
    std::erase_if(_logSubscribers, [](const LogSubscriber& s) {
        return !s.socket || s.socket->state() != QAbstractSocket::ConnectedState;
    });
    if (_logSubscribers.empty())
        return;
    nlohmann::ordered_json event;
    event["type"] = SimLog::levelName(level);
    event["payload"] = message.toStdString();
    // Go's JSON encoder escapes the HTML characters.
    QByteArray line = QByteArray::fromStdString(event.dump());
    line.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026");
    line += '\n';
    // The chunk size is written in hex, so a 40-byte line goes out as "28\r\n", then the line,
    // then "\r\n".
    const QByteArray chunk = QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n";
    // A silent subscriber gets nothing. Other subscribers get the messages whose level is at or
    // above their own in the enum's order.
    for (const LogSubscriber& subscriber : _logSubscribers)
        if (subscriber.level != SimLog::Level::silent && level >= subscriber.level)
            subscriber.socket->write(chunk);
}

void SimController::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    auto responder = makeResponder(request, socket);
    responder.write(QByteArrayLiteral("404 page not found\n"), QByteArrayLiteral("text/plain; charset=utf-8"),
                    Status::NotFound);
}

bool SimController::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Split the still-encoded path, so an encoded "/" inside a name stays inside the name.
    const QString rawPath = request.url().path(QUrl::FullyEncoded);
    QStringList segments;
    // "/proxies/a%2Fb/delay" gives ["proxies", "a/b", "delay"]. Empty parts from doubled or
    // trailing slashes are skipped.
    for (const QString& part : rawPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(QUrl::fromPercentEncoding(part.toUtf8()));

    const std::string& secret = _state->config().secret;
    if (!secret.empty()) {
        const QByteArray header = request.value(QByteArrayLiteral("Authorization"));
        const qsizetype space = header.indexOf(' ');
        // The header must be exactly "Bearer", one space, then the secret. With secret s3, "Bearer
        // s3" passes, while "bearer s3" and "Bearer  s3" do not.
        const bool ok = space > 0 && header.left(space) == "Bearer" &&
                        header.mid(space + 1) == QByteArray::fromStdString(secret);
        if (!ok) {
            auto responder = makeResponder(request, socket);
            sendMessage(responder, 401, "Unauthorized");
            return true;
        }
    }
    route(request, socket, segments);
    // Returning true tells the server base class that the request has been answered, refused ones
    // included.
    return true;
}

void SimController::route(const QHttpServerRequest& request, QTcpSocket* socket,
                          const QStringList& segments) {
    const Method method = request.method();
    const QString first = segments.value(0);
    const std::string name = segments.value(1).toStdString();
    auto notFound = [&] {
        auto responder = makeResponder(request, socket);
        responder.write(QByteArrayLiteral("404 page not found\n"),
                        QByteArrayLiteral("text/plain; charset=utf-8"), Status::NotFound);
    };
    auto respond = [&](int status, const auto& body) {
        auto responder = makeResponder(request, socket);
        sendJson(responder, status, body);
    };
    auto message = [&](int status, const std::string& text) {
        auto responder = makeResponder(request, socket);
        sendMessage(responder, status, text);
    };
    auto empty = [&](int status) {
        auto responder = makeResponder(request, socket);
        sendEmpty(responder, status);
    };
    // A body that is not valid JSON becomes a discarded value, which is not an object. bodyObject
    // is therefore false for it, just as for an empty body.
    const json body = json::parse(request.body().toStdString(), nullptr, false);
    const bool bodyObject = !request.body().isEmpty() && body.is_object();

    if (segments.isEmpty()) {
        method == Method::Get ? respond(200, json{{"hello", "mihomo"}}) : empty(405);
        return;
    }
    if (first == QStringLiteral("version") && segments.size() == 1) {
        method == Method::Get ? respond(200, json{{"meta", true}, {"version", "v1.19.2"}}) : empty(405);
        return;
    }
    if (first == QStringLiteral("configs") && segments.size() == 1) {
        if (method == Method::Get) {
            respond(200, _state->configsJson());
        } else if (method == Method::Patch) {
            // Both fields are checked before anything changes: a bad mode returns before log-level
            // is read, and the level is set only after it parses. So either every requested change
            // applies or none does.
            if (!bodyObject)
                return message(400, "Body invalid");
            SimConfig& config = _state->mutableConfig();
            std::string mode = config.mode;
            if (auto it = body.find("mode"); it != body.end()) {
                if (!it->is_string())
                    return message(400, "Body invalid");
                mode = QString::fromStdString(it->get<std::string>()).toLower().toStdString();
                if (mode != "rule" && mode != "global" && mode != "direct")
                    return message(400, "Body invalid");
            }
            SimLog::Level level;
            std::string levelText = config.logLevel;
            if (auto it = body.find("log-level"); it != body.end()) {
                if (!it->is_string() ||
                    !SimLog::parseLevel(QString::fromStdString(it->get<std::string>()), &level))
                    return message(400, "Body invalid");
                levelText = it->get<std::string>();
                SimLog::setLevel(level);
            }
            config.mode = mode;
            config.logLevel = levelText;
            empty(204);
        } else if (method == Method::Put) {
            if (!bodyObject)
                return message(400, "Body invalid");
            const QString path = QString::fromStdString(body.value("path", std::string()));
            // An empty path reloads the file the core started with, because main's reload callback
            // falls back to state.configPath.
            if (!path.isEmpty() && QDir::isRelativePath(path))
                return message(400, "path is not a absolute path");
            const std::string error = _reload(path);
            // A non-empty string from the reload callback is the failure message.
            error.empty() ? empty(204) : message(400, error);
        } else {
            empty(405);
        }
        return;
    }
    if (first == QStringLiteral("proxies")) {
        if (segments.size() == 1)
            return method == Method::Get ? respond(200, _state->proxiesJson()) : empty(405);
        // An unknown name gets the JSON 404 for paths of up to three segments and the plain-text
        // 404 for longer ones.
        if (!_state->exists(name))
            return segments.size() <= 3 ? message(404, "Resource not found") : notFound();
        if (segments.size() == 2) {
            if (method == Method::Get)
                return respond(200, _state->proxyJson(name));
            if (method == Method::Put) {
                if (!bodyObject || !body.contains("name") || !body["name"].is_string())
                    return message(400, "Body invalid");
                int status = 0;
                // select fills in the HTTP status that goes with any error it returns.
                const std::string error = _state->select(name, body["name"].get<std::string>(), &status);
                return error.empty() ? empty(204) : message(status, error);
            }
            if (method == Method::Delete) {
                const SimGroup* g = _state->group(name);
                // Only url-test and fallback groups accept DELETE. The group's current member is
                // passed back to select, and the reply is 204 whatever status select reports.
                if (!g || (g->type != "url-test" && g->type != "fallback"))
                    return message(400, "Body invalid");
                int status = 0;
                _state->select(name, _state->current(*g), &status);
                return empty(204);
            }
            return empty(405);
        }
        if (segments.size() == 3 && segments.at(2) == QStringLiteral("delay"))
            return method == Method::Get ? delayTest(request, socket, name) : empty(405);
        return notFound();
    }
    if (first == QStringLiteral("group")) {
        if (segments.size() == 1) {
            if (method != Method::Get)
                return empty(405);
            json groups = json::array();
            // nlohmann::json keeps object keys sorted, so the groups come back in name order.
            for (const auto& [key, value] : _state->proxiesJson()["proxies"].items())
                if (_state->group(key))
                    groups.push_back(value);
            return respond(200, json{{"proxies", groups}});
        }
        if (!_state->group(name))
            return message(404, "Resource not found");
        if (segments.size() == 2)
            return method == Method::Get ? respond(200, _state->proxyJson(name)) : empty(405);
        if (segments.size() == 3 && segments.at(2) == QStringLiteral("delay"))
            return method == Method::Get ? groupDelayTest(request, socket, name) : empty(405);
        return notFound();
    }
    if (first == QStringLiteral("connections")) {
        if (segments.size() == 1) {
            if (method == Method::Get) {
                // This count of listing requests is what /sim/requests reports.
                ++_state->connectionsListed;
                return respond(200, _state->connectionsJson());
            }
            if (method == Method::Delete) {
                _state->closeAll();
                return empty(204);
            }
            return empty(405);
        }
        if (segments.size() == 2) {
            if (method != Method::Delete)
                return empty(405);
            // The reply is 204 whatever closeConnection finds for the given id.
            _state->closeConnection(name);
            return empty(204);
        }
        return notFound();
    }
    if (first == QStringLiteral("logs") && segments.size() == 1)
        return method == Method::Get ? openLogStream(request, socket) : empty(405);
    if (first == QStringLiteral("rules") && segments.size() == 1)
        return method == Method::Get ? respond(200, _state->rulesJson()) : empty(405);
    // The /sim paths answer to any method.
    if (first == QStringLiteral("sim") && segments.value(1) == QStringLiteral("delays") &&
        segments.size() == 2) {
        return respond(200, json{{"inFlight", _state->delaysInFlight},
                                 {"maxInFlight", _state->delaysMaxInFlight},
                                 {"total", _state->delaysTotal}});
    }
    if (first == QStringLiteral("sim") && segments.value(1) == QStringLiteral("requests") &&
        segments.size() == 2) {
        return respond(200, json{{"connections", _state->connectionsListed}});
    }
    notFound();
}

void SimController::delayTest(const QHttpServerRequest& request, QTcpSocket* socket,
                              const std::string& name) {
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    const QUrlQuery query(request.url());
    bool ok = false;
    const int timeout = query.queryItemValue(QStringLiteral("timeout")).toInt(&ok);
    // The timeout must be an integer from 0 to 32767. A missing value or "abc" gets a 400.
    if (!ok || timeout < 0 || timeout > 32767)
        return sendMessage(*responder, 400, "Body invalid");
    const SimDelay d = _state->delayOf(name);
    // A proxy marked "error", or a request with no url, fails at once with a 503 and records a
    // delay of 0.
    if (d.kind == SimDelay::Kind::error || query.queryItemValue(QStringLiteral("url")).isEmpty()) {
        _state->recordDelay(name, 0);
        return sendMessage(*responder, 503, "An error occurred in the delay test");
    }
    // With timeout 5000, a proxy delay of 6000 times out: the reply waits delayTimeoutWait(5000)
    // and answers 504. A delay of 120 waits 120 ms and answers {"delay":120}.
    const bool timesOut = d.kind == SimDelay::Kind::timeout || d.ms >= timeout;
    const int wait = timesOut ? delayTimeoutWait(timeout) : d.ms;

    // The counters rise when a test starts, and inFlight falls when its timer fires, so
    // maxInFlight is the largest number of tests that were waiting at once.
    ++_state->delaysTotal;
    ++_state->delaysInFlight;
    _state->delaysMaxInFlight = std::max(_state->delaysMaxInFlight, _state->delaysInFlight);
    Deferred deferred{responder, socket};
    // The state may be destroyed before the timer fires, so the lambda checks it before touching
    // the counters.
    QPointer<SimState> state(_state);
    QTimer::singleShot(wait, this, [deferred, state, name, timesOut, d] {
        if (state) {
            --state->delaysInFlight;
            // The delay is recorded only when the timer fires, not when the request arrives.
            state->recordDelay(name, timesOut ? 0 : d.ms);
        }
        if (!deferred.alive()) {
            // The client left; the responder must not touch its socket any more.
            new std::shared_ptr<QHttpServerResponder>(deferred.responder);
            return;
        }
        if (timesOut)
            sendMessage(*deferred.responder, 504, "Timeout");
        else
            sendJson(*deferred.responder, 200, json{{"delay", d.ms}}.dump());
    });
}

void SimController::groupDelayTest(const QHttpServerRequest& request, QTcpSocket* socket,
                                   const std::string& name) {
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    const QUrlQuery query(request.url());
    bool ok = false;
    const int timeout = query.queryItemValue(QStringLiteral("timeout")).toInt(&ok);
    if (!ok || timeout < 0)
        return sendMessage(*responder, 400, "Body invalid");
    const SimGroup* g = _state->group(name);
    json result = json::object();
    int longest = 0;
    bool anyTimeout = false;
    // g is not checked for null here: route calls this only after _state->group(name) has found
    // the group. Each member's delay is recorded at once, and only the reply waits.
    for (const auto& member : g->members) {
        const SimDelay d = _state->delayOf(member);
        // With members A at 100 ms and B at 300 ms and a timeout of 200, the result is {"A":100}.
        // B records 0 and sets anyTimeout, so the reply waits the timeout wait rather than 100 ms.
        if (d.kind == SimDelay::Kind::value && d.ms < timeout) {
            result[member] = d.ms;
            longest = std::max(longest, d.ms);
            _state->recordDelay(member, d.ms);
        } else {
            anyTimeout = anyTimeout || d.kind == SimDelay::Kind::timeout || d.ms >= timeout;
            _state->recordDelay(member, 0);
        }
    }
    const int wait = anyTimeout ? delayTimeoutWait(timeout) : longest;
    Deferred deferred{responder, socket};
    QTimer::singleShot(wait, this, [deferred, result] {
        if (!deferred.alive()) {
            // As in delayTest, the responder is kept alive and never used again once the client
            // has left.
            new std::shared_ptr<QHttpServerResponder>(deferred.responder);
            return;
        }
        // When no member answered within the timeout, the whole group test answers 504.
        if (result.empty())
            sendMessage(*deferred.responder, 504, "get delay: all proxies timeout");
        else
            sendJson(*deferred.responder, 200, result.dump());
    });
}
