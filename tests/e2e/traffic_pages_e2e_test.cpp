// The connections, rules and landing-node pages against both simulators: live connections through
// the local proxy port, custom rules with hot reload, landing nodes saved into the running core.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "controller_access.h"
#include "end_to_end_fixture.h"
#include "ui/connections/connection_detail_dialog.h"
#include "ui/connections/connections_model.h"
#include "ui/connections/win_connections.h"
#include "ui/landing/landing_editor.h"
#include "ui/landing/landing_list_model.h"
#include "ui/landing/win_landing.h"
#include "ui/rules/custom_rule_dialog.h"
#include "ui/rules/custom_rules_editor.h"
#include "ui/rules/rule_inputs.h"
#include "ui/rules/rule_list_model.h"
#include "ui/rules/win_rules.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/info_row_delegate.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

// The node the connections test selects, so the proxied connection's chain starts with it; the
// landing test uses it as the relay.
const QString kHongKong = QStringLiteral("🇭🇰 香港 01");

// A loopback web server that answers a GET with a long body it sends only when told to, so a
// connection stays open and its counters grow between polls.
class TrickleWeb : public QObject {
public:
    // Listening on port 0 lets the system pick a free port on the given loopback address. Each
    // accepted socket is kept so push() can reach it. The reply's headers announce 100000000 bytes
    // but only 4096 follow, so the client keeps waiting for the rest and the connection stays
    // open.
    explicit TrickleWeb(const QString& address) {
        _server.listen(QHostAddress(address), 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                _sockets << socket;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" +
                                      QByteArray(4096, 'x'));
                });
            }
        });
    }
    // Writes `bytes` more body bytes to every socket accepted so far, including those of earlier
    // connections. push(200000) with one open connection adds 200000 bytes to its download counter
    // before the next poll.
    void push(int bytes) {
        for (QTcpSocket* socket : _sockets)
            socket->write(QByteArray(bytes, 'y'));
    }
    QString url() const {
        return QStringLiteral("http://%1:%2/stream")
            .arg(_server.serverAddress().toString())
            .arg(_server.serverPort());
    }

private:
    QTcpServer _server;
    // Raw pointers to the accepted sockets; Qt makes them children of _server, so they go when the
    // server does.
    QList<QTcpSocket*> _sockets;
};

// A browser request through the local proxy port that stays open.
std::shared_ptr<QTcpSocket> openThroughProxy(int mixedPort, const TrickleWeb& web) {
    // The shared pointer keeps the connection open for as long as the caller holds it. Returns
    // nullptr when the proxy port does not accept within 5 s. The request line carries the full
    // URL, the form an HTTP proxy expects.
    auto client = std::make_shared<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(mixedPort));
    if (!client->waitForConnected(5000))
        return nullptr;
    const QUrl url(web.url());
    client->write("GET " + url.toEncoded() + " HTTP/1.1\r\nHost: " + url.authority().toUtf8() + "\r\n\r\n");
    return client;
}

// Hosts one page in a top-level window that lives as long as the test's PageWindow. show() gives
// the window its layout, so it is called once per PageWindow.
struct PageWindow {
    QWidget window;
    template <typename Page> Page* show(AppController& controller) {
        auto* layout = new QVBoxLayout(&window);
        auto* page = new Page(controller, &window);
        layout->addWidget(page);
        window.resize(900, 700);
        window.show();
        // EXPECT and not ASSERT: gtest's ASSERT macros only work in functions that return void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return page;
    }
    QStringList barTitles() const {
        QStringList titles;
        // The page's own bars; a dialog's sit on the dialog.
        for (const InfoBar* bar : window.findChildren<InfoBar*>(Qt::FindDirectChildrenOnly))
            titles << bar->title();
        return titles;
    }
    // Deletes every bar, nested ones too, so a later wait on barTitles() sees only the bars raised
    // by the next action.
    void clearBars() {
        for (InfoBar* bar : window.findChildren<InfoBar*>())
            delete bar;
    }
};

