/*
 * Filters the application's events and turns single key presses into calls on the player model.
 * eventFilter() sorts out what is not the player's, then handleKey() tries the character a press
 * produced before its key code. The result decides whether the press ends here or goes on to the
 * focused widget.
 */
#include "keymonitor.h"

#include "playermodel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

KeyMonitor::KeyMonitor(PlayerModel* model, QObject* parent) : QObject(parent), m_model(model)
{
    qApp->installEventFilter(this);
}

KeyMonitor::~KeyMonitor()
{
    // qApp is null when the application went first; its filters went with it.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool KeyMonitor::handleKey(PlayerModel& model, const QKeyEvent& event)
{
    // Shift is not among these: it picks the longer skip, and some layouts need it for a bracket
    // or backslash.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const double step = (event.modifiers() & Qt::ShiftModifier) ? 15 : 5;

    // Lower case makes "R", from Shift or Caps Lock, act as "r". Space and Return have text too,
    // but it matches none of the characters below, so they reach the switch.
    const QString characters = event.text().toLower();
    if (characters == QLatin1String("r")) {
        model.setRepeatOn(!model.repeatOn());
        return true;
    }
    if (characters == QLatin1String("k")) {
        model.setKeepPosition(!model.keepPosition());
        return true;
    }
    if (characters == QLatin1String("l")) {
        model.setLevelMatch(!model.levelMatch());
        return true;
    }
    if (characters == QLatin1String("f")) {
        model.setShowFolder(!model.showFolder());
        return true;
    }
    if (characters == QLatin1String("s")) {
        model.setShowSpectrogram(!model.showSpectrogram());
        return true;
    }
    if (characters == QLatin1String("[")) {
        model.markRegionStart();
        return true;
    }
    if (characters == QLatin1String("]")) {
        model.markRegionEnd();
        return true;
    }
    if (characters == QLatin1String("\\")) {
        model.clearRegion();
        return true;
    }

    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        model.restart();
        return true;
    case Qt::Key_Space:
        model.toggle();
        return true;
    case Qt::Key_Left:
        model.skip(-step);
        return true;
    case Qt::Key_Right:
        model.skip(step);
        return true;
    case Qt::Key_Down:
        // With no folder list to step through, the arrow is left to the focused widget.
        if (!model.showFolder())
            return false;
        model.step(+1);
        return true;
    case Qt::Key_Up:
        if (!model.showFolder())
            return false;
        model.step(-1);
        return true;
    default:
        return false;
    }
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_model)
        return QObject::eventFilter(watched, event);
    // A file dialog's name field or a menu's arrow keys are not the player's to take.
    if (QApplication::activeModalWidget() ||
        qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        return false;
    // The type tested above makes the cast valid. Only a QMenu holds the keys back: with another
    // popup open, such as InfoView, the shortcuts still work.
    return handleKey(*m_model, *static_cast<QKeyEvent*>(event));
}
