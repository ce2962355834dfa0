#pragma once

#include <QDialog>
#include <optional>

#include "profile/landing_node.h"

class AppController;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The dialog that adds or edits a landing node: name, protocol template, relay, place in the node
// lists and the proxy definition in YAML. OK checks the fields and closes with the node; Cancel or
// Esc closes without one.
class LandingEditor : public QDialog {
    Q_OBJECT
public:
    // `editing`: the node to change; none adds a new one.
    LandingEditor(AppController& controller, std::optional<LandingNode> editing, QWidget* parent);

    // The node the dialog closed with; none while open or when cancelled.
    const std::optional<LandingNode>& result() const { return _result; }
    const std::optional<LandingNode>& editing() const { return _editing; }

    const QString& protocol() const { return _protocol; }
    const QString& relay() const { return _relay; }
    const QString& position() const { return _position; }
    const QString& after() const { return _after; }
    // The subscription nodes offered as relays (landing nodes left out).
    QStringList relayOptions() const;
    // The nodes a landing node can be listed after; a stale chosen one stays among them.
    QStringList anchors() const;

    QLineEdit* nameEdit() const { return _name; }
    QComboBox* protocolBox() const { return _protocolBox; }
    QComboBox* relayBox() const { return _relayBox; }
    QComboBox* positionBox() const { return _positionBox; }
    QComboBox* afterBox() const { return _afterBox; }
    QPlainTextEdit* yamlEdit() const { return _yaml; }
    QPushButton* okButton() const { return _ok; }
    QPushButton* cancelButton() const { return _cancel; }

    // What OK does: checks the fields; closes with the node when they are complete.
    void save();

    static constexpr int kMaxWidth = 620;
    static constexpr int kMaxHeight = 720;

private:
    void chooseProtocol(int index);
    void choosePosition(int index);
    void refreshPositionRow();

    AppController& _controller;
    std::optional<LandingNode> _editing;
    std::optional<LandingNode> _result;
    QString _protocol;
    QString _relay;
    QString _position;
    QString _after;
    QLineEdit* _name;
    QComboBox* _protocolBox;
    QComboBox* _relayBox;
    QComboBox* _positionBox;
    QComboBox* _afterBox;
    QPlainTextEdit* _yaml;
    QPushButton* _ok;
    QPushButton* _cancel;
};
