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

    // Connection state (home screen, diagnostics report)
    QString stateDisconnected;
    QString stateConnecting;
    QString stateConnected;
    QString stateStopping;
    // Self-update: the check's messages and the update dialog
    QString updateCheckFailed;
    QString upToDate; // followed by " (v" + the current version + ")"
    QString updateTitle;
    QString updateOffer; // {version}: the offered version, {current}: this client's
    QString updateRequired;
    QString updateDownloading;
    QString updateVerifying;
    QString updateInstalling;
    QString updateFailed; // followed by ": " + the failure
    QString updateLater;
    QString updateNow;
    QString updateCancel;
    QString updateInBrowser;
    QString updateRetry;
    QString updateVerificationFailed;
    // Tray menu and the tray's and hotkey's messages
    QString trayShowWindow;
    QString traySystemProxy;
    QString trayTunMode;
    QString trayProxyMode;
    QString trayModeRule;
    QString trayModeGlobal;
    QString trayModeDirect;
    QString trayQuit;
    QString connectFailed;
    // Sign-in screen
    QString loginEmail;
    QString loginPassword;
    QString loginShowPassword; // the hold-to-reveal button of the password box
    QString loginEmailRequired;
    QString loginPasswordRequired;
    QString loginSignIn;
    QString loginSigningIn;
    QString loginFailed;
    QString loginVerifyDevice;
    QString loginTwoStep;
    QString loginEmailCodeHint; // {email}
    QString loginYourAccountEmail;
    QString loginAuthenticatorHint;
    QString loginRecoveryHint;
    QString loginRecoveryCode;
    QString loginVerificationCode;
    QString loginVerify;
    QString loginVerifying;
    QString loginVerifyFailed;
    QString loginResend;
    QString loginResendIn; // {n}
    QString loginCheckSpam;
    QString loginCodeResent;
    QString loginUseRecovery;
    QString loginUseAuthenticator;
    QString loginBack;

    // Home screen
    QString homeTitle;
    QString homeConnectFailed;
    QString homeCloseBanner;
    QString homeDisconnected;
    QString homeConnecting;
    QString homeConnected;
    QString homeStopping;
    QString homeTapToConnect;
    QString homeTapToDisconnect;
    QString homeOutboundMode;
    QString homeModeRule;
    QString homeModeGlobal;
    QString homeModeDirect;
    QString homeLocalProxy;
    QString homeCopy;
    QString homeCopied;
    QString homeTunMode;
    QString homeTunDescription;
    QString homeUpload;
    QString homeDownload;
    QString homeActiveConnections;
    QString homeSessionTraffic;
    QString homeCurrentNode;
    QString homeAllNodes;
    QString homeAutoRecommended;
    QString homeTest;
    QString homePlan;
    QString homeRefreshSubscription;
    QString homeNoPlan;
    QString homeExpires;
    QString homeSubscriptionUpdated;
    QString homePlanInfoUpdated;
    QString homeSubscriptionUpdateFailed;
    // Shell: navigation pane labels (pages in pane order), shared controls, placeholder pages
    QString navHome;
    QString navProxies;
    QString navProxyGroups;
    QString navRoutingRules;
    QString navProxyChain;
    QString navConnections;
    QString navTrafficStats;
    QString navAccount;
    QString navSupport;
    QString close;      // the close button of info bars
    QString loading;    // accessible name of the loading page's progress ring
    QString navigation; // accessible name of the navigation pane
    QString pageComingSoon;

    // Nodes and groups pages (their titles are the pane labels)
    QString nodeFilter;      // placeholder of the node filter
    QString delayTest;       // the test buttons, their tooltips and the prefix of a failed test of all nodes
    QString autoRecommended; // the automatic choice above the nodes
    QString noNodes;
    QString noGroups;
    QString nodeList; // accessible name of the node list

    // Errors of the whole client
    QString settingsNotSaved; // title of the error bar when settings.json cannot be written

    static const AppStrings& zh();
    static const AppStrings& en();
    // The Chinese table when the locale's language is Chinese (any script or region), else English.
    static const AppStrings& of(const QString& locale);
};
