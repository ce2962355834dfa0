/*
 * A modal dialog for adding or editing a landing node: its name, protocol, relay node, position in
 * the list and raw YAML parameters. The chosen protocol, relay, position and anchor live in
 * members that the combo boxes' activated handlers update, while the name and YAML are read from
 * their editors only in save. Choosing another protocol replaces the YAML with that protocol's
 * template but carries over the fields the user changed. The position row is refilled from the
 * controller's subscription nodes whenever the position changes. save validates the input, stores
 * the node in _result and accepts; it makes no call on the controller.
 */
#include "ui/landing/landing_editor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "state/app_controller.h"
#include "ui/theme/win_style.h"
#include "ui/widgets/confirm_dialog.h"
#include "ui/widgets/info_bar.h"

namespace {

// One width for the protocol and position selectors, so the two right-hand columns line up.
constexpr int kSelectorWidth = 180;

QLabel* note(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent, TextRole::caption);
    setSecondaryText(label);
    label->setWordWrap(true);
    return label;
}

// Long node names are cut with an ellipsis rather than widening the dialog.
void elideItems(QComboBox* box) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // At least 12 characters of width are reserved; longer item texts are cut at the right.
    box->setMinimumContentsLength(12);
    box->view()->setTextElideMode(Qt::ElideRight);
}

// Unknown keys yield an empty string, which chooseProtocol takes as nothing to switch to.
QString templateOf(const QString& protocol) {
    for (const auto& [key, text] : landingTemplates())
        if (key == protocol)
            return text;
    return {};
}

// The top-level entries of a flat YAML mapping as typed, in order: each key with its lines (the key's
// own line and the indented lines below it).
QList<QPair<QString, QString>> topLevelEntries(const QString& text) {
    // A key line starts in column 0 with a character that is not whitespace, '#', ':' or '-', and
    // its first colon is followed by whitespace or the end of the line. So "server: a.b" gives key
    // "server", while "  port: 1", "# note" and "- x" are not keys.
    static const QRegularExpression keyLine(QStringLiteral("^([^\\s#:\\-][^:]*):(?:\\s|$)"));
    QList<QPair<QString, QString>> entries;
    for (const QString& line : text.split(u'\n')) {
        const auto match = keyLine.match(line);
        if (match.hasMatch())
            entries.append({match.captured(1).trimmed(), line});
        else if (!entries.isEmpty() && (line.isEmpty() || line.front().isSpace()))
            entries.last().second += u'\n' + line;
    }
    // Trailing whitespace, including blank lines joined at the end, is cut so that joining entries
    // does not pile up blank lines.
    for (auto& entry : entries)
        while (!entry.second.isEmpty() && entry.second.back().isSpace())
            entry.second.chop(1);
    return entries;
}

// What follows the key's colon, trimmed: "" for a field left empty.
QString entryValue(const QPair<QString, QString>& entry) {
    // Keys contain no colon, so the first colon is the key's own; for a nested entry the value is
    // its indented lines, for example "tls:\n  sni: x" gives "sni: x".
    return entry.second.mid(entry.second.indexOf(u':') + 1).trimmed();
}

// The template of the new protocol, keeping what the user filled in for a field both templates
// share: a value that is set and differs from the previous template's own.
QString keepTypedFields(const QString& newTemplate, const QString& typed, const QString& oldTemplate) {
    // The previous template's value for each key, used to tell a typed value from one left at its
    // default.
    QHash<QString, QString> defaults;
    for (const auto& entry : topLevelEntries(oldTemplate))
        defaults.insert(entry.first, entryValue(entry));
    QHash<QString, QPair<QString, QString>> filled;
    for (const auto& entry : topLevelEntries(typed)) {
        const QString value = entryValue(entry);
        // "type" is never carried over, so the new template's type line always wins. If the old
        // template had "port: 443" and the user typed 8443, the typed line is kept; left at 443,
        // the new template's port is used.
        if (entry.first != QStringLiteral("type") && !value.isEmpty() && value != defaults.value(entry.first))
            filled.insert(entry.first, entry);
    }
    QStringList lines;
    for (const auto& entry : topLevelEntries(newTemplate))
        lines << (filled.contains(entry.first) ? filled.value(entry.first).second : entry.second);
    return lines.join(u'\n');
}

} // namespace

