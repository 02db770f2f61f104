/*
 * Gives screen readers interfaces for three of the shell's widget classes, chosen by class name in
 * a factory that install() registers with Qt.
 */
#include "appaccessibility.h"

#include "infoview.h"
#include "playerwindow.h"
#include "shortcutrow.h"

#include "accessibility.h"

#include <QAccessibleWidget>

namespace {

// A label that stands for the widgets in it.
class AccessibleRow : public QAccessibleWidget {
public:
    explicit AccessibleRow(QWidget* row) : QAccessibleWidget(row, QAccessible::StaticText) {}

    // The four overrides must agree that the row is a leaf; any left at its default could still
    // lead to the inner widgets.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

QAccessibleInterface* factory(const QString& key, QObject* object)
{
    if (key == QLatin1String("PlayerWindow"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (key == QLatin1String("InfoView"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
    if (key == QLatin1String("ShortcutRow"))
        return new AccessibleRow(static_cast<QWidget*>(object));
    // Null lets Qt try other factories, then the base class's name.
    return nullptr;
}

} // namespace

namespace AppAccessibility {

void install()
{
    // The static's initialiser runs on the first call only, so the factory is not registered
    // twice.
    static const bool installed = [] {
        Accessibility::install();
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace AppAccessibility
