#pragma once

#include <QColor>
#include <QVector>
#include <QWidget>
#include <optional>

class QLabel;
class Sparkline;

// One figure of a dashboard: a caption, the value (its first word large and bold, the rest such
// as a unit small beside it on the same baseline) and, below, a sparkline of the history in the
// colour when both are given, else a 3 px bar in the colour, else the subtitle.
class Stat : public QWidget {
    Q_OBJECT
public:
    explicit Stat(QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setValue(const QString& value);
    void setSubtitle(const QString& subtitle);
    void setColor(std::optional<QColor> color);
    void setHistory(std::optional<QVector<qint64>> history);

    QString label() const;
    QString value() const { return _value; }
    Sparkline* sparkline() const { return _sparkline; }
    QWidget* bar() const { return _bar; }
    QLabel* subtitleLabel() const { return _subtitle; }
    QLabel* valueLabel() const { return _valueLabel; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshValue();
    void refreshFooter();

    QString _value;
    std::optional<QColor> _color;
    std::optional<QVector<qint64>> _history;
    QLabel* _label;
    QLabel* _valueLabel;
    Sparkline* _sparkline;
    QWidget* _bar;
    QLabel* _subtitle;
};
