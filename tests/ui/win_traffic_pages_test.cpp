// The connections, rules and landing-node pages without a core: what they show before any profile
// or connection, their editors' checks, and when the connections page polls.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "page_fixture.h"
#include "string_list.h"
#include "ui/connections/win_connections.h"
#include "ui/landing/landing_editor.h"
#include "ui/landing/landing_list_model.h"
#include "ui/landing/win_landing.h"
#include "ui/page/page_active.h"
#include "ui/page/screen_registry.h"
#include "ui/rules/custom_rules_editor.h"
#include "ui/rules/rule_list_model.h"
#include "ui/rules/win_rules.h"
#include "ui/shell/win_shell.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_row_delegate.h"

using test_support::runTask;

namespace {

// Builds one traffic page, or the whole shell, on the fixture's window and controller and shows
// it; each test calls build or buildShell once, because a widget keeps only the first layout set
// on it.
struct TrafficPagesTest : PageFixture {
    // Constructs the page with the shared controller and the window as parent, then shows the
    // window so that visibility checks in the tests mean something.
    template <typename Page> Page* build() {
        auto* layout = new QVBoxLayout(&window);
        auto* page = new Page(*controller, &window);
        layout->addWidget(page);
        showWindow();
        return page;
    }
    // Collects the item texts in index order, so a test compares both the offered options and
    // their order.
    QStringList comboItems(const QComboBox* box) const {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    // The shell with the rules, landing and connections pages registered, shown in the window.
    WinShell* buildShell() {
        // The three pages go into the process-wide ScreenRegistry first, and TearDown clears them
        // again.
        registerRulesPage();
        registerLandingPage();
        registerConnectionsPage();
        auto* layout = new QVBoxLayout(&window);
        auto* shell = new WinShell(*controller, &window);
        layout->addWidget(shell);
        showWindow();
        return shell;
    }
    // The registry is a singleton that outlives the fixture, so every shell page entry is reset to
    // empty; otherwise the next test would start with these pages registered.
    void TearDown() override {
        for (ShellPage page : kShellPages)
            ScreenRegistry::instance().setShellPage(page, {});
    }
};

// Polling follows the PageActive flag set on the page's parent host, not the window's visibility:
// the window is shown, yet polling stays off until the flag is set.
TEST_F(TrafficPagesTest, ConnectionsPagePollsOnlyWhileItsPageIsActive) {
    auto* host = new QWidget(&window);
    // The flag is created on the host before the page is constructed, and it starts inactive.
    auto* active = new PageActive(host, false);
    auto* layout = new QVBoxLayout(host);
    auto* page = new WinConnections(*controller, host);
    layout->addWidget(page);
    showWindow();
    // The window is already visible here, so this shows that visibility alone does not start
    // polling.
    EXPECT_FALSE(page->polling());
    active->setActive(true);
    EXPECT_TRUE(page->polling());
    active->setActive(false);
    EXPECT_FALSE(page->polling());

    // Not connected: the hint, no count, and nothing to close.
    EXPECT_EQ(page->emptyHint()->text(), QStringLiteral("Available after connecting"));
    EXPECT_EQ(page->title()->text(), QStringLiteral("Connections"));
    EXPECT_FALSE(page->closeAllButton()->isEnabled());
    // isVisible is false even though the window is shown, so the totals row is hidden outright
    // while there is no connection.
    EXPECT_FALSE(page->totals()->isVisible());
}

// Without a profile, the rules page shows an empty list and its hint, and the custom rules editor
// checks each rule before storing it and refuses duplicates.
TEST_F(TrafficPagesTest, RulesPageWithoutProfileShowsTheHintAndTheEditorOffersDirectAndReject) {
    auto* page = build<WinRules>();
    // The page loads its rules asynchronously, so nothing about the list is checked until loading
    // ends, with a limit of two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, 2000));
    EXPECT_EQ(page->title()->text(), QStringLiteral("Routing rules (0)"));
    EXPECT_TRUE(page->emptyHint()->isVisible());
    EXPECT_EQ(page->emptyHint()->text(),
              QStringLiteral("No rules yet. Connect once to fetch the subscription."));
    EXPECT_FALSE(page->editor()->isVisible()) << "the custom rules section starts closed";
    // Clicking the header opens the collapsed custom rules section, and its text then carries the
    // count of custom rules.
    QTest::mouseClick(page->customHeader(), Qt::LeftButton);
    ASSERT_TRUE(page->editor()->isVisible());
    EXPECT_EQ(page->customHeader()->text(), QStringLiteral("Custom rules (0)"));

    CustomRulesEditor* editor = page->editor();
    // Only the two built-in policies are offered here.
    EXPECT_EQ(comboItems(editor->policyBox()),
              (QStringList{QStringLiteral("DIRECT"), QStringLiteral("REJECT")}));
    // The type box lists exactly ruleTypes(), in that order, and starts on DOMAIN-SUFFIX.
    EXPECT_EQ(comboItems(editor->typeBox()), CustomRulesEditor::ruleTypes());
    EXPECT_EQ(editor->typeBox()->currentText(), QStringLiteral("DOMAIN-SUFFIX"));
    EXPECT_TRUE(editor->emptyLabel()->isVisible());

    // Blank content, then content the type cannot take: refused with what the type expects, nothing
    // stored, the text kept.
    struct Case {
        QString type;
        QString content;
        // The title of the error bar expected for this type and content.
        QString message;
    } cases[] = {
        {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral(" \u3000 "), QStringLiteral("Content is required")},
        {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("bad host.com"),
         QStringLiteral("Invalid domain: no spaces or commas, for example example.com")},
        {QStringLiteral("DOMAIN"), QStringLiteral("a.com,b.com"),
         QStringLiteral("Invalid domain: no spaces or commas, for example example.com")},
        {QStringLiteral("IP-CIDR"), QStringLiteral("10.0.0.0"),
         QStringLiteral("Invalid rule: no spaces or commas; IP-CIDR must be a network range")},
        {QStringLiteral("GEOIP"), QStringLiteral("C N"), QStringLiteral("Invalid rule: no spaces or commas")},
    };
    for (const Case& c : cases) {
        // Old bars are deleted first, so the wait below can only pass on the bar raised by this
        // attempt.
        for (InfoBar* bar : bars())
            delete bar;
        editor->typeBox()->setCurrentText(c.type);
        editor->contentEdit()->setText(c.content);
        QTest::mouseClick(editor->frontButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
        EXPECT_TRUE(bars().constFirst()->isError());
        EXPECT_EQ(bars().constFirst()->title(), c.message);
        // A refused rule never reaches the controller, and the text is kept so the user can
        // correct it.
        EXPECT_TRUE(controller->customRules().isEmpty());
        EXPECT_EQ(editor->contentEdit()->text(), c.content);
    }

    // A valid one, chosen policy REJECT, added behind: stored, listed, the box cleared.
    for (InfoBar* bar : bars())
        delete bar;
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // test emits it to reach the editor's handler for the policy.
    editor->typeBox()->setCurrentText(QStringLiteral("DOMAIN-SUFFIX"));
    editor->policyBox()->setCurrentIndex(1);
    emit editor->policyBox()->activated(1);
    // The spaces around the content are trimmed, so the stored payload is "ads.example".
    editor->contentEdit()->setText(QStringLiteral(" ads.example "));
    QTest::mouseClick(editor->backButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->customRules().size() == 1; }, 2000));
    EXPECT_EQ(controller->customRules().constFirst(),
              (CustomRule{QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("ads.example"),
                          QStringLiteral("REJECT"), false}));
    // Success is reported with a "Saved" bar.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("Saved"));
    // The content box is cleared after the rule is stored.
    EXPECT_TRUE(editor->contentEdit()->text().isEmpty());
    EXPECT_EQ(page->customHeader()->text(), QStringLiteral("Custom rules (1)"));
    ASSERT_EQ(editor->list()->model()->rowCount(), 1);
    const QModelIndex row = editor->list()->model()->index(0, 0);
    // The row subtitle gives the type and the section the rule was added to, and the policy is
    // shown as the row's tag.
    EXPECT_EQ(row.data(SubtitleRole).toString(), QStringLiteral("DOMAIN-SUFFIX · back"));
    EXPECT_EQ(row.data(TagRole).toString(), QStringLiteral("REJECT"));

