/*
 * Turns a WinTheme into one application style sheet, and gives screens helpers that tag widgets
 * with the dynamic properties winText, winSecondary and winRole, which that sheet's attribute
 * selectors match. winStyleSheet builds the rules from the theme's type ramp and colours, and
 * writes small SVG arrow files for the combo box rules to point to. Each setter changes a property
 * and then repolishes the widget so the selectors are matched again. The label and scroll-area
 * helpers build widgets that are already set up for the pages.
 */
#include "ui/theme/win_style.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include "platform/atomic_file.h"
#include "ui/theme/win_theme.h"

namespace {

// Style sheet colour text with alpha in 0..255, so opaque white gives "rgba(255, 255, 255, 255)".
// The result holds no %N, so it can pass through QString::arg again without being rewritten.
QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The combo box's arrow in `color`, as a small SVG file the style sheet can name. Written once per
// colour into a folder of this process's own (private, random name): never a fixed name in the shared
// temporary folder, where another user could plant a file of their choosing first.
QString comboArrowFile(const QColor& color) {
    // Created on the first call and kept for the life of the process; QTemporaryDir removes it and
    // its files when it is destroyed at exit. If the folder could not be made, an empty path is
    // returned and ends up as url("") in the sheet.
    static QTemporaryDir folder;
    if (!folder.isValid())
        return QString();
    // One file per RGB value: name() is "#rrggbb" and mid(1) drops the '#', so #5f5f5f becomes
    // combo-arrow-5f5f5f.svg. Alpha is not part of the name.
    const QString path = folder.filePath(QStringLiteral("combo-arrow-%1.svg").arg(color.name().mid(1)));
    // An existing file is reused, so a sheet rebuilt on a theme switch writes each colour at most
    // once per process.
    if (!QFileInfo::exists(path))
        writeFileAtomically(
            path, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" "
                                 "viewBox=\"0 0 10 10\"><path d=\"M1.5 3.5 L5 7 L8.5 3.5\" fill=\"none\" "
                                 "stroke=\"%1\" stroke-width=\"1.3\" stroke-linecap=\"round\" "
                                 "stroke-linejoin=\"round\"/></svg>")
                      .arg(color.name())
                      .toUtf8());
    // url() in a style sheet takes forward slashes, while a Windows temporary path would hold
    // backslashes.
    return QDir::fromNativeSeparators(path);
}

// The same colour with its alpha replaced, not multiplied: 0.6 gives an alpha of about 153,
// whatever the input's alpha was.
QString rgba(const QColor& color, double opacity) {
    QColor copy = color;
    copy.setAlphaF(static_cast<float>(opacity));
    return rgba(copy);
}

// These are the property values that the winText selectors match; the final return covers values
// outside the enum.
const char* roleName(TextRole role) {
    switch (role) {
    case TextRole::caption:
        return "caption";
    case TextRole::body:
        return "body";
    case TextRole::bodyStrong:
        return "bodyStrong";
    case TextRole::bodyLarge:
        return "bodyLarge";
    case TextRole::subtitle:
        return "subtitle";
    case TextRole::title:
        return "title";
    case TextRole::titleLarge:
        return "titleLarge";
    case TextRole::display:
        return "display";
    }
    return "body";
}

// The strings accent, subtle and link are shorter than the enumerator names and must match the
// winRole selectors in winStyleSheet. A value outside the enum gives an empty string, which no
// selector matches.
const char* roleName(WidgetRole role) {
    switch (role) {
    case WidgetRole::card:
        return "card";
    case WidgetRole::page:
        return "page";
    case WidgetRole::accentButton:
        return "accent";
    case WidgetRole::subtleButton:
        return "subtle";
    case WidgetRole::linkButton:
        return "link";
    }
    return "";
}

// One rule per ramp step. For example, caption at 12 px gives *[winText="caption"] { font-size:
// 12px; font-weight: N; }, where N is the numeric QFont::Weight value. Font families are not part
// of the rule.
QString textRule(TextRole role, const TextStyle& style) {
    return QStringLiteral("*[winText=\"%1\"] { font-size: %2px; font-weight: %3; }\n")
        .arg(QString::fromLatin1(roleName(role)))
        .arg(style.pixelSize)
        .arg(style.weight);
}

