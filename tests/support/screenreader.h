#pragma once

#include "eventwait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a screen reader reads of a running application over the real AT-SPI bus, through
// tests/support/atspi-tree (libatspi): the tree with roles, names, descriptions, states,
// actions, values and texts, and the actions and values it sets. The application must be shown
// on an X server (Qt's bridge lives in the xcb platform) under the accessibility bus of
// scripts/with-test-services.
//
// A node is the script's JSON object: "role", "name", "description", "states", "actions",
// "value" ({"current", "minimum", "maximum", "text"} or null), "text" (or null), "extents"
// ([x, y, width, height] on the screen, or null), "children".
namespace AccessibleTree {

using Node = QJsonObject;
using Match = std::function<bool(const Node&)>;

inline QStringList strings(const QJsonValue& list)
{
    QStringList result;
    for (const QJsonValue& item : list.toArray())
        result.append(item.toString());
    return result;
}

inline QString role(const Node& node)
{
    return node.value(QLatin1String("role")).toString();
}
inline QString name(const Node& node)
{
    return node.value(QLatin1String("name")).toString();
}
inline QString description(const Node& node)
{
    return node.value(QLatin1String("description")).toString();
}
inline bool hasState(const Node& node, const QString& state)
{
    return strings(node.value(QLatin1String("states"))).contains(state);
}
inline QStringList actions(const Node& node)
{
    return strings(node.value(QLatin1String("actions")));
}
// The Text interface's content; absent when the node has none.
inline std::optional<QString> text(const Node& node)
{
    const QJsonValue value = node.value(QLatin1String("text"));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}
// The Value interface's "current", "minimum", "maximum"; absent without one.
inline std::optional<double> value(const Node& node, const char* which = "current")
{
    const QJsonValue value = node.value(QLatin1String("value"));
    if (!value.isObject())
        return std::nullopt;
    const QJsonValue number = value.toObject().value(QLatin1String(which));
    return number.isDouble() ? std::optional<double>(number.toDouble()) : std::nullopt;
}
// Where the node lies on the screen; empty when unknown.
inline QRect extents(const Node& node)
{
    const QJsonArray box = node.value(QLatin1String("extents")).toArray();
    return box.size() == 4 ? QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt())
                           : QRect();
}
inline QList<Node> children(const Node& node)
{
    QList<Node> result;
    for (const QJsonValue& child : node.value(QLatin1String("children")).toArray())
        result.append(child.toObject());
    return result;
}

// The first node, depth first from node itself, that matches.
inline std::optional<Node> find(const Node& node, const Match& match)
{
    if (match(node))
        return node;
    for (const Node& child : children(node)) {
        if (std::optional<Node> found = find(child, match))
            return found;
    }
    return std::nullopt;
}
inline std::optional<Node> find(const Node& node, const QString& role, const QString& name)
{
    return find(node, [&](const Node& n) {
        return AccessibleTree::role(n) == role && AccessibleTree::name(n) == name;
    });
}
// Every node of the tree, depth first.
inline QList<Node> all(const Node& node)
{
    QList<Node> result{node};
    for (const Node& child : children(node))
        result.append(all(child));
    return result;
}

} // namespace AccessibleTree

// A screen reader's view of one application: "pid:N" or its accessible name.
class ScreenReader {
public:
    explicit ScreenReader(QString application) : m_application(std::move(application)) {}

    static QString script()
    {
        return QStringLiteral(TOLVANE_SOURCE_DIR "/tests/support/atspi-tree");
    }

    // The application's whole tree now; empty when it is not on the bus (yet).
    AccessibleTree::Node tree() const
    {
        QByteArray output;
        if (run({QStringLiteral("dump"), m_application}, &output) != 0)
            return {};
        return QJsonDocument::fromJson(output).object();
    }

    // Runs the tree's reads until match finds a node; that node, or absent when the time is up.
    std::optional<AccessibleTree::Node> waitFor(const AccessibleTree::Match& match,
                                                int milliseconds = 15000) const
    {
        std::optional<AccessibleTree::Node> found;
        ::waitFor(
            [&] {
                const AccessibleTree::Node root = tree();
                found = root.isEmpty() ? std::nullopt : AccessibleTree::find(root, match);
                return found.has_value();
            },
            milliseconds);
        return found;
    }
    std::optional<AccessibleTree::Node> waitFor(const QString& role, const QString& name,
                                                int milliseconds = 15000) const
    {
        return waitFor(
            [&](const AccessibleTree::Node& n) {
                return AccessibleTree::role(n) == role && AccessibleTree::name(n) == name;
            },
            milliseconds);
    }

    // Performs the action (libatspi's name, e.g. "Press") of the first node with this role and
    // name; true when it was found and done.
    bool act(const QString& role, const QString& name,
             const QString& action = QStringLiteral("Press")) const
    {
        return run({QStringLiteral("action"), m_application, role, name, action}) == 0;
    }
    // Sets the value of the first node with this role and name.
    bool setValue(const QString& role, const QString& name, double value) const
    {
        return run({QStringLiteral("value"), m_application, role, name,
                    QString::number(value, 'f', 6)}) == 0;
    }

private:
    int run(const QStringList& arguments, QByteArray* output = nullptr) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(script(), arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString m_application;
};
