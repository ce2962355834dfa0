/*
 * Sorts panel failures by HTTP status and message text, so callers can tell a refused
 * authorization, an ended verification challenge and a dead ticket apart, and formats them for
 * display.
 */
#include "panel/api_exception.h"

namespace {
bool containsAny(const QString& lowered, std::initializer_list<const char16_t*> needles) {
    for (const char16_t* needle : needles)
        if (lowered.contains(QString::fromUtf16(needle)))
            return true;
    return false;
}
} // namespace

QString ApiException::toString() const {
    if (statusCode)
        return QStringLiteral("[%1] %2").arg(*statusCode).arg(message());
    return message();
}

bool ApiException::isUnauthorized() const {
    if (statusCode == 401)
        return true;
    if (statusCode == 403) {
        qsizetype i = 0;
        while (i < message().size() && message().at(i).isSpace())
            ++i;
        // An empty or all-space message leaves i at the message size, so a bare 403 counts as
        // unauthorized; a 403 whose body starts with '<' after any leading spaces does not.
        return !(i < message().size() && message().at(i) == u'<');
    }
    return false;
}

bool ApiException::endsChallenge() const {
    if (ticketConsumed || statusCode == 429)
        return true;
    return containsAny(message().toLower(),
                       {u"票据", u"ticket", u"次数过多", u"too many", u"停止使用", u"suspended"});
}

bool ApiException::ticketDead() const {
    return ticketConsumed || containsAny(message().toLower(), {u"票据", u"ticket"});
}