    // The same rule again, in front or behind, is refused and the text kept.
    for (QPushButton* button : {editor->frontButton(), editor->backButton()}) {
        for (InfoBar* bar : bars())
            delete bar;
        editor->contentEdit()->setText(QStringLiteral("ads.example"));
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
        EXPECT_TRUE(bars().constFirst()->isError());
        EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("The same rule already exists"));
        // The count stays at one, so the rule was neither stored twice nor moved.
        EXPECT_EQ(controller->customRules().size(), 1);
        EXPECT_EQ(editor->contentEdit()->text(), QStringLiteral("ads.example"));
    }
    // Another policy makes another rule.
    editor->policyBox()->setCurrentIndex(0);
    // Changing the policy to DIRECT makes the same domain a distinct rule, and it is accepted
    // behind the first.
    emit editor->policyBox()->activated(0);
    QTest::mouseClick(editor->backButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->customRules().size() == 2; }, 2000));
    // runTask drives the controller's removal to completion, taking away the second stored rule,
    // so row 0, captured earlier, is again the REJECT rule that the click below deletes.
    runTask(controller->removeCustomRule(1));

    // Its delete button removes it at once.
    QTest::mouseClick(editor->list()->viewport(), Qt::LeftButton, {},
                      editor->list()
                          ->rowDelegate()
                          ->buttonRect(editor->list()->visualRect(row), 4, CustomRulesEditor::deleteButton)
                          .center());
    // The click lands on the delete button's rectangle, which the row delegate works out from row
    // 0's visual rect; no confirmation is needed, and the list empties within two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->customRules().isEmpty(); }, 2000));
    // With no rules left, the empty label returns.
    EXPECT_TRUE(editor->emptyLabel()->isVisible());
}

