// Walks a window's accessible interfaces as a screen reader would.
#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace quillon::test {

struct AccessibleNode {
    QString objectName;  // of the interface's object, if any
    QAccessible::Role role;
    QString name;
    QString description;
};

// Every interface below `root`, depth first. The children of tables and
// lists (their cells and entries) are not visited: they are data.
inline QList<AccessibleNode> AccessibleTree(QWidget* root)
{
    QList<AccessibleNode> nodes;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* iface, int depth) {
        if (iface == nullptr || !iface->isValid() || depth > 32)
            return;
        QObject* object = iface->object();
        nodes.push_back({object ? object->objectName() : QString(), iface->role(), iface->text(QAccessible::Name),
                         iface->text(QAccessible::Description)});
        const QAccessible::Role role = iface->role();
        if (role == QAccessible::Table || role == QAccessible::List || role == QAccessible::Tree)
            return;
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    return nodes;
}

}  // namespace quillon::test
