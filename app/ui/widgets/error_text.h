#pragma once

#include <QLabel>

// An inline error under a field: red, 12 px, a little below the field above it. Hidden while
// there is no text.
class ErrorText : public QLabel {
    Q_OBJECT
public:
    explicit ErrorText(const QString& text = {}, QWidget* parent = nullptr);
    void setError(const QString& text);
};