// A rule flagged as added automatically gets the LAN bypass label after its type in the subtitle,
// and an unflagged rule shows only its type.
TEST(RuleListModel, LanBypassRulesSayWhereTheyComeFrom) {
    RuleListModel model;
    model.setLanBypassLabel(QStringLiteral("LAN bypass (added automatically)"));
    // The two rules differ only in the fourth field, so that flag alone decides the subtitle.
    model.setRules({{QStringLiteral("IPCIDR"), QStringLiteral("10.0.0.0/8"), QStringLiteral("DIRECT"), true},
                    {QStringLiteral("IPCIDR"), QStringLiteral("10.0.0.0/8"), QStringLiteral("DIRECT")}});
    EXPECT_EQ(model.index(0).data(SubtitleRole).toString(),
              QStringLiteral("IPCIDR · LAN bypass (added automatically)"));
    EXPECT_EQ(model.index(1).data(SubtitleRole).toString(), QStringLiteral("IPCIDR"));
}

// The query matches payload, type or proxy without regard to case, and a row matches only when a
// single field contains the whole query.
TEST(RuleListModel, SearchMatchesPayloadTypeOrProxyAnyCase) {
    RuleListModel model;
    // The MATCH rule has an empty payload, so its title falls back to its type.
    model.setRules(
        {{QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("Direct.example"), QStringLiteral("Proxy")},
         {QStringLiteral("GEOIP"), QStringLiteral("CN"), QStringLiteral("DIRECT")},
         {QStringLiteral("MATCH"), QString(), QStringLiteral("Proxy")},
         {QStringLiteral("IP-CIDR"), QStringLiteral("10.0.0.0/8"), QStringLiteral("REJECT")}});
    struct Case {
        QString query;
        QStringList titles;
    } cases[] = {
        {QString(), list({"Direct.example", "CN", "MATCH", "10.0.0.0/8"})}, // an empty payload shows the type
        {QStringLiteral("direct"), list({"Direct.example", "CN"})},
        {QStringLiteral("proxy"), list({"Direct.example", "MATCH"})},
        {QStringLiteral("ip-cidr"), list({"10.0.0.0/8"})},
        {QStringLiteral("cn\ndirect"), {}}, // never across two fields
        {QStringLiteral("nothing"), {}},
    };
    // Each query replaces the previous filter; the visible rows' display texts are collected in
    // order and compared with the expected titles. For example, "direct" finds "Direct.example" by
    // its payload and the CN row by its DIRECT proxy.
    for (const Case& c : cases) {
        model.setQuery(c.query);
        QStringList titles;
        for (int row = 0; row < model.rowCount(); ++row)
            titles << model.index(row).data().toString();
        // The query is streamed with the failure, so a failing case can be told apart.
        EXPECT_EQ(titles, c.titles) << c.query.toStdString();
    }
}

