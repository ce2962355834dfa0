#pragma once

#include <QString>
#include <initializer_list>
#include <utility>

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
    QString reconnectNow; // the action offered with appliesOnNextConnect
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
    QString connectWithoutTun; // the action offered when TUN could not be had
    QString coreExitedUnexpectedly;
    QString availableAfterConnecting;
    QString invalidRulePayload;
    QString coreNotFoundAt;       // {path}: the core named by KARVI_CORE_PATH that is missing
    QString coreExitCode;         // how the core ended: {code}
    QString coreExitSignal;       // ... ended by signal {signal} called {name}
    QString invalidDomainPayload; // the payload of a DOMAIN, DOMAIN-SUFFIX or DOMAIN-KEYWORD rule
    QString invalidPlainPayload;  // ... of the other types that are not ranges
    QString duplicateCustomRule;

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
    QString updateOffer; // {version}: the offered version, {current}: this client's (both after a "v")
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
    QString updateBrowserFailed; // body: the address
    QString updateCopyAddress;
    QString updateAddressCopied;
    // Where this client cannot run the published installer (only Windows has one): what the offer
    // says instead, and its button.
    QString updateInstallerIsForWindows;
    QString updateGetWindowsInstaller;
    // Tray menu and the tray's and hotkey's messages
    QString trayShowWindow;
    QString traySystemProxy;
    QString trayTunMode;
    QString trayProxyMode;
    QString trayNodes;     // the submenu of the main group's nodes
    QString trayMoreNodes; // opens the nodes page for the rest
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
    QString homeDisconnectedUnexpectedly; // the banner's title after the core ended while connected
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
    QString nodeList;        // accessible name of the node list
    QString delayTestShown;  // {n}: the test button while a filter shows n nodes
    QString delayTestCancel; // the test button while a test of all nodes runs
    QString delayTesting;    // {done}, {total}: how far the test of all nodes has come
    QString delayTested;     // {done}, {total}: how far the last one got
    QString nodeSortBy;      // accessible name of the node order choice
    QString nodeSortOrder;   // the subscription's order
    QString nodeSortName;
    QString nodeSortDelay;
    // Accessible descriptions of the lists: the keys their rows answer to.
    QString nodeListKeys;
    QString rowListKeys;
    // The types of proxy groups as the core names them
    QString groupTypeSelect;
    QString groupTypeUrlTest;
    QString groupTypeFallback;
    QString groupTypeLoadBalance;
    QString groupTypeRelay;

    // Connections, rules and landing-node pages (their titles are the pane labels)
    QString connCloseAll;
    QString connNone;
    QString connCloseOne; // the row button's tooltip and the detail dialog's button
    QString connTarget;
    QString connRule;
    QString connChain;
    QString connNetwork;
    QString connProcess;
    QString connSource;
    QString connDestination;
    QString connData;
    QString connSpeed;
    QString connList; // accessible name of the connection list
    QString connInbound;
    QString connAge;      // how long the connection has been open (the detail dialog's label)
    QString connSortBy;   // accessible name of the sort choice
    QString connSortCore; // the core's order
    QString connSortStart;
    QString connSortDownload;
    QString connSortUpload;
    QString connSortSpeed;
    QString connSortAscending;
    QString connSortDescending;
    QString connPause;
    QString connPaused; // the pause button while the list is frozen
    // Short durations, "%1" the number: "12 s", "3 min", "2 h", "4 d"
    QString ageSeconds;
    QString ageMinutes;
    QString ageHours;
    QString ageDays;
    QString rulesSearch;
    QString customRules;
    QString subscriptionRules;
    QString noRules;
    QString customRulesNote;
    QString ruleType;
    QString ruleContent;
    QString rulePolicy;
    QString addFrontRule;
    QString addBackRule;
    QString noCustomRules;
    QString ruleFront;
    QString ruleBack;
    QString deleteAction;
    QString ruleContentRequired;
    QString coreRejectedConfig;
    QString rulesList;       // accessible name of the rule list
    QString customRulesList; // ... and of the custom rules
    QString addLandingNode;
    QString editLandingNode;
    QString landingIntro;
    QString landingRelayGone;
    QString noRelay;
    QString positionInList;
    QString editAction;
    QString landingName;
    QString landingNamePlaceholder;
    QString landingProtocol;
    QString relayNode;
    QString relayNote;
    QString positionNote;
    QString nodeParams;
    QString paramsNote;
    QString positionLast;
    QString positionFirst;
    QString positionAfterNode;
    QString afterWhichNode;
    QString nameRequired;
    QString paramsRequired;
    QString paramsIncomplete;
    QString landingList; // accessible name of the landing node list
    // A rule or landing node removed, but the core refused the config without it.
    QString removedCoreRejected;
    QString lanBypassRule; // beside the type of a rule the client added for the LAN bypass
    QString editRuleTitle; // the dialog that edits a custom rule
    QString editRuleNote;  // ... says the rule stays where it is
    QString moveUpAction;  // tooltips of a custom rule's move buttons
    QString moveDownAction;
    QString movedCoreRejected; // a rule moved, but the core refused the config in the new order
    QString customRulesKeys;   // accessible description of the custom rules list
    // Statistics, account and support pages (their titles are the pane labels)
    QString statsRecord;
    QString statsRecordHint;
    QString statsClear;
    QString statsRecordingOffInfo;
    QString statsToday;
    QString statsLast7;
    QString statsLast30;
    QString statsProxy;
    QString statsDailyTraffic;
    QString statsVisitedSites;
    QString statsByTraffic;
    QString statsByVisits;
    QString statsByTime;
    QString statsAll;
    QString statsSearch;
    QString statsShowing; // {total}, {n}
    QString statsNothingYet;
    QString statsRecordingOff;
    QString statsOverflow;
    QString statsVisits; // {n}
    QString statsClearConfirm;
    QString statsCleared;
    QString statsRange; // accessible names of the site list's drop-downs
    QString statsSort;
    QString statsRoute;
    QString statsSiteList;
    QString statsChart;
    QString statsVisit;        // {n}, when n is 1
    QString statsNoMatch;      // the filters leave no site of the range
    QString statsUnattributed; // {bytes}: traffic no site can be named for
    QString statsExport;       // the button that saves the site list as CSV
    QString statsExportTitle;  // the save dialog's title
    QString statsCsvFiles;     // its file type
    QString statsExported;     // {n}: sites written
    QString statsExportedOne;  // ... when it is one
    QString statsExportFailed; // title of the error bar; the reason is its text
    QString cancel;
    QString ok;
    QString accountCheckUpdates;
    QString accountVersion;
    QString accountDiagnostics;
    QString accountDiagnosticsHint;
    QString accountCopyDiagnostics;
    QString accountDiagnosticsCopied;
    QString accountPort;
    QString accountPortHint;
    QString accountAutoStart;
    QString accountAutoStartHint;
    QString accountHotkey;
    QString accountHotkeyHint;
    QString accountHotkeyRecording;
    QString accountHotkeyNotSet;
    QString accountHotkeyCleared;
    QString accountHotkeyNeedsModifier;
    QString accountHotkeyTaken;
    QString accountLanSection;
    QString accountLanBypass;
    QString accountLanBypassHint;
    QString accountAllowLan;
    QString accountAllowLanHint;
    QString accountNoLanAddress;
    QString accountUseOnOtherDevices;
    QString accountCustomBypass;
    QString accountSave;
    QString accountBypassHelp;
    QString accountUnrecognizedLine;
    QString accountFakeIp;
    QString accountFakeIpHint;
    QString accountFakeIpDefault; // {range}
    QString accountFakeIpCustom;
    QString accountFakeIpSavedTun;
    QString accountFakeIpUnusable;
    QString accountOverlap; // {entry}, {range}
    QString accountSignOut;
    QString accountSignOutConfirm;
    QString accountData;
    QString accountClearHotkey; // accessible name of the hotkey's clear button
    // The log view (opened from the account page)
    QString accountOpenLogs;
    QString logsTitle;
    QString logsSource; // accessible name of the source switch
    QString logsCore;
    QString logsClient;
    QString logsClientNote; // under the client's source: where its lines come from
    QString logsLevel;      // accessible name of the level drop-down
    QString logsLevelAll;
    QString logsLevelInfo;
    QString logsLevelWarning;
    QString logsLevelError;
    QString logsSearch;
    QString logsList;  // accessible name of the list of lines
    QString logsCount; // {shown}, {total}
    QString logsCopy;
    QString logsCopied; // {n}
    QString logsEmpty;
    QString logsNoMatch;
    QString chatOpenInBrowser;
    QString chatLoadFailed;
    // Errors of the whole client
    QString settingsNotSaved; // title of the error bar when settings.json cannot be written

    static const AppStrings& zh();
    static const AppStrings& en();
    // The Chinese table when the locale's language is Chinese (any script or region), else English.
    static const AppStrings& of(const QString& locale);
    // `text` with each "{name}" of `values` replaced in one pass: a value that itself holds a
    // placeholder (a server's version "{current}") is shown as it is.
    static QString fill(const QString& text, std::initializer_list<std::pair<QString, QString>> values);
};
