// karvi-profile SUBSCRIPTION [options]: prints the runtime profile exactly as the client writes it
// for the given subscription and settings, or with --lists the node and group lists the client
// shows. On failure the builder's message goes to standard error and the exit code is 1.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "profile/custom_rule.h"
#include "profile/lan_bypass.h"
#include "profile/landing_node.h"
#include "profile/profile_patcher.h"

namespace {

// fwrite writes the UTF-8 bytes as they are, so non-ASCII text passes through unchanged and an
// embedded NUL does not cut the output short.
void print(FILE* stream, const QByteArray& utf8) {
    std::fwrite(utf8.constData(), 1, std::size_t(utf8.size()), stream);
}

void print(FILE* stream, const QString& text) {
    print(stream, text.toUtf8());
}

// Exits from wherever it is called, including inside the try in main; std::exit does not unwind,
// so no local destructors run.
[[noreturn]] void fail(const QString& message) {
    print(stderr, message + u'\n');
    std::exit(1);
}

// Any file that cannot be opened ends the program with the file's error text; the content is
// decoded as UTF-8.
QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path + QStringLiteral(": ") + file.errorString());
    return QString::fromUtf8(file.readAll());
}

// A missing option gives `fallback`; a present one must be an integer from 0 to 65535, so "70000"
// or "abc" ends the program with exit code 1.
int intOption(const QCommandLineParser& parser, const QString& name, int fallback) {
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < 0 || value > 65535)
        fail(QStringLiteral("--%1: not a port: %2").arg(name, parser.value(name)));
    return value;
}

