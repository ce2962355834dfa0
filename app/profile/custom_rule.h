#pragma once

#include <QString>

// A routing rule the user added.
struct CustomRule {
    QString type;    // rule type as the core knows it, e.g. "DOMAIN-SUFFIX"
    QString payload; // domain, keyword, range, country code or process name
    QString target;  // proxy group, "DIRECT", "REJECT" or a node name
    bool front = false; // before the subscription's rules; otherwise just before its MATCH

    bool operator==(const CustomRule&) const = default;
};