// When the query is compared with a rule type, hyphens and case are ignored, so either spelling
// finds both the core's and the profile's types; a payload still has to contain the query as
// written.
TEST(RuleListModel, RuleTypesMatchInTheProfilesAndInTheCoresSpelling) {
    RuleListModel model;
    // The core's live list and the cached profile's rules, as the page may show either.
    model.setRules({{QStringLiteral("IPCIDR"), QStringLiteral("10.0.0.0/8"), QStringLiteral("DIRECT")},
                    {QStringLiteral("IP-CIDR6"), QStringLiteral("fd00::/8"), QStringLiteral("DIRECT")},
                    {QStringLiteral("DomainSuffix"), QStringLiteral("a.example"), QStringLiteral("Proxy")},
                    {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("b.example"), QStringLiteral("Proxy")},
                    {QStringLiteral("ProcessName"), QStringLiteral("app.exe"), QStringLiteral("Proxy")},
                    {QStringLiteral("SrcIPCIDR"), QStringLiteral("192.168.0.0/16"), QStringLiteral("REJECT")},
                    {QStringLiteral("DOMAIN"), QStringLiteral("ip-cidr.example"), QStringLiteral("Proxy")}});
    struct Case {
        QString query;
        QStringList titles;
    } cases[] = {
        {QStringLiteral("ip-cidr"), list({"10.0.0.0/8", "fd00::/8", "192.168.0.0/16", "ip-cidr.example"})},
        {QStringLiteral("ipcidr"), list({"10.0.0.0/8", "fd00::/8", "192.168.0.0/16"})},
        {QStringLiteral("ip-cidr6"), list({"fd00::/8"})},
        {QStringLiteral("ipcidr6"), list({"fd00::/8"})},
        {QStringLiteral("domain-suffix"), list({"a.example", "b.example"})},
        {QStringLiteral("domainsuffix"), list({"a.example", "b.example"})},
        {QStringLiteral("process-name"), list({"app.exe"})},
        {QStringLiteral("src-ip-cidr"), list({"192.168.0.0/16"})},
        {QStringLiteral("-"), list({"fd00::/8", "b.example", "ip-cidr.example"})},
    };
    // "ipcidr" finds the IPCIDR, IP-CIDR6 and SrcIPCIDR rows but not the payload
    // "ip-cidr.example", while "-" finds only the rows that contain a literal hyphen: IP-CIDR6,
    // DOMAIN-SUFFIX and that payload.
    for (const Case& c : cases) {
        model.setQuery(c.query);
        QStringList titles;
        for (int row = 0; row < model.rowCount(); ++row)
            titles << model.index(row).data().toString();
        EXPECT_EQ(titles, c.titles) << c.query.toStdString();
    }
}

