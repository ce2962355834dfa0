// Custom rules edited in place and moved within their section, without a core: the stored order,
// what an edit keeps, and refusals that change nothing.
#include "controller_access.h"
#include "controller_fixture.h"
#include "profile/custom_rule.h"
#include "string_list.h"

namespace {

// These tests use the fixture's controller but never connect, so every change is only stored and
// signalled; rulesRevision staying at 0 confirms that nothing was reloaded.
class CustomRuleEditTest : public ConnectionTest {
protected:
    // Adds rules by payload; a payload starting with "f" is a front rule, any other a back rule.
    void addRules(const QStringList& payloads) {
        // Each add is awaited before the next, so the list starts in payload order, and a rule's
        // section comes only from its payload's first letter.
        for (const QString& payload : payloads)
            runTask(controller->addCustomRule(
                {QStringLiteral("DOMAIN"), payload, QStringLiteral("DIRECT"), payload.startsWith(u'f')}));
    }
    // Reads the controller's current order by payload; the tests compare whole orders through
    // this.
    QStringList payloads() const {
        QStringList out;
        for (const CustomRule& rule : controller->customRules())
            out << rule.payload;
        return out;
    }
    // Raw bytes of custom_rules.json in the account directory, or empty if it cannot be opened;
    // comparing the bytes before and after a refusal shows that nothing was rewritten.
    QByteArray storedFile() const {
        QFile file(controller->accountDataDir() + QStringLiteral("/custom_rules.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Parses the stored file and compares it with the in-memory list, so order and front flags
    // must both match what is shown.
    void expectStoredAsShown() const {
        const auto stored = CustomRulesFile::load(controller->accountDataDir());
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, controller->customRules());
    }
};

TEST_F(CustomRuleEditTest, MovesStayWithinTheSectionAndAreStored) {
    addRules(list({"f1", "b1", "f2", "b2", "f3"}));
    // The cases run in sequence on one list, each starting from the order the previous case left.
    // A move swaps the rule with the nearest rule of its own section in the step's direction,
    // skipping the other section. From f1 b1 f2 b2 f3, f2 at index 2 moving up passes b1 and swaps
    // with f1.
    struct Case {
        const char* what;
        qsizetype index;
        int step;
        QStringList order; // afterwards; empty: unchanged
    } cases[] = {
        {"a front rule up past a back rule", 2, -1, list({"f2", "b1", "f1", "b2", "f3"})},
        {"the first front rule up", 0, -1, {}},
        {"the last back rule down", 3, 1, {}},
        {"the last rule of the list down", 4, 1, {}},
        {"a back rule down past a front rule", 1, 1, list({"f2", "b2", "f1", "b1", "f3"})},
        {"the last front rule up", 4, -1, list({"f2", "b2", "f3", "b1", "f1"})},
        {"the first back rule up, though rules stand above it", 1, -1, {}},
        {"a front rule down", 0, 1, list({"f3", "b2", "f2", "b1", "f1"})},
        {"an index past the end", 5, -1, {}},
        {"a negative index", -1, 1, {}},
        {"a step of two", 0, 2, {}},
    };
    // The connection belongs to scope, so the lambda capturing changes is disconnected before the
    // test's locals go away.
    int changes = 0;
    QObject scope;
    QObject::connect(controller.get(), &AppController::rulesChanged, &scope, [&] { ++changes; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = payloads();
        const QByteArray file = storedFile();
        const int changesBefore = changes;
        runTask(controller->moveCustomRule(c.index, c.step));
        // An empty order means the move is refused: payloads, file bytes and signal count stay as
        // they were. This includes index 5 past the end, a negative index and a step of 2.
        if (c.order.isEmpty()) {
            EXPECT_EQ(payloads(), before);
            EXPECT_EQ(storedFile(), file);
            EXPECT_EQ(changes, changesBefore) << "nothing moved, nobody told";
        } else {
            EXPECT_EQ(payloads(), c.order);
            EXPECT_GT(changes, changesBefore);
        }
        // Runs after refusals too, so the file must match the shown list after every case.
        expectStoredAsShown();
    }
    // Each rule kept its section; without a core nothing was reloaded.
    for (const CustomRule& rule : controller->customRules())
        EXPECT_EQ(rule.front, rule.payload.startsWith(u'f')) << rule.payload.toStdString();
    EXPECT_EQ(controller->rulesRevision(), 0);
}

TEST_F(CustomRuleEditTest, AnEditKeepsThePlaceAndTheSectionAndARefusalChangesNothing) {
    addRules(list({"f1", "b1", "f2"}));
    // Type, payload and target change; the section asked for is ignored: the rule stays a back rule.
    runTask(controller->editCustomRule(
        1, {QStringLiteral("IP-CIDR"), QStringLiteral("10.0.0.0/8"), QStringLiteral("REJECT"), true}));
    // The edit passed front = true, yet b1's replacement keeps front = false; only type, payload
    // and target are taken from the request.
    EXPECT_EQ(controller->customRules().at(1),
              (CustomRule{QStringLiteral("IP-CIDR"), QStringLiteral("10.0.0.0/8"), QStringLiteral("REJECT"),
                          false}));
    EXPECT_EQ(payloads(), list({"f1", "10.0.0.0/8", "f2"}));
    expectStoredAsShown();

    const AppStrings& s = controller->strings();
    struct Case {
        const char* what;
        qsizetype index;
        CustomRule rule;
        QString refusal;
    } cases[] = {
        {"a blank in a domain",
         0,
         {QStringLiteral("DOMAIN"), QStringLiteral("a b"), QStringLiteral("DIRECT")},
         s.invalidDomainPayload},
        {"a range without prefix",
         1,
         {QStringLiteral("IP-CIDR"), QStringLiteral("10.0.0.0"), QStringLiteral("REJECT")},
         s.invalidRulePayload},
        {"a comma",
         2,
         {QStringLiteral("GEOIP"), QStringLiteral("C,N"), QStringLiteral("DIRECT")},
         s.invalidPlainPayload},
        {"a copy of another rule",
         2,
         {QStringLiteral("DOMAIN"), QStringLiteral("f1"), QStringLiteral("DIRECT")},
         s.duplicateCustomRule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<CustomRule> before = controller->customRules();
        const QByteArray file = storedFile();
        // The refusal check and the edit itself must give the same text, one per kind of bad
        // payload or duplicate. Neither changes the list or the stored bytes.
        EXPECT_EQ(controller->customRuleRefusal(c.rule, c.index), c.refusal);
        EXPECT_EQ(errorOf(controller->editCustomRule(c.index, c.rule)), c.refusal);
        EXPECT_EQ(controller->customRules(), before);
        EXPECT_EQ(storedFile(), file);
    }

    // A rule edited to what it already is (its own line is no copy), or a row that is not there:
    // nothing happens.
    int changes = 0;
    QObject scope;
    QObject::connect(controller.get(), &AppController::rulesChanged, &scope, [&] { ++changes; });
    const CustomRule same = controller->customRules().at(0);
    // Passing the row's index leaves that row out of the duplicate check; without an index, the
    // same rule counts as a copy of row 0.
    EXPECT_EQ(controller->customRuleRefusal(same, 0), std::nullopt);
    EXPECT_EQ(controller->customRuleRefusal(same), s.duplicateCustomRule) << "as a new rule it is a copy";
    EXPECT_EQ(errorOf(controller->editCustomRule(0, same)), QString());
    // Index 3 is one past the last of the three rules; the edit ends without an error and without
    // a rulesChanged signal.
    EXPECT_EQ(errorOf(controller->editCustomRule(3, same)), QString());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(controller->rulesRevision(), 0);
}

} // namespace