// With KARVI_GRAB_DIR set, a picture of `widget` for a person to look at.
void grab(QWidget* widget, const QString& name) {
    // With the variable unset or empty nothing is written; otherwise the picture goes to
    // DIR/name.png.
    const QString dir = qEnvironmentVariable("KARVI_GRAB_DIR");
    if (!dir.isEmpty())
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Returns -1 when no row has the host; the model's row order is not fixed, so tests look rows up
// by host.
int rowOfHost(const ConnectionsModel* model, const QString& host) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->at(row).host == host)
            return row;
    return -1;
}

// The delegate places a row's buttons from their count, so the count is read from ButtonsRole.
// `button` is a 0-based position among them. Scrolling first puts the row's rect inside the
// viewport, where the click lands.
void clickButton(InfoListView* list, const QModelIndex& index, int button) {
    list->scrollTo(index);
    const int count = int(index.data(ButtonsRole).toStringList().size());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->rowDelegate()->buttonRect(list->visualRect(index), count, button).center());
}

TEST_F(EndToEnd, ConnectionsPageListsFiltersInspectsAndClosesLiveConnections) {
    runTask(controller->addCustomRule(
                {QStringLiteral("IP-CIDR"), QStringLiteral("127.0.0.2/32"), QStringLiteral("DIRECT"), true}),
            30s);
    signInAndConnect();
    runTask(controller->selectNode(kHongKong), 30s);
    PageWindow shown;
    auto* page = shown.show<WinConnections>(*controller);
    ASSERT_TRUE(page->polling());
    ConnectionsModel* model = page->model();
    ASSERT_TRUE(waitUntil([&] { return model->hasSnapshot(); }, 5s));
    // The page's default locale applies here; the English texts are only checked after the switch
    // near the end.
    EXPECT_EQ(page->emptyHint()->text(), QStringLiteral("暂无连接"));
    EXPECT_FALSE(page->closeAllButton()->isEnabled());

    // Whether a row had a rate at the first poll that listed it, per host.
    QMap<QString, bool> rateAtFirstSight;
    // Connected before any connection is opened, so the first poll that lists each host is the one
    // recorded.
    QObject::connect(page, &WinConnections::polled, page, [&] {
        for (int row = 0; row < model->rowCount(); ++row)
            if (!rateAtFirstSight.contains(model->at(row).host))
                rateAtFirstSight.insert(model->at(row).host, model->rateAt(row).has_value());
    });

    TrickleWeb proxied(QStringLiteral("127.0.0.1"));
    TrickleWeb direct(QStringLiteral("127.0.0.2"));
    auto viaNode = openThroughProxy(controller->settings().mixedPort, proxied);
    auto viaDirect = openThroughProxy(controller->settings().mixedPort, direct);
    ASSERT_TRUE(viaNode && viaDirect);
    // One row per open connection: the proxied one and the direct one.
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 2; }, 10s));
    EXPECT_EQ(page->title()->text(), QStringLiteral("连接监控 (2)"));
    EXPECT_TRUE(page->totals()->isVisible());
    EXPECT_TRUE(page->totals()->text().startsWith(QStringLiteral("↓ ")));
    EXPECT_TRUE(page->closeAllButton()->isEnabled());

    const int nodeRow = rowOfHost(model, QStringLiteral("127.0.0.1"));
    const int directRow = rowOfHost(model, QStringLiteral("127.0.0.2"));
    ASSERT_GE(nodeRow, 0);
    ASSERT_GE(directRow, 0);
    EXPECT_EQ(model->at(nodeRow).chains.value(0), kHongKong);
    // Subtitle: chain, then the rule that matched, then the inbound, joined by "  ·  ". The
    // proxied connection falls through to the final Match rule; the direct one names its rule type
    // and payload.
    EXPECT_EQ(model->index(nodeRow).data(SubtitleRole).toString(),
              QStringLiteral("Proxy / ") + kHongKong + QStringLiteral("  ·  Match  ·  DEFAULT-MIXED"));
    EXPECT_EQ(model->index(directRow).data(SubtitleRole).toString(),
              QStringLiteral("DIRECT  ·  IPCIDR(127.0.0.2/32)  ·  DEFAULT-MIXED"));

    // A speed from the second poll on: none when first listed, then the growth after more data.
    EXPECT_FALSE(rateAtFirstSight.value(QStringLiteral("127.0.0.1"), true));
    // Growth between two polls gives a positive download rate.
    proxied.push(200000);
    ASSERT_TRUE(waitUntil(
        [&] {
            const int row = rowOfHost(model, QStringLiteral("127.0.0.1"));
            return row >= 0 && model->rateAt(row) && model->rateAt(row)->download > 0;
        },
        10s));
    // Looked up again because rows may move between polls.
    const int movingRow = rowOfHost(model, QStringLiteral("127.0.0.1"));
    grab(&shown.window, QStringLiteral("connections"));
    EXPECT_EQ(model->index(movingRow).data(TrailingRole).toStringList().size(), 2);

    // Filtering by a node of the chain, by rule type (case and blanks ignored), then nothing.
    struct Case {
        QString text;
        QStringList hosts;
    } cases[] = {
        {QStringLiteral(" 香港 "), {QStringLiteral("127.0.0.1")}},
        {QStringLiteral("ipCIDR"), {QStringLiteral("127.0.0.2")}}, // the rule type as the core names it
        {QStringLiteral("match"), {QStringLiteral("127.0.0.1")}},
        {QStringLiteral("no such thing"), {}},
    };
    // Each case sets the filter text, then maps every row of the filtered model back to the source
    // model to read its host; the comparison is of the whole list, so exactly the expected hosts
    // must remain.
    for (const Case& c : cases) {
        page->filterEdit()->setText(c.text);
        QStringList hosts;
        for (int row = 0; row < page->filtered()->rowCount(); ++row)
            hosts << model->at(page->filtered()->mapToSource(page->filtered()->index(row, 0)).row()).host;
        EXPECT_EQ(hosts, c.hosts) << c.text.toStdString();
    }
    // The last case matches nothing, and the hint shows the same text as for an empty list.
    EXPECT_TRUE(page->emptyHint()->isVisible());
    EXPECT_EQ(page->emptyHint()->text(), QStringLiteral("暂无连接"));
    EXPECT_EQ(page->title()->text(), QStringLiteral("连接监控 (2)")) << "the count is of all connections";
    page->filterEdit()->clear();

    // The detail dialog: a modal picture of the connection; Esc closes it.
    const QModelIndex nodeIndex =
        page->filtered()->mapFromSource(model->index(rowOfHost(model, QStringLiteral("127.0.0.1"))));
    page->list()->scrollTo(nodeIndex);
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {},
                      page->list()->visualRect(nodeIndex).center());
    ConnectionDetailDialog* dialog = page->detailDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    const AppStrings& s = controller->strings();
    // Values are looked up by the controller's current label strings, so these lookups follow the
    // locale.
    EXPECT_EQ(dialog->value(s.connTarget), model->at(rowOfHost(model, QStringLiteral("127.0.0.1"))).target);
    EXPECT_EQ(dialog->value(s.connChain), QStringLiteral("Proxy  →  ") + kHongKong);
    EXPECT_EQ(dialog->value(s.connNetwork), QStringLiteral("TCP"));
    EXPECT_TRUE(dialog->value(s.connProcess).isEmpty()) << "no process, no row";
    EXPECT_TRUE(dialog->value(s.connSpeed).startsWith(QStringLiteral("↓ ")));
    grab(dialog, QStringLiteral("connection-detail"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return page->detailDialog() == nullptr; }, 2s));
    EXPECT_EQ(model->rowCount(), 2) << "closing the dialog closes no connection";

    // Enter in the dialog closes the connection through the core, then the dialog.
    page->openDetails(
        page->filtered()->mapFromSource(model->index(rowOfHost(model, QStringLiteral("127.0.0.2")))).row());
    ASSERT_NE(page->detailDialog(), nullptr);
    QTest::keyClick(page->detailDialog(), Qt::Key_Return);
    // The dialog closes first; the row goes away only at a later poll, hence the two waits.
    ASSERT_TRUE(waitUntil([&] { return page->detailDialog() == nullptr; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 1; }, 5s));
    EXPECT_EQ(rowOfHost(model, QStringLiteral("127.0.0.2")), -1);
    EXPECT_TRUE(runTask(controller->api()->getConnections()).connections.size() == 1);

    // The row's close button.
    clickButton(page->list(), page->filtered()->index(0, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 0; }, 5s));
    EXPECT_FALSE(page->closeAllButton()->isEnabled());

    // Close all, with two new connections.
    auto again1 = openThroughProxy(controller->settings().mixedPort, proxied);
    auto again2 = openThroughProxy(controller->settings().mixedPort, direct);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 2; }, 10s));
    QTest::mouseClick(page->closeAllButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 0; }, 5s));
    EXPECT_TRUE(runTask(controller->api()->getConnections()).connections.isEmpty());
    EXPECT_FALSE(page->closeAllButton()->isEnabled());

    // Disconnecting: the next poll clears the list and the hint says so.
    probe(controller).settings().locale = QStringLiteral("en");
    runTask(controller->disconnect(), 30s);
    ASSERT_TRUE(waitUntil([&] { return !model->hasSnapshot(); }, 5s));
    EXPECT_EQ(page->emptyHint()->text(), QStringLiteral("Available after connecting"));
    EXPECT_TRUE(page->emptyHint()->isVisible());
    EXPECT_EQ(page->title()->text(), QStringLiteral("Connections"));
}

