// The custom rules on the rules page without a core: editing a rule in place in its dialog, with the
// checks of adding, and moving rules within their section by keyboard and by the row buttons.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "page_fixture.h"
#include "profile/custom_rule.h"
#include "string_list.h"
#include "ui/rules/custom_rule_dialog.h"
#include "ui/rules/custom_rules_editor.h"
#include "ui/rules/rule_inputs.h"
#include "ui/rules/win_rules.h"
#include "ui/widgets/info_row_delegate.h"

namespace {

struct CustomRulesPageTest : PageFixture {
    WinRules* page = nullptr;
    CustomRulesEditor* editor = nullptr;

    // The page with these rules stored, its custom rules section open.
    void build(const QList<CustomRule>& rules) {
        probe(controller).lists().replace(rules, {});
        auto* layout = new QVBoxLayout(&window);
        page = new WinRules(*controller, &window);
        layout->addWidget(page);
        showWindow();
        page->setCustomRulesOpen(true);
        editor = page->editor();
    }
    QStringList payloads() const {
        QStringList out;
        for (const CustomRule& rule : controller->customRules())
            out << rule.payload;
        return out;
    }
    int currentRow() const { return editor->list()->currentIndex().row(); }
    void clickRowButton(int row, int button) {
        InfoListView* list = editor->list();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->rowDelegate()->buttonRect(rect, 4, button).center());
    }
    // The dialog's error bars.
    QStringList dialogErrors() const {
        QStringList titles;
        if (editor->editDialog())
            for (const InfoBar* bar : editor->editDialog()->findChildren<InfoBar*>())
                titles << bar->title();
        return titles;
    }
    QList<CustomRule> stored() const {
        return CustomRulesFile::load(controller->accountDataDir()).value_or(QList<CustomRule>());
    }
    QStringList storedPayloads() const {
        QStringList out;
        for (const CustomRule& rule : stored())
            out << rule.payload;
        return out;
    }
};

CustomRule rule(const char* type, const char* payload, const char* target, bool front) {
    return {QString::fromUtf8(type), QString::fromUtf8(payload), QString::fromUtf8(target), front};
}

TEST_F(CustomRulesPageTest, TheDialogEditsARuleInPlaceWithTheChecksOfAdding) {
    build({rule("DOMAIN", "f1.example", "DIRECT", true), rule("DOMAIN-SUFFIX", "b1.example", "REJECT", false),
           rule("DOMAIN", "node.example", "My node", true)});
    const QModelIndex second = editor->list()->model()->index(1, 0);
    EXPECT_EQ(second.data(ButtonTipsRole).toStringList(),
              list({"Move up (Alt+Up)", "Move down (Alt+Down)", "Edit", "Delete"}));

    // Enter on the current rule opens it, its fields filled.
    editor->list()->setFocus();
    editor->list()->setCurrentIndex(second);
    QTest::keyClick(editor->list(), Qt::Key_Return);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return editor->editDialog() && editor->editDialog()->isVisible(); }, 2000));
    CustomRuleDialog* dialog = editor->editDialog();
    RuleInputs* inputs = dialog->inputs();
    EXPECT_EQ(inputs->typeBox()->currentText(), QStringLiteral("DOMAIN-SUFFIX"));
    EXPECT_EQ(inputs->contentEdit()->text(), QStringLiteral("b1.example"));
    EXPECT_EQ(inputs->policyBox()->currentText(), QStringLiteral("REJECT"));

    // What adding refuses, the dialog refuses: it stays open with the text, and nothing changes.
    const AppStrings& s = AppStrings::en();
    struct Case {
        const char* type;
        const char* content;
        int policy; // DIRECT 0, REJECT 1
        QString error;
    } cases[] = {
        {"DOMAIN-SUFFIX", " \u3000 ", 1, s.ruleContentRequired},
        {"DOMAIN-SUFFIX", "bad host.example", 1, s.invalidDomainPayload},
        {"IP-CIDR", "10.0.0.0", 1, s.invalidRulePayload},
        {"DOMAIN", "f1.example", 0, s.duplicateCustomRule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        for (InfoBar* bar : dialog->findChildren<InfoBar*>())
            delete bar;
        inputs->typeBox()->setCurrentText(QString::fromUtf8(c.type));
        inputs->contentEdit()->setText(QString::fromUtf8(c.content));
        inputs->policyBox()->setCurrentIndex(c.policy);
        emit inputs->policyBox()->activated(c.policy);
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogErrors().isEmpty(); }, 2000));
        EXPECT_EQ(dialogErrors(), QStringList{c.error});
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(inputs->contentEdit()->text(), QString::fromUtf8(c.content));
        EXPECT_EQ(controller->customRules().at(1), rule("DOMAIN-SUFFIX", "b1.example", "REJECT", false));
    }
    EXPECT_TRUE(stored().isEmpty()) << "nothing was saved";

    // A valid edit (Enter takes OK): the rule changes where it stands and stays a back rule.
    inputs->typeBox()->setCurrentText(QStringLiteral("DOMAIN-KEYWORD"));
    inputs->contentEdit()->setText(QStringLiteral(" video "));
    QTest::keyClick(inputs->contentEdit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->editDialog(); }, 2000));
    const QList<CustomRule> edited{rule("DOMAIN", "f1.example", "DIRECT", true),
                                   rule("DOMAIN-KEYWORD", "video", "DIRECT", false),
                                   rule("DOMAIN", "node.example", "My node", true)};
    EXPECT_EQ(controller->customRules(), edited);
    EXPECT_EQ(stored(), edited);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_EQ(bars().last()->title(), QStringLiteral("Saved"));
    EXPECT_EQ(editor->list()->model()->index(1, 0).data(Qt::DisplayRole).toString(), QStringLiteral("video"));
    EXPECT_EQ(currentRow(), 1) << "the edited rule stays current";

    // A rule aimed at a node the policy list does not offer keeps its target when saved unchanged;
    // its edit button opens it, and Esc closes without a change.
    clickRowButton(2, CustomRulesEditor::editButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return editor->editDialog() && editor->editDialog()->isVisible(); }, 2000));
    EXPECT_EQ(editor->editDialog()->inputs()->policyBox()->currentText(), QStringLiteral("My node"));
    QTest::keyClick(editor->editDialog(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->editDialog(); }, 2000));
    EXPECT_EQ(controller->customRules(), edited);
    clickRowButton(2, CustomRulesEditor::editButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return editor->editDialog() && editor->editDialog()->isVisible(); }, 2000));
    QTest::mouseClick(editor->editDialog()->okButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->editDialog(); }, 2000));
    EXPECT_EQ(controller->customRules(), edited);
}