// Without a profile or any node, the add dialog offers only a direct landing at the last or first
// position. Switching the protocol carries the typed values across, and each missing piece blocks
// saving.
TEST_F(TrafficPagesTest, LandingEditorWithoutProfileOffersNoRelayAndOnlyLastOrFirst) {
    auto* page = build<WinLanding>();
    EXPECT_TRUE(page->emptyHint()->isVisible());
    // The add button opens the editor, which the page holds until the dialog goes away.
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    LandingEditor* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isModal());
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Add landing node"));
    EXPECT_EQ(comboItems(editor->relayBox()), QStringList{QStringLiteral("No relay (direct to landing)")});
    EXPECT_EQ(comboItems(editor->positionBox()),
              (QStringList{QStringLiteral("Last"), QStringLiteral("First")}));
    // The after-node picker stays hidden.
    EXPECT_FALSE(editor->afterBox()->isVisible());
    // The dialog opens on shadowsocks, with a parameter template whose first line is its type.
    EXPECT_EQ(editor->protocol(), QStringLiteral("shadowsocks"));
    EXPECT_TRUE(editor->yamlEdit()->toPlainText().startsWith(QStringLiteral("type: ss\n")));

    // Another protocol brings its template, keeping what was filled in for the fields both share; a
    // value still at the old template's default takes the new one's.
    editor->yamlEdit()->setPlainText(QStringLiteral("type: ss\nserver: typed.example\nport: 8388\n"
                                                    "cipher: chacha20-ietf-poly1305\npassword: s3cret:x\n"
                                                    "udp: false\n"));
    // findText returns -1 for an absent entry, so the assertion guards the index used below.
    const int trojan = editor->protocolBox()->findText(QStringLiteral("trojan"));
    ASSERT_GE(trojan, 0);
    editor->protocolBox()->setCurrentIndex(trojan);
    emit editor->protocolBox()->activated(trojan);
    EXPECT_EQ(editor->protocol(), QStringLiteral("trojan"));
    // server, password and udp: false carry over. Port 8388 was the shadowsocks template's
    // default, so trojan's 443 replaces it. cipher is dropped because the trojan template has no
    // such key, and sni comes from the template, empty.
    EXPECT_EQ(editor->yamlEdit()->toPlainText(),
              QStringLiteral("type: trojan\nserver: typed.example\nport: 443\npassword: s3cret:x\nsni:\n"
                             "udp: false"));
    // A port typed over the default, and a nested block, go along too.
    editor->yamlEdit()->setPlainText(QStringLiteral("type: trojan\nserver: typed.example\nport: 8443\n"
                                                    "password:\nsni: a.example\nws-opts:\n  path: /x"));
    const int vmess = editor->protocolBox()->findText(QStringLiteral("vmess"));
    // Port 8443 differs from trojan's default 443, so it is kept, and the ws-opts block keeps its
    // indented child. password and sni are dropped because the vmess template lacks them.
    emit editor->protocolBox()->activated(vmess);
    EXPECT_EQ(editor->yamlEdit()->toPlainText(),
              QStringLiteral("type: vmess\nserver: typed.example\nport: 8443\nuuid:\nalterId: 0\n"
                             "cipher: auto\ntls: true\nnetwork: ws\nws-opts:\n  path: /x"));
    // Returning to trojan gives the template that the unfilled case below relies on.
    emit editor->protocolBox()->activated(trojan);

    // Each missing piece keeps the dialog open with its message.
    struct Case {
        QString name;
        QString yaml;
        QString message;
    } cases[] = {
        {QStringLiteral("  "), QStringLiteral("type: ss"), QStringLiteral("Name is required")},
        {QStringLiteral("mine"), QStringLiteral(" \n "), QStringLiteral("Params are required")},
        {QStringLiteral("mine"), QString(),
         QStringLiteral("Some parameters are still empty. Fill them in before saving")},
    };
    // A name of spaces counts as missing, and so does YAML of only whitespace and a newline. A
    // null yaml re-applies the trojan template, whose empty password and sni trigger the "still
    // empty" message.
    for (const Case& c : cases) {
        editor->nameEdit()->setText(c.name);
        // isNull tells QString() apart from an empty string, and this check is what selects the
        // template case.
        if (!c.yaml.isNull())
            editor->yamlEdit()->setPlainText(c.yaml);
        else
            emit editor->protocolBox()->activated(trojan); // the template, left unfilled
        // Earlier bars are deleted, so exactly one new bar is counted after the click.
        QList<InfoBar*> before = editor->findChildren<InfoBar*>();
        for (InfoBar* bar : before)
            delete bar;
        // No wait follows the click, because validation and its bar happen synchronously.
        QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        const QList<InfoBar*> shown = editor->findChildren<InfoBar*>();
        ASSERT_EQ(shown.size(), 1) << c.message.toStdString();
        EXPECT_EQ(shown.constFirst()->title(), c.message);
        EXPECT_TRUE(editor->isVisible());
    }
    // None of the refused attempts stored a node.
    EXPECT_TRUE(controller->landingNodes().isEmpty());

    // Esc closes without a node.
    QTest::keyClick(editor, Qt::Key_Escape);
    // The page drops its editor pointer once the dialog has gone away after Esc; the test waits up
    // to two seconds for that.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->editor() == nullptr; }, 2000));
    EXPECT_TRUE(controller->landingNodes().isEmpty());
}