// The payload of each rule, in the model's order; tests use it to find a rule and compare
// positions.
QStringList payloads(const RuleListModel* model) {
    QStringList shown;
    for (const RuleEntry& rule : model->rules())
        shown << rule.payload;
    return shown;
}

TEST_F(EndToEnd, RulesPageSearchesAndAddsCustomRulesWithHotReload) {
    signInAndConnect();
    probe(controller).settings().locale = QStringLiteral("en");
    PageWindow shown;
    auto* page = shown.show<WinRules>(*controller);
    // The rules are fetched from the core; until then the model is not filled.
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }, 10s));
    const int all = page->model()->rowCount();
    ASSERT_GT(all, 2);
    EXPECT_EQ(page->title()->text(), QStringLiteral("Routing rules (%1)").arg(all));

    // Search: every listed rule holds the text in payload, type or proxy, whatever the case.
    page->searchEdit()->setText(QStringLiteral("  DIRECT "));
    const int matching = page->model()->rowCount();
    ASSERT_GT(matching, 0);
    ASSERT_LT(matching, all);
    for (int row = 0; row < matching; ++row) {
        const RuleEntry& rule = page->model()->at(row);
        EXPECT_TRUE((rule.payload + rule.type + rule.proxy).toLower().contains(QStringLiteral("direct")));
    }
    EXPECT_EQ(page->title()->text(), QStringLiteral("Routing rules (%1)").arg(matching));
    page->searchEdit()->clear();

    // The policies: the profile's select groups, then DIRECT and REJECT.
    QTest::mouseClick(page->customHeader(), Qt::LeftButton);
    CustomRulesEditor* editor = page->editor();
    QStringList policies;
    for (int i = 0; i < editor->policyBox()->count(); ++i)
        policies << editor->policyBox()->itemText(i);
    EXPECT_EQ(policies, (QStringList{QStringLiteral("Proxy"), QStringLiteral("Streaming"),
                                     QStringLiteral("DIRECT"), QStringLiteral("REJECT")}));

    // Invalid content: refused with the validation message, nothing stored or reloaded.
    const int revision = controller->rulesRevision();
    editor->contentEdit()->setText(QStringLiteral("bad,rule"));
    QTest::mouseClick(editor->frontButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !shown.barTitles().isEmpty(); }, 5s));
    // The message the controller gives for a domain payload it refuses.
    EXPECT_EQ(shown.barTitles(), QStringList{controller->strings().invalidDomainPayload});
    EXPECT_TRUE(controller->customRules().isEmpty());
    EXPECT_EQ(controller->rulesRevision(), revision);
    // Cleared so the wait for "Saved" below cannot be met by an old bar.
    shown.clearBars();

    // A valid front rule: saved, the core reloaded, the list shows the rule the core now has.
    editor->typeBox()->setCurrentText(QStringLiteral("DOMAIN"));
    editor->contentEdit()->setText(QStringLiteral("hot.reload.test"));
    QTest::keyClick(editor->contentEdit(), Qt::Key_Return); // Enter adds in front
    ASSERT_TRUE(
        waitUntil([&] { return payloads(page->model()).contains(QStringLiteral("hot.reload.test")); }, 10s));
    // The list may show the reloaded rules a moment before the add has finished (the core's groups
    // are read again after the reload): the add ends with its "Saved".
    ASSERT_TRUE(waitUntil([&] { return shown.barTitles().contains(QStringLiteral("Saved")); }, 10s));
    // With the policy shown (the first offered), in front of the subscription's own first rule.
    const QStringList listed = payloads(page->model());
    // The index is kept to check that the edited rule later takes the same place.
    const qsizetype added = listed.indexOf(QStringLiteral("hot.reload.test"));
    EXPECT_EQ(page->model()->rules().at(added).proxy, QStringLiteral("Proxy"));
    EXPECT_LT(added, listed.indexOf(QStringLiteral("example.com")));
    // The page's loaded revision equals the controller's, so the list was read after this save's
    // reload.
    EXPECT_EQ(page->loadedRevision(), controller->rulesRevision());
    EXPECT_GT(controller->rulesRevision(), revision);
    EXPECT_TRUE(shown.barTitles().contains(QStringLiteral("Saved")));
    // The editor's content field is emptied after a successful add.
    EXPECT_TRUE(editor->contentEdit()->text().isEmpty());
    EXPECT_EQ(page->customHeader()->text(), QStringLiteral("Custom rules (1)"));
    grab(&shown.window, QStringLiteral("rules"));

    // Edited in its dialog: the core reloads and the list shows the new rule where the old one stood.
    shown.clearBars();
    // Row 0 of the editor's list is the only custom rule.
    clickButton(editor->list(), editor->list()->model()->index(0, 0), CustomRulesEditor::editButton);
    ASSERT_TRUE(waitUntil([&] { return editor->editDialog() && editor->editDialog()->isVisible(); }, 5s));
    editor->editDialog()->inputs()->contentEdit()->setText(QStringLiteral("edited.reload.test"));
    QTest::mouseClick(editor->editDialog()->okButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return payloads(page->model()).contains(QStringLiteral("edited.reload.test")); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return shown.barTitles().contains(QStringLiteral("Saved")); }, 10s));
    EXPECT_FALSE(payloads(page->model()).contains(QStringLiteral("hot.reload.test")));
    // The edit keeps the rule's place in the core's list.
    EXPECT_EQ(payloads(page->model()).indexOf(QStringLiteral("edited.reload.test")), added);
    EXPECT_EQ(page->loadedRevision(), controller->rulesRevision());

    // Removing it reloads the list without it.
    clickButton(editor->list(), editor->list()->model()->index(0, 0), CustomRulesEditor::deleteButton);
    ASSERT_TRUE(waitUntil(
        [&] { return !payloads(page->model()).contains(QStringLiteral("edited.reload.test")); }, 10s));
    EXPECT_TRUE(controller->customRules().isEmpty());
}

