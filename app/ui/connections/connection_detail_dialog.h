#pragma once

#include <QDialog>
#include <optional>

#include "core/clash_api.h"
#include "ui/connections/connections_model.h"

struct AppStrings;
class QLabel;
class QPushButton;

// A fixed picture of one connection at the moment it was opened: target, rule, chain, network,
// process, inbound, addresses, how long it has been open, data and speed. Esc or "Close" closes it; Enter
// closes the connection.
class ConnectionDetailDialog : public QDialog {
    Q_OBJECT
public:
    // `age`: how long the connection has been open, "" when not known (the row is left out).
    ConnectionDetailDialog(const ConnectionInfo& info, std::optional<ConnectionRate> rate, const QString& age,
                           const AppStrings& strings, QWidget* parent);

    const QString& connectionId() const { return _id; }
    QPushButton* closeButton() const { return _close; }
    QPushButton* closeConnectionButton() const { return _closeConnection; }
    // The value shown beside a label, empty when that row is left out.
    QString value(const QString& label) const;

    static constexpr int kMaxWidth = 560;
    static constexpr int kLabelWidth = 96;

signals:
    void closeConnectionRequested(const QString& id);

private:
    QString _id;
    QList<std::pair<QString, QLabel*>> _rows;
    QPushButton* _close;
    QPushButton* _closeConnection;
};
