#pragma once

#include <QString>

// Client of the account panel's web API. Static: there is one panel client per process.
class PanelApi {
public:
    // Value of the "Content-Language" header of every panel request: "zh-CN" or "en-US".
    // Set by the controller from the UI language before the first request and on every switch.
    static QString language();
    static void setLanguage(const QString& value);
};
