#pragma once

#include <QComboBox>
#include <QStringList>

// A compact drop-down of a fixed number of choices (a list's order, a period): as wide as its
// longest text in the current language and never narrower, so a search box beside it gives way
// instead. Its texts are set again on every refresh, since the language may have changed.
class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceBox(int count, QWidget* parent = nullptr);

    // The choices' texts in their order, the one shown, and what the box is called (its accessible
    // name and tooltip).
    void setChoices(const QStringList& texts, int current, const QString& name);
};