// ordered_json keeps insertion order, so the output lists mainGroup, nodes and groups, and each
// group's name, type and members, in that order.
QByteArray listsJson(const PatchedProfile& profile) {
    nlohmann::ordered_json out;
    out["mainGroup"] = profile.mainGroup.toStdString();
    out["nodes"] = nlohmann::ordered_json::array();
    for (const auto& node : profile.nodes)
        out["nodes"].push_back(node.toStdString());
    out["groups"] = nlohmann::ordered_json::array();
    for (const auto& group : profile.groups) {
        nlohmann::ordered_json g;
        g["name"] = group.name.toStdString();
        g["type"] = group.type.toStdString();
        g["members"] = nlohmann::ordered_json::array();
        for (const auto& member : group.members)
            g["members"].push_back(member.toStdString());
        out["groups"].push_back(std::move(g));
    }
    // dump() without an indent gives one compact line; main adds the trailing newline.
    return QByteArray::fromStdString(out.dump());
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("karvi-profile"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Renders the runtime profile the client writes for a subscription."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SUBSCRIPTION"),
                                 QStringLiteral("the subscription profile (YAML)"));
    // `valued` builds an option that takes a value, shown in the help as `valueName`; `flag`
    // builds a plain switch.
    const auto valued = [](const char* name, const char* description, const char* valueName) {
        return QCommandLineOption(QString::fromUtf8(name), QString::fromUtf8(description),
                                  QString::fromUtf8(valueName));
    };
    const auto flag = [](const char* name, const char* description) {
        return QCommandLineOption(QString::fromUtf8(name), QString::fromUtf8(description));
    };
    parser.addOptions({
        valued("custom-rules", "custom rules in the client's custom_rules.json format", "FILE"),
        valued("landing-nodes", "landing nodes in the client's landing_nodes.json format", "FILE"),
        valued("mixed-port", "local mixed port (default 7689)", "N"),
        valued("mode", "rule, global or direct (default rule)", "MODE"),
        flag("tun", "write a TUN section"),
        flag("allow-lan", "let other machines of the LAN use the mixed port"),
        valued("bypass-file", "custom bypass lines, as typed in the settings", "FILE"),
        flag("lan-bypass", "bypass private networks and LAN domains"),
        valued("dns-suffix", "a DNS suffix of this network (repeatable)", "S"),
        valued("controller-port", "REST controller port (default 9689)", "N"),
        flag("drop-dns-listen", "remove the subscription's own DNS listener"),
        valued("fake-ip-range", "fake-IP range to force", "R"),
        valued("secret", "controller secret", "S"),
        flag("strict-route", "strict-route in the TUN section"),
        flag("lists", "print the node and group lists instead of the profile"),
    });
    // QCommandLineParser::process handles --help itself and exits on unknown options before any
    // file is read.
    parser.process(app);
    // Exactly one positional argument is accepted. Anything else prints the help text to standard
    // error and returns 2, apart from the 1 used for a failed build.
    if (parser.positionalArguments().size() != 1) {
        print(stderr, parser.helpText());
        return 2;
    }

    const QString subscription = readText(parser.positionalArguments().first());
    QList<CustomRule> rules;
    if (parser.isSet(QStringLiteral("custom-rules"))) {
        const QString path = parser.value(QStringLiteral("custom-rules"));
        // A file that does not load ends the program instead of building a profile without rules.
        const auto loaded = CustomRulesFile::loadPath(path);
        if (!loaded)
            fail(path + QStringLiteral(": not a custom rules file (a JSON array)"));
        rules = *loaded;
    }
    QList<LandingNode> landing;
    if (parser.isSet(QStringLiteral("landing-nodes"))) {
        const QString path = parser.value(QStringLiteral("landing-nodes"));
        const auto loaded = LandingNodesFile::loadPath(path);
        if (!loaded)
            fail(path + QStringLiteral(": not a landing nodes file (a JSON array)"));
        landing = *loaded;
    }

    QStringList custom;
    if (parser.isSet(QStringLiteral("bypass-file"))) {
        const BypassParse parsed = LanBypass::parse(readText(parser.value(QStringLiteral("bypass-file"))));
        // Only the first unrecognized bypass line is reported, and nothing is built.
        if (!parsed.invalid.isEmpty())
            fail(QStringLiteral("Unrecognized line: ") + parsed.invalid.first());
        custom = parsed.entries;
    }
    // Repeated --dns-suffix values are collected in the order given and filtered before they enter
    // the bypass plan.
    const QStringList suffixes = LanBypass::filterSuffixes(parser.values(QStringLiteral("dns-suffix")));

    ProfileBuildOptions options;
    options.allowLan = parser.isSet(QStringLiteral("allow-lan"));
    options.bypass = BypassPlan::build(custom, suffixes, parser.isSet(QStringLiteral("lan-bypass")));
    // The default comes from ProfileBuildOptions itself, so --controller-port only overrides it
    // when given.
    options.controllerPort = intOption(parser, QStringLiteral("controller-port"), options.controllerPort);
    options.dropDnsListen = parser.isSet(QStringLiteral("drop-dns-listen"));
    // value() of an option that was not given is an empty string, which these two fields then
    // hold.
    options.fakeIpRange = parser.value(QStringLiteral("fake-ip-range"));
    options.secret = parser.value(QStringLiteral("secret"));
    options.strictRoute = parser.isSet(QStringLiteral("strict-route"));
    const int mixedPort = intOption(parser, QStringLiteral("mixed-port"), 7689);
    const QString mode =
        parser.isSet(QStringLiteral("mode")) ? parser.value(QStringLiteral("mode")) : QStringLiteral("rule");

    // Only KarviException is caught here: its message goes to standard error and the exit code is
    // 1.
    try {
        const PatchedProfile profile = ProfilePatcher::build(subscription, rules, landing, mixedPort, mode,
                                                             parser.isSet(QStringLiteral("tun")), options);
        // --lists replaces the profile with the JSON lists; the profile text itself is printed
        // with no newline added.
        if (parser.isSet(QStringLiteral("lists")))
            print(stdout, listsJson(profile) + '\n');
        else
            print(stdout, QByteArray::fromStdString(profile.text));
    } catch (const KarviException& e) {
        fail(e.message());
    }
    return 0;
}
