#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Sets environment variables for the core simulators a test launches next (a child inherits the
// environment when it starts), and removes them again when the test is done.
class SimEnv {
public:
    SimEnv() = default;
    SimEnv(const SimEnv&) = delete;
    SimEnv& operator=(const SimEnv&) = delete;
    ~SimEnv() { clear(); }

    SimEnv& set(const char* name, const QByteArray& value) {
        qputenv(name, value);
        _names.append(name);
        return *this;
    }
    // Removes every variable set so far: cores launched from now on run normally.
    void clear() {
        for (const auto& name : _names)
            qunsetenv(name.constData());
        _names.clear();
    }

private:
    QList<QByteArray> _names;
};
