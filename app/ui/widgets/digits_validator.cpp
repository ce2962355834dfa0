/*
 * Filters any input down to its first maxDigits ASCII digits, always reports it acceptable, and
 * moves the cursor to match.
 */
#include "ui/widgets/digits_validator.h"

DigitsValidator::DigitsValidator(int maxDigits, QObject* parent)
    : QValidator(parent)
    , _maxDigits(maxDigits) {}

QValidator::State DigitsValidator::validate(QString& input, int& pos) const {
    QString kept;
    int keptBeforeCursor = 0;
    for (int i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c < u'0' || c > u'9' || kept.size() == _maxDigits)
            continue;
        kept.append(c);
        // The cursor lands after the kept digits that were before it: "1a23" with pos 3 becomes
        // "123" with pos 2.
        if (i < pos)
            ++keptBeforeCursor;
    }
    input = kept;
    pos = keptBeforeCursor;
    return Acceptable;
}
