#pragma once

#include <QString>

// The UI text table: one record per language with one member per text. Some texts hold "{n}"-style
// placeholders that the code showing them replaces. Screens always read the table of the current
// language, so a language switch re-labels the whole interface.
//
// The table lives beside the controller rather than in ui/ because the controller's own messages
// (refused settings, connect failures) come from it and the controller must not depend on the UI.
struct AppStrings {
    QString appName;       // the product name
    QString otherLanguage; // name of the other language, for the language switch
    QString slogan;

    // Settings
    QString invalidMixedPort;
    QString appliesOnNextConnect;
    QString saved;

    // Profile: landing nodes
    QString landingPositionFirst; // where a landing node is listed: first
    QString landingPositionAfter; // ... after the node {node}

    // Sign-in flow (account panel)
    QString enterCode;
    QString enterAllSixDigits;
    QString twoFactorSetupFirst;

    // Connection and delay tests (controller messages)
    QString signInFirst;
    QString coreNotFound;
    QString tunNeedsAdmin;
    QString portUnavailable; // {port}
    QString tunNotUp;
    QString coreExitedUnexpectedly;
    QString availableAfterConnecting;
    QString invalidRulePayload;

    // Statistics: the exit of a host that went direct, or was blocked
    QString statsDirect;
    QString statsBlocked;

    static const AppStrings& zh();
    static const AppStrings& en();
    // The Chinese table when the locale's language is Chinese (any script or region), else English.
    static const AppStrings& of(const QString& locale);
};