TEST_F(CustomRulesPageTest, AltUpAndAltDownMoveTheCurrentRuleWithinItsSection) {
    build({rule("DOMAIN", "f1", "DIRECT", true), rule("DOMAIN", "b1", "DIRECT", false),
           rule("DOMAIN", "f2", "DIRECT", true), rule("DOMAIN", "b2", "DIRECT", false)});
    InfoListView* view = editor->list();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(2, 0));

    struct Step {
        Qt::Key key;
        QStringList order;
        int current;
    } steps[] = {
        {Qt::Key_Up, list({"f2", "b1", "f1", "b2"}), 0},   // past the back rule between
        {Qt::Key_Up, list({"f2", "b1", "f1", "b2"}), 0},   // already first: nothing
        {Qt::Key_Down, list({"f1", "b1", "f2", "b2"}), 2}, // and back
        {Qt::Key_Down, list({"f1", "b1", "f2", "b2"}), 2}, // the last front rule: nothing
    };
    for (const Step& step : steps) {
        QTest::keyClick(view, step.key, Qt::AltModifier);
        EXPECT_EQ(payloads(), step.order);
        EXPECT_EQ(currentRow(), step.current);
        EXPECT_EQ(storedPayloads(), step.order);
    }
    // The row buttons do the same: the first back rule down.
    clickRowButton(1, CustomRulesEditor::moveDownButton);
    EXPECT_EQ(payloads(), list({"f1", "b2", "f2", "b1"}));
    EXPECT_EQ(storedPayloads(), payloads());
    EXPECT_EQ(view->model()->index(3, 0).data(SubtitleRole).toString(), QStringLiteral("DOMAIN · back"));
    // Without a core nothing was reloaded.
    EXPECT_EQ(controller->rulesRevision(), 0);
    // Plain Up still walks the list.
    view->setCurrentIndex(view->model()->index(3, 0));
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(currentRow(), 2);
    EXPECT_EQ(payloads(), list({"f1", "b2", "f2", "b1"}));
    // Delete still removes the current rule.
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->customRules().size() == 3; }, 2000));
    EXPECT_EQ(payloads(), list({"f1", "b2", "b1"}));
}

} // namespace
