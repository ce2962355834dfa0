#pragma once

#include <QString>

// A node of the user's own, dialled through a subscription node (its relay).
struct LandingNode {
    QString name;     // proxy name in the runtime profile; unique, never empty
    QString rawYaml;  // one proxy definition in YAML; its own `name` key is ignored
    QString relay;    // subscription node to dial through; empty = dial directly
    QString position = QStringLiteral("end"); // "top", "after" or "end"
    QString after;    // with "after": the subscription node it is listed after

    bool operator==(const LandingNode&) const = default;
};