// Disconnected, the page lists the cached subscription's rules; adding a rule stores it but must
// not change that list.
TEST_F(EndToEnd, RulesPageWhileDisconnectedStoresTheRuleWithoutReloadingTheList) {
    signInAndConnect();
    runTask(controller->disconnect(), 30s);
    probe(controller).settings().locale = QStringLiteral("en");
    PageWindow shown;
    auto* page = shown.show<WinRules>(*controller);
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }, 10s));
    const QList<RuleEntry> cached = page->model()->rules();
    ASSERT_FALSE(cached.isEmpty()) << "the cached subscription's rules";

    QTest::mouseClick(page->customHeader(), Qt::LeftButton);
    page->editor()->contentEdit()->setText(QStringLiteral("offline.test"));
    // The back button adds the rule at the end, so `front` is false; the target is the first
    // offered policy.
    QTest::mouseClick(page->editor()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->customRules().size() == 1; }, 5s));
    EXPECT_EQ(controller->customRules().constFirst().target, QStringLiteral("Proxy"));
    EXPECT_FALSE(controller->customRules().constFirst().front);
    ASSERT_TRUE(waitUntil([&] { return shown.barTitles().contains(QStringLiteral("Saved")); }, 5s));
    // Gives a late reload the chance to change the list before it is compared with the cached
    // rules.
    QTest::qWait(100);
    EXPECT_EQ(page->model()->rules(), cached);
    // dir.read() takes a path inside the temporary data directory, so the account's directory is
    // made relative to it.
    EXPECT_TRUE(dir.read(QDir(dir.path()).relativeFilePath(controller->accountDataDir()) +
                         QStringLiteral("/custom_rules.json"))
                    .contains("offline.test"));
}