// Property selectors are matched when a widget is polished, so after a dynamic property changes
// the style has to unpolish and polish the widget again; update() then repaints it with the new
// rule.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

QString winStyleSheet(const WinTheme& t) {
    const Typography& type = t.typography;
    QString sheet;
    // Type ramp.
    sheet += textRule(TextRole::caption, type.caption);
    sheet += textRule(TextRole::body, type.body);
    sheet += textRule(TextRole::bodyStrong, type.bodyStrong);
    sheet += textRule(TextRole::bodyLarge, type.bodyLarge);
    sheet += textRule(TextRole::subtitle, type.subtitle);
    sheet += textRule(TextRole::title, type.title);
    sheet += textRule(TextRole::titleLarge, type.titleLarge);
    sheet += textRule(TextRole::display, type.display);
    sheet += QStringLiteral("*[winSecondary=\"true\"] { color: %1; }\n").arg(rgba(t.textSecondary));
    sheet +=
        QStringLiteral("QFrame#winContentLayer { background: %1; border: 1px solid %2; border-right: none; "
                       "border-bottom: none; border-top-left-radius: 8px; }\n")
            .arg(rgba(t.layerBackground), rgba(t.cardStroke));

    // This block is filled by two arg calls. The first, with nine values, fills %1 to %9 and
    // leaves %10 and above as they are. The second then fills the lowest numbers still left, so
    // its seven values map in order to %10 .. %16. To add a colour, append it to the second call
    // and use %17. Reordering either list moves colours between every rule that uses those
    // numbers. frameShape="4" is QFrame::HLine.
    sheet +=
        QStringLiteral(R"(
QWidget[winRole="page"], QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }
QScrollArea { border: none; }
QFrame[frameShape="4"] { border: none; background: %5; min-height: 1px; max-height: 1px; }
QFrame[winRole="card"] {
    background: %1; border: 1px solid %2; border-radius: 8px;
}
QToolTip { background: %1; color: %3; border: 1px solid %2; padding: 4px 6px; }
QPushButton, QToolButton {
    background: %4; color: %3; border: 1px solid %5; border-radius: 4px;
    padding: 5px 12px; min-height: 20px;
}
QPushButton:hover, QToolButton:hover { background: %6; }
QPushButton:pressed, QToolButton:pressed { color: %7; }
QPushButton:disabled, QToolButton:disabled { color: %8; }
QPushButton:focus, QToolButton:focus { border: 1px solid %9; }
QPushButton:checked, QToolButton:checked { background: %9; color: %10; border: 1px solid %9; }
QPushButton:checked:focus, QToolButton:checked:focus { border: 2px solid %3; padding: 4px 11px; }
QPushButton[winRole="accent"] { background: %9; color: %10; border: 1px solid %9; }
QPushButton[winRole="accent"]:hover { background: %11; border-color: %11; }
QPushButton[winRole="accent"]:pressed { background: %12; border-color: %12; }
QPushButton[winRole="accent"]:disabled { background: %5; border-color: %5; color: %8; }
QPushButton[winRole="subtle"], QToolButton[winRole="subtle"] { background: transparent; border: 1px solid transparent; }
QPushButton[winRole="subtle"]:hover, QToolButton[winRole="subtle"]:hover { background: %13; }
QPushButton[winRole="subtle"]:focus, QToolButton[winRole="subtle"]:focus { border: 1px solid %9; }
QPushButton[winRole="link"] {
    background: transparent; border: 1px solid transparent; color: %9; padding: 2px 4px;
}
QPushButton[winRole="link"]:hover { text-decoration: underline; }
QPushButton[winRole="link"]:focus { border: 1px solid %9; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
    background: %4; color: %3; border: 1px solid %5; border-bottom: 1px solid %14;
    border-radius: 4px; padding: 5px 10px; selection-background-color: %9; selection-color: %10;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
    background: %1; border-bottom: 2px solid %9;
}
QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: %8; }
QLineEdit QToolButton, QLineEdit QToolButton:hover, QLineEdit QToolButton:focus {
    background: transparent; border: none; padding: 0; min-height: 0;
}
QComboBox { padding-right: 30px; }
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right; width: 28px;
    border: none; background: transparent;
}
QComboBox QAbstractItemView { background: %1; color: %3; border: 1px solid %2; selection-background-color: %13; selection-color: %3; }
QMenu { background: %1; color: %3; border: 1px solid %2; padding: 4px; }
QMenu::item { padding: 6px 24px 6px 12px; border-radius: 4px; }
QMenu::item:selected { background: %13; }
QMenu::item:disabled { color: %8; }
QMenu::separator { height: 1px; background: %2; margin: 4px 0; }
QAbstractItemView { background: transparent; color: %3; border: none; outline: none; }
QAbstractItemView::item { border-radius: 4px; padding: 4px; }
QAbstractItemView::item:hover { background: %13; }
QAbstractItemView::item:selected { background: %15; color: %3; }
QHeaderView::section { background: transparent; color: %7; border: none; padding: 4px 8px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: %16; border-radius: 3px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background: %7; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QCheckBox, QRadioButton { color: %3; spacing: 8px; }
)")
            .arg(rgba(t.cardBackground), rgba(t.cardStroke), rgba(t.textPrimary), rgba(t.controlFill),
                 rgba(t.controlStroke), rgba(t.controlFillHover), rgba(t.textSecondary), rgba(t.textDisabled),
                 rgba(t.accentColor()))
            .arg(rgba(t.textOnAccent), rgba(t.accent.light), rgba(t.accent.dark), rgba(t.subtleFillHover),
                 rgba(t.textSecondary, 0.6), rgba(t.subtleFillSelected), rgba(t.textSecondary, 0.5));
    // Appended after the block to give the drop-down arrow its image. The enabled arrow uses the
    // secondary text colour and the disabled arrow uses the disabled colour, each from its own SVG
    // file.
    sheet += QStringLiteral("QComboBox::down-arrow { image: url(\"%1\"); width: 10px; height: 10px; }\n"
                            "QComboBox::down-arrow:disabled { image: url(\"%2\"); }\n")
                 .arg(comboArrowFile(t.textSecondary), comboArrowFile(t.textDisabled));
    return sheet;
}

