#pragma once

#include <QString>
#include <exception>

// Base of every failure the user can cause or see: it carries a readable message, in the UI
// language where the text table has one.
class KarviException : public std::exception {
public:
    explicit KarviException(QString message)
        : _message(std::move(message))
        , _utf8(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// Input that the user typed and that is refused (a port, a bypass line, a range); the message is
// what the screen shows.
class FormatException : public KarviException {
public:
    using KarviException::KarviException;
};

// The readable text of any failure: the message of ours, what() of a standard one.
inline QString describeFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KarviException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