// Each registered page is built by the shell under its own ShellPage slot. The connections page
// polls only while it is the selected page and the window is shown.
TEST_F(TrafficPagesTest, ThePagesAreTheShellsRulesChainAndConnections) {
    WinShell& shell = *buildShell();
    shell.select(ShellPage::rules);
    EXPECT_NE(qobject_cast<WinRules*>(shell.page(ShellPage::rules)), nullptr);
    shell.select(ShellPage::landing);
    EXPECT_NE(qobject_cast<WinLanding*>(shell.page(ShellPage::landing)), nullptr);
    shell.select(ShellPage::connections);
    auto* connections = qobject_cast<WinConnections*>(shell.page(ShellPage::connections));
    ASSERT_NE(connections, nullptr);
    // Within the shell, selecting the page is enough to start polling, with no PageActive flag set
    // by the test.
    EXPECT_TRUE(connections->polling());
    // Another page selected, or the window hidden: no poll.
    shell.select(ShellPage::home);
    EXPECT_FALSE(connections->polling());
    shell.select(ShellPage::connections);
    EXPECT_TRUE(connections->polling());
    window.hide();
    // Hiding the window stops polling even though the connections page is still selected.
    EXPECT_FALSE(connections->polling());
}

// Each list whose rows carry buttons tells a screen reader which keys reach them.
TEST_F(TrafficPagesTest, RowListsDescribeTheirKeys) {
    // For every page, each InfoListView it contains must expose the keyboard help as its
    // accessible description.
    WinShell& shell = *buildShell();
    for (const ShellPage page : {ShellPage::rules, ShellPage::landing, ShellPage::connections}) {
        // The enum value is attached to any failure, so the page that failed can be identified.
        SCOPED_TRACE(static_cast<int>(page));
        shell.select(page);
        const QList<InfoListView*> lists = shell.page(page)->findChildren<InfoListView*>();
        // Each of the three pages must contain at least one such list, so the inner loop cannot
        // pass vacuously.
        ASSERT_FALSE(lists.isEmpty());
        for (InfoListView* list : lists) {
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(list);
            ASSERT_NE(access, nullptr);
            // The custom rules also move with Alt+Up and Alt+Down.
            const bool customRules = list->accessibleName() == AppStrings::en().customRulesList;
            // The description is compared in full, and the list's accessible name is streamed with
            // any failure.
            EXPECT_EQ(access->text(QAccessible::Description),
                      customRules
                          ? QStringLiteral("Enter edits the current rule; Alt+Up and Alt+Down move it "
                                           "within its section (front or back). Right and Left move "
                                           "along its buttons and Enter presses one; Delete removes "
                                           "the rule.")
                          : QStringLiteral("Enter opens the current row. Right and Left move along its "
                                           "buttons and Enter presses one; Delete removes or closes the "
                                           "row."))
                << list->accessibleName().toStdString();
        }
    }
}

} // namespace