void setTextRole(QWidget* widget, TextRole role) {
    widget->setProperty("winText", QString::fromLatin1(roleName(role)));
    repolish(widget);
}

// Stored as a bool property. The selector compares it against "true", so false leaves the widget's
// normal text colour.
void setSecondaryText(QWidget* widget, bool secondary) {
    widget->setProperty("winSecondary", secondary);
    repolish(widget);
}

void setWidgetRole(QWidget* widget, WidgetRole role) {
    widget->setProperty("winRole", QString::fromLatin1(roleName(role)));
    // A plain QWidget paints no style-sheet background unless this attribute is set, so it is set
    // for the two roles whose rules give a background.
    if (role == WidgetRole::card || role == WidgetRole::page)
        widget->setAttribute(Qt::WA_StyledBackground, true);
    repolish(widget);
}

QLabel* plainLabel(const QString& text, QWidget* parent, TextRole role) {
    auto* label = new QLabel(parent);
    // Set before the text, so Qt's automatic rich-text detection never applies, whatever the
    // string holds.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // A body label gets no winText property and keeps the application font, which applyTheme sets
    // to the body style; this also skips a repolish.
    if (role != TextRole::body)
        setTextRole(label, role);
    return label;
}

QScrollArea* pageScrollArea(QWidget* parent, bool sideways) {
    auto* scroll = new QScrollArea(parent);
    // The content widget follows the viewport's size, so with sideways false its width always
    // matches the view and only its height can overflow.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    if (!sideways)
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QWidget* scrollingContent(QWidget* page) {
    // Zero margins, so the scroll area fills the page from edge to edge.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = pageScrollArea(page);
    outer->addWidget(scroll);
    // Parented to the scroll area first; setWidget then moves it into the viewport and takes
    // ownership. The caller adds the layout.
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    return content;
}
