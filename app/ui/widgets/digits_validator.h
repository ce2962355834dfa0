#pragma once

#include <QValidator>

// A box that takes numbers only: of what is typed or pasted, only the ASCII digits are kept, at most
// `maxDigits` of them; everything else is dropped rather than refused, so a paste keeps its digits.
class DigitsValidator : public QValidator {
public:
    DigitsValidator(int maxDigits, QObject* parent);
    State validate(QString& input, int& pos) const override;

private:
    int _maxDigits;
};
