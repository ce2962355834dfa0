/*
 * Creates a fixed count of blank items up front; later refreshes only rename them, so each item's
 * index never shifts.
 */
#include "ui/widgets/choice_box.h"

ChoiceBox::ChoiceBox(int count, QWidget* parent)
    : QComboBox(parent) {
    for (int i = 0; i < count; ++i)
        addItem(QString());
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void ChoiceBox::setChoices(const QStringList& texts, int current, const QString& name) {
    // Extra texts are ignored, and an item without a text keeps its old one.
    for (int i = 0; i < count() && i < texts.size(); ++i)
        setItemText(i, texts.at(i));
    setCurrentIndex(current);
    setAccessibleName(name);
    setToolTip(name);
}
