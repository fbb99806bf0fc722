/*
 * Gives AdapterList its own screen-reader interface. The constructor installs a factory with Qt's
 * accessibility system. The factory answers only for the AdapterList class name, and what it
 * returns reports the box's accessible name as the name and the current text as the value. It
 * exposes the drop-down view as child 0 and, when there is one, the line edit as child 1, and both
 * of its actions toggle the popup. The interface keeps no state of its own: each call reads the
 * live combo box through Box().
 */
#include "app/AdapterList.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>

namespace quillon {

namespace {

// A combo box's accessible interface: the name is the widget's accessible
// name, the value the chosen entry's text; the children are the drop-down
// list and, for an editable box, its line edit; the actions open and close
// the drop-down.
// (QAccessibleWidget is an action interface already.)
class AdapterListAccessible : public QAccessibleWidget {
public:
    explicit AdapterListAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override
    {
        // An editable box reports the line edit's text, so typed text that matches no entry is
        // still the value. Any other kind of text, the name included, comes from the base class.
        if (kind == QAccessible::Value)
            return Box()->isEditable() ? Box()->lineEdit()->text() : Box()->currentText();
        return QAccessibleWidget::text(kind);
    }

    // This count must agree with child() and indexOfChild(): the view is always index 0, and the
    // line edit is index 1 only while it exists.
    int childCount() const override { return Box()->lineEdit() != nullptr ? 2 : 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(Box()->view());
        if (index == 1 && Box()->lineEdit() != nullptr)
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child == nullptr)
            return -1;
        if (child->object() == Box()->view())
            return 0;
        if (Box()->lineEdit() != nullptr && child->object() == Box()->lineEdit())
            return 1;
        return -1;
    }

    // There is no hit-testing by position, so a point never resolves to a child.
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // Expanded follows the popup's visibility, the same test doAction uses to choose between
        // hiding and showing it.
        s.expanded = Box()->view()->isVisible();
        s.editable = Box()->isEditable();
        return s;
    }

    // Both names lead to one behaviour in doAction and localizedActionDescription, so either
    // standard action works on the list.
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    QString localizedActionDescription(const QString& action) const override
    {
        if (action == showMenuAction() || action == pressAction())
            return QStringLiteral("Opens the list of adapters");
        return {};
    }

    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        // This is a toggle: an open list is closed and a closed one is opened, whichever of the
        // two names was asked for.
        if (Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The static_cast holds only because the factory creates this interface just for objects of
    // AdapterList's class, which derives from QComboBox.
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* AdapterListFactory(const QString& className, QObject* object)
{
    // Returns null for any other class name or a non-widget object, which leaves those objects to
    // Qt's other factories.
    if (object != nullptr && object->isWidgetType() && className == QLatin1String(AdapterList::staticMetaObject.className()))
        return new AdapterListAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

AdapterList::AdapterList(QWidget* parent) : QComboBox(parent)
{
    QAccessible::installFactory(AdapterListFactory);  // once: the list keeps each factory once
}

}  // namespace quillon