LandingEditor::LandingEditor(AppController& controller, std::optional<LandingNode> editing, QWidget* parent)
    : QDialog(parent)
    , _controller(controller)
    , _editing(std::move(editing))
    , _protocol(defaultLandingProtocol)
    , _position(QStringLiteral("end"))
    , _name(new QLineEdit)
    , _protocolBox(new QComboBox)
    , _relayBox(new QComboBox)
    , _positionBox(new QComboBox)
    , _afterBox(new QComboBox)
    , _yaml(new QPlainTextEdit)
    , _ok(new QPushButton)
    , _cancel(new QPushButton) {
    const AppStrings& s = controller.strings();
    setModal(true);
    setMaximumSize(kMaxWidth, kMaxHeight);
    resize(kMaxWidth, kMaxHeight);
    setWindowTitle(_editing ? s.editLandingNode : s.addLandingNode);

    QString yaml = templateOf(defaultLandingProtocol);
    // When editing, the fields start from the node; the anchor is kept only for the "after"
    // position, and the protocol is read from the node's YAML, falling back to the default when it
    // cannot be found.
    if (_editing) {
        _name->setText(_editing->name);
        yaml = _editing->rawYaml;
        _relay = _editing->relay;
        _position = LandingPosition::normalize(_editing->position);
        _after = _position == QStringLiteral("after") ? _editing->after : QString();
        _protocol = landingProtocolOf(_editing->rawYaml).value_or(defaultLandingProtocol);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = pageScrollArea(this, false);
    auto* content = new QWidget;
    setWidgetRole(content, WidgetRole::page);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 12);
    layout->setSpacing(10);
    layout->addWidget(plainLabel(windowTitle(), content, TextRole::subtitle));

    QLabel* nameLabel = plainLabel(s.landingName, content);
    nameLabel->setBuddy(_name);
    layout->addWidget(nameLabel);
    auto* nameRow = new QHBoxLayout;
    _name->setPlaceholderText(s.landingNamePlaceholder);
    _name->setAccessibleName(s.landingName);
    _name->setToolTip(s.landingName);
    nameRow->addWidget(_name, 1);
    for (const auto& [key, text] : landingTemplates())
        _protocolBox->addItem(key, key);
    // A protocol that is not a template key makes findData return -1, so the box shows no
    // selection.
    _protocolBox->setCurrentIndex(_protocolBox->findData(_protocol));
    _protocolBox->setFixedWidth(kSelectorWidth);
    _protocolBox->setAccessibleName(s.landingProtocol);
    _protocolBox->setToolTip(s.landingProtocol);
    nameRow->addWidget(_protocolBox);
    layout->addLayout(nameRow);

    // The first relay item carries empty data, so picking it clears _relay.
    _relayBox->addItem(s.noRelay, QString());
    for (const QString& option : relayOptions())
        _relayBox->addItem(option, option);
    // An empty relay, or one no longer offered (findData gives -1), shows the "no relay" item at
    // index 0.
    const int relayIndex = _relay.isEmpty() ? 0 : _relayBox->findData(_relay);
    _relayBox->setCurrentIndex(relayIndex > 0 ? relayIndex : 0);
    _relayBox->setAccessibleName(s.relayNode);
    _relayBox->setToolTip(s.relayNode);
    elideItems(_relayBox);
    QLabel* relayLabel = plainLabel(s.relayNode, content);
    relayLabel->setBuddy(_relayBox);
    layout->addWidget(relayLabel);
    layout->addWidget(_relayBox);
    layout->addWidget(note(s.relayNote, content));

    QLabel* positionLabel = plainLabel(s.positionInList, content);
    positionLabel->setBuddy(_positionBox);
    layout->addWidget(positionLabel);
    auto* positionRow = new QHBoxLayout;
    _positionBox->setFixedWidth(kSelectorWidth);
    _positionBox->setAccessibleName(s.positionInList);
    _positionBox->setToolTip(s.positionInList);
    positionRow->addWidget(_positionBox);
    _afterBox->setAccessibleName(s.afterWhichNode);
    _afterBox->setToolTip(s.afterWhichNode);
    elideItems(_afterBox);
    positionRow->addWidget(_afterBox, 1);
    positionRow->addStretch(); // keeps the selector at the left while the anchor is hidden
    layout->addLayout(positionRow);
    layout->addWidget(note(s.positionNote, content));

    QLabel* yamlLabel = plainLabel(s.nodeParams, content);
    yamlLabel->setBuddy(_yaml);
    layout->addWidget(yamlLabel);
    // Consolas is preferred, with the system's fixed-width font as the fallback family.
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    mono.setFamilies(
        {QStringLiteral("Consolas"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    mono.setPixelSize(13);
    _yaml->setFont(mono);
    _yaml->setPlainText(yaml);
    _yaml->setTabChangesFocus(true);
    _yaml->setAccessibleName(s.nodeParams);
    // The editor is 8 to 12 text lines tall plus 12 px; at a line spacing of 16 px that is 140 to
    // 204 px.
    const int line = QFontMetrics(mono).lineSpacing();
    _yaml->setMinimumHeight(8 * line + 12);
    _yaml->setMaximumHeight(12 * line + 12);
    layout->addWidget(_yaml);
    layout->addWidget(note(s.paramsNote, content));
    layout->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    outer->addLayout(dialogButtonRow(_cancel, s.cancel, _ok, s.ok, QMargins(24, 8, 24, 16)));

    // Fills the position row once from the initial state; afterwards choosePosition refills it.
    refreshPositionRow();
    connect(_protocolBox, &QComboBox::activated, this, &LandingEditor::chooseProtocol);
    connect(_relayBox, &QComboBox::activated, this,
            [this](int index) { _relay = _relayBox->itemData(index).toString(); });
    connect(_positionBox, &QComboBox::activated, this, &LandingEditor::choosePosition);
    connect(_afterBox, &QComboBox::activated, this,
            [this](int index) { _after = _afterBox->itemText(index); });
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_ok, &QPushButton::clicked, this, &LandingEditor::save);
}

QStringList LandingEditor::relayOptions() const {
    // Offers every controller node whose name is not a landing node, keeping the controller's
    // order, so a landing node cannot be chosen as a relay.
    QSet<QString> landing;
    for (const LandingNode& node : _controller.landingNodes())
        landing.insert(node.name);
    QStringList options;
    for (const QString& name : _controller.nodes())
        if (!landing.contains(name))
            options << name;
    return options;
}

QStringList LandingEditor::anchors() const {
    QStringList names = _controller.subscriptionNodes();
    // A saved anchor that is no longer a subscription node is appended, so it can still be shown
    // and kept.
    if (_position == QStringLiteral("after") && !_after.isEmpty() && !names.contains(_after))
        names << _after;
    return names;
}

void LandingEditor::chooseProtocol(int index) {
    const QString key = _protocolBox->itemData(index).toString();
    const QString chosen = templateOf(key);
    // An unknown protocol leaves both the YAML and _protocol untouched.
    if (chosen.isEmpty())
        return;
    // The merge needs the previous protocol's template, so _protocol is changed only after it.
    _yaml->setPlainText(keepTypedFields(chosen, _yaml->toPlainText(), templateOf(_protocol)));
    _protocol = key;
}

void LandingEditor::choosePosition(int index) {
    const QString value = _positionBox->itemData(index).toString();
    // Picking the current position again does nothing, so the chosen anchor is kept.
    if (value == _position)
        return;
    _position = value;
    // Switching to "after" preselects the first anchor (empty when there is none); any other
    // position clears it.
    _after = value == QStringLiteral("after") ? anchors().value(0) : QString();
    refreshPositionRow();
}

void LandingEditor::refreshPositionRow() {
    const AppStrings& s = _controller.strings();
    const QStringList anchorNames = anchors();
    _positionBox->clear();
    _positionBox->addItem(s.positionLast, QStringLiteral("end"));
    _positionBox->addItem(s.positionFirst, QStringLiteral("top"));
    // "after" is offered only when there is at least one anchor; a position not in the box falls
    // back to index 0, "last".
    if (!anchorNames.isEmpty())
        _positionBox->addItem(s.positionAfterNode, QStringLiteral("after"));
    const int shown = _positionBox->findData(_position);
    _positionBox->setCurrentIndex(shown >= 0 ? shown : 0);

    // The anchor box is shown only for "after" with anchors to pick from; the row's stretch keeps
    // the selector at the left when it is hidden.
    const bool afterShown = _position == QStringLiteral("after") && !anchorNames.isEmpty();
    _afterBox->clear();
    if (afterShown) {
        _afterBox->addItems(anchorNames);
        const int at = int(anchorNames.indexOf(_after));
        // An anchor not in the list shows the first one instead.
        _afterBox->setCurrentIndex(at >= 0 ? at : 0);
    }
    _afterBox->setVisible(afterShown);
}

void LandingEditor::save() {
    const AppStrings& s = _controller.strings();
    const QString name = _name->text().trimmed();
    const QString yaml = _yaml->toPlainText().trimmed();
    // The checks run in order (name, then non-empty YAML, then complete YAML); the first failure
    // shows an error bar over the dialog and keeps it open.
    if (name.isEmpty()) {
        showInfo(this, s.nameRequired, {}, true);
        return;
    }
    if (yaml.isEmpty()) {
        showInfo(this, s.paramsRequired, {}, true);
        return;
    }
    if (!LandingNode::yamlComplete(yaml)) {
        showInfo(this, s.paramsIncomplete, {}, true);
        return;
    }
    LandingNode node;
    node.name = name;
    node.rawYaml = yaml;
    node.relay = _relay;
    node.position = _position;
    // With "after" the anchor is the one shown when none was picked.
    node.after =
        _position == QStringLiteral("after") ? (_after.isEmpty() ? anchors().value(0) : _after) : QString();
    // Callers read the node from _result once the dialog has been accepted.
    _result = node;
    accept();
}