// A landing node's YAML with every field filled, so saving it is not refused as an unfilled
// template.
QString filledShadowsocks() {
    return QStringLiteral(
        "type: ss\nserver: 127.0.0.1\nport: 8388\ncipher: aes-256-gcm\npassword: secret\nudp: true");
}

TEST_F(EndToEnd, LandingPageAddsFromATemplateShowsAVanishedRelayAndRemoves) {
    signInAndConnect();
    probe(controller).settings().locale = QStringLiteral("en");
    PageWindow shown;
    auto* page = shown.show<WinLanding>(*controller);
    EXPECT_TRUE(page->emptyHint()->isVisible());

    // Add: the unfilled template is refused with its message, the dialog stays.
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    LandingEditor* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    editor->nameEdit()->setText(QStringLiteral("My VPS"));
    QTest::mouseClick(editor->okButton(), Qt::LeftButton);
    ASSERT_EQ(editor->findChildren<InfoBar*>().size(), 1);
    EXPECT_EQ(editor->findChildren<InfoBar*>().constFirst()->title(),
              QStringLiteral("Some parameters are still empty. Fill them in before saving"));
    ASSERT_EQ(page->editor(), editor);

    // The relays are the profile's nodes; "after a node" picks the first anchor, "last" clears it.
    EXPECT_EQ(editor->relayOptions(), controller->nodes());
    // Index 0 is the "no relay" entry (a stored relay the profile lacks shows index 0 below), so a
    // real node's index is greater than 0.
    const int relay = editor->relayBox()->findData(kHongKong);
    ASSERT_GT(relay, 0);
    editor->relayBox()->setCurrentIndex(relay);
    // setCurrentIndex() does not emit activated(), which the editor reacts to, so the signal is
    // emitted by hand.
    emit editor->relayBox()->activated(relay);
    const int after = editor->positionBox()->findData(QStringLiteral("after"));
    ASSERT_GE(after, 0);
    emit editor->positionBox()->activated(after);
    // "after" picks the subscription's first node as the anchor and shows the anchor box.
    EXPECT_EQ(editor->after(), controller->subscriptionNodes().value(0));
    EXPECT_TRUE(editor->afterBox()->isVisible());
    emit editor->positionBox()->activated(editor->positionBox()->findData(QStringLiteral("end")));
    EXPECT_TRUE(editor->after().isEmpty());
    EXPECT_FALSE(editor->afterBox()->isVisible());
    // Back to "top", the position the saved node must carry.
    emit editor->positionBox()->activated(editor->positionBox()->findData(QStringLiteral("top")));

    editor->yamlEdit()->setPlainText(filledShadowsocks());
    QTest::mouseClick(editor->okButton(), Qt::LeftButton);
    // Stored first; the name reaches nodes() only once the running core has taken the new profile.
    ASSERT_TRUE(waitUntil([&] { return controller->landingNodes().size() == 1; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return controller->nodes().contains(QStringLiteral("My VPS")); }, 10s));
    EXPECT_EQ(controller->landingNodes().constFirst().relay, kHongKong);
    EXPECT_EQ(controller->landingNodes().constFirst().position, QStringLiteral("top"));
    EXPECT_TRUE(shown.barTitles().isEmpty()) << shown.barTitles().join(QStringLiteral(" | ")).toStdString();
    ASSERT_EQ(page->model()->rowCount(), 1);
    EXPECT_FALSE(page->model()->broken(0));
    // Subtitle: relay → name, then the position in the node list.
    EXPECT_EQ(page->model()->subtitle(0),
              kHongKong + QStringLiteral(" → My VPS  ·  Position in node list: First"));

    // A relay the profile no longer has: a red card with the note; the editor shows "no relay"
    // and keeps the stored relay unless another is chosen.
    LandingNode stale;
    stale.name = QStringLiteral("Old box");
    stale.rawYaml = filledShadowsocks();
    stale.relay = QStringLiteral("🇸🇬 Gone 99");
    runTask(controller->saveLandingNode(stale), 30s);
    ASSERT_EQ(page->model()->rowCount(), 2);
    EXPECT_TRUE(page->model()->broken(1));
    EXPECT_TRUE(page->model()->index(1).data(AlertRole).toBool());
    EXPECT_EQ(page->model()->subtitle(1),
              QStringLiteral("🇸🇬 Gone 99 → Old box  ·  Relay node no longer exists, "
                             "please re-select"));
    grab(&shown.window, QStringLiteral("landing"));
    // Button 0 of a landing card edits, button 1 deletes.
    clickButton(page->list(), page->model()->index(1), 0); // edit
    LandingEditor* editing = page->editor();
    ASSERT_NE(editing, nullptr);
    EXPECT_EQ(editing->windowTitle(), QStringLiteral("Edit landing node"));
    EXPECT_EQ(editing->relayBox()->currentIndex(), 0);
    // The box shows "no relay", yet relay() still returns the stored name, since none other was
    // chosen.
    EXPECT_EQ(editing->relay(), QStringLiteral("🇸🇬 Gone 99"));
    grab(editing, QStringLiteral("landing-editor"));
    // Esc closes the editor without saving, and page->editor() then returns nullptr.
    QTest::keyClick(editing, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return page->editor() == nullptr; }, 2s));

    // The delete button removes the node at once.
    clickButton(page->list(), page->model()->index(1), 1);
    ASSERT_TRUE(waitUntil([&] { return controller->landingNodes().size() == 1; }, 10s));
    EXPECT_EQ(controller->landingNodes().constFirst().name, QStringLiteral("My VPS"));
    EXPECT_EQ(page->model()->rowCount(), 1);
    // The core's node list loses the removed landing node too.
    EXPECT_FALSE(controller->nodes().contains(QStringLiteral("Old box")));
}

} // namespace
