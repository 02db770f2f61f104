/*
 * Gives screen readers an interface to the player's own widgets and keeps them told of popups.
 * install() registers factory() with Qt, which calls it with a class name and an object when an
 * interface is wanted, and puts a PopupWatcher on the application. The interfaces keep no copy of
 * what they report: each query reads the widget or its PlayerModel afresh, so there is nothing
 * here to bring up to date. The waveform's value text and its text interface both come from
 * content(), and so from positionText(), which keeps the two alike.
 */
#include "accessibility.h"

#include "emptystate.h"
#include "marqueetitle.h"
#include "timelabel.h"
#include "waveformview.h"

#include "formattime.h"
#include "playermodel.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace {

// Popups (the menu, the info popup) are windows Qt leaves out of the application's children,
// where a screen reader looks for what is open: while shown they are listed after the others.
QList<QWidget*> shownPopups()
{
    // Built anew at each call, so nothing has to be kept in step as popups come and go; an index
    // into it holds only until the next one shows or hides.
    QList<QWidget*> popups;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // windowType() is the type part of the window flags alone, so hints such as a frameless
        // window do not upset the comparison.
        if (widget->windowType() == Qt::Popup && widget->isVisible())
            popups.append(widget);
    }
    return popups;
}

// Qt's own children keep their indexes and the popups follow them. childCount(), child() and
// indexOfChild() must agree on that order: with two windows and one popup the count is 3, child(2)
// is the popup and indexOfChild() gives 2 for it.
class AccessibleApplication : public QAccessibleApplication {
public:
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return Accessibility::applicationName;
        return QAccessibleApplication::text(t);
    }

    int childCount() const override
    {
        return QAccessibleApplication::childCount() + static_cast<int>(shownPopups().size());
    }

    QAccessibleInterface* child(int index) const override
    {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QWidget*> popups = shownPopups();
        // An index past the last popup gives null instead of reading beyond the list.
        return index - windows < popups.size()
                   ? QAccessible::queryAccessibleInterface(popups.at(index - windows))
                   : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int index = QAccessibleApplication::indexOfChild(child);
        if (index >= 0 || !child)
            return index;
        // An interface whose object is no widget casts to null, which is never in the list, so it
        // ends as -1 like any stranger.
        const qsizetype popup = shownPopups().indexOf(qobject_cast<QWidget*>(child->object()));
        return popup < 0 ? -1 : QAccessibleApplication::childCount() + static_cast<int>(popup);
    }
};

// Tells screen readers of a popup coming and going as a child of the application.
class PopupWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool shown = event->type() == QEvent::Show;
        // As a filter on the application this sees the events of its other objects too, so the
        // cheap test of the type comes first. isWidgetType() is what makes the static_cast below
        // valid, and without an active reader no event is built.
        if ((shown || event->type() == QEvent::Hide) && watched->isWidgetType() &&
            QAccessible::isActive()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->windowType() == Qt::Popup) {
                // Destroyed: on the bus, the application's "children-changed:remove".
                QAccessibleEvent changed(widget, shown ? QAccessible::ObjectCreated
                                                       : QAccessible::ObjectDestroyed);
                QAccessible::updateAccessibility(&changed);
            }
        }
        // The event is only observed: the base class returns false, so it goes on to its receiver.
        return QObject::eventFilter(watched, event);
    }
};

// A text that can be read but not edited or selected.
class ReadOnlyText : public QAccessibleTextInterface {
public:
    // Selection and cursor are constants, and the calls that would change them do nothing, so a
    // reader asking for either gets a steady answer: none selected, cursor at 0.
    void selection(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        // Taken once, so that both offsets are clamped to the same text that is cut, though the
        // position may move between calls.
        const QString all = content();
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        // A negative end means the end of the text, and an end before the start gives an empty
        // text. In "1:05 of 3:00", 12 characters, text(8, -1) is "3:00" and text(8, 3) is empty.
        // The start has to be clamped first, being the lower limit here.
        endOffset = endOffset < 0
                        ? static_cast<int>(all.size())
                        : std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(content().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // The whole text is one run without attributes, whatever offset is asked for.
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

protected:
    virtual QString content() const = 0;
};

// A label drawn by hand, named by what it says.
template <typename Label, QString (Label::*says)() const>
class AccessibleLabel : public QAccessibleWidget {
public:
    // The method giving the name is a template argument, so one class serves labels whose getters
    // have different names. Taking a Label* here is what the cast in text() relies on.
    explicit AccessibleLabel(Label* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return (static_cast<Label*>(widget())->*says)();
        return QAccessibleWidget::text(t);
    }
};

class AccessibleWaveform : public QAccessibleWidget,
                           public QAccessibleValueInterface,
                           public ReadOnlyText {
public:
    explicit AccessibleWaveform(WaveformView* view)
        : QAccessibleWidget(view, QAccessible::Slider, QStringLiteral("position"))
    {}

    // The interfaces are separate bases at different addresses within the object, and a void*
    // forgets which one it points to: each pointer has to be cast to the very interface asked for
    // before it is returned.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        // Qt's bridge carries no text of a value: the value's text goes out as the slider's
        // text as well.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return content();
        if (t == QAccessible::Description)
            return description();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override
    {
        PlayerModel* model = this->model();
        return model ? model->current() : 0.0;
    }
    void setCurrentValue(const QVariant& value) override
    {
        PlayerModel* model = this->model();
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (model && ok)
            model->seek(seconds);
    }
    // Seconds, as currentValue() is. Without a model both are 0, which leaves an empty range with
    // the value still inside it.
    QVariant maximumValue() const override
    {
        PlayerModel* model = this->model();
        return model ? model->duration() : 0.0;
    }
    QVariant minimumValue() const override { return 0.0; }
    // A step of the arrow keys.
    QVariant minimumStepSize() const override { return 5.0; }

protected:
    QString content() const override { return Accessibility::positionText(model()); }

    // Which view shows, where it is not the waveform, and the loop region:
    // "spectrogram, loop 0:12 – 0:20".
    QString description() const
    {
        const PlayerModel* model = this->model();
        QStringList parts;
        if (model && model->showSpectrogram())
            parts.append(QStringLiteral("spectrogram"));
        // regionText() copes with a null model itself, so only the spectrogram needs the check
        // above.
        if (const QString region = Accessibility::regionText(model); !region.isEmpty())
            parts.append(region);
        return parts.join(QStringLiteral(", "));
    }

private:
    // Asked of the view at each query, so a change of model is followed; it may be null, and the
    // callers provide for that.
    PlayerModel* model() const { return static_cast<WaveformView*>(widget())->model(); }
};

// The empty player area: a button named by its first line (the invitation or the error), the
// second line its description, pressed or "open"ed to open a file.
class AccessibleEmptyState : public QAccessibleWidget {
public:
    explicit AccessibleEmptyState(EmptyState* view) : QAccessibleWidget(view, QAccessible::Button)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return view()->headline();
        if (t == QAccessible::Description)
            return EmptyState::hint();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        // Both names lead to the same signal in doAction(); a name added here must be let through
        // there as well.
        return {pressAction(), Accessibility::openAction()};
    }
    QString localizedActionDescription(const QString& action) const override
    {
        if (action == Accessibility::openAction())
            return EmptyState::tr("choose a file to play");
        return QAccessibleWidget::localizedActionDescription(action);
    }
    void doAction(const QString& action) override
    {
        // An unknown action is dropped. The others emit clicked(), the signal a mouse click ends
        // in, so both ways run the same code. With the view as the context, the queued call is
        // discarded if the view is destroyed first.
        if (action != pressAction() && action != Accessibility::openAction())
            return;
        // After the reader has its answer: the open dialog holds the caller until it closes.
        QMetaObject::invokeMethod(view(), &EmptyState::clicked, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    EmptyState* view() const { return static_cast<EmptyState*>(widget()); }
};

// The keys are class names as the meta-object gives them, so a renamed widget class needs its
// string changed here too. The casts rest on that match. Qt takes ownership of the interface
// returned.
QAccessibleInterface* factory(const QString& key, QObject* object)
{
    if (key == QLatin1String("QApplication") && object == qApp)
        return new AccessibleApplication;
    if (key == QLatin1String("WaveformView"))
        return new AccessibleWaveform(static_cast<WaveformView*>(object));
    if (key == QLatin1String("EmptyState"))
        return new AccessibleEmptyState(static_cast<EmptyState*>(object));
    if (key == QLatin1String("MarqueeTitle"))
        return new AccessibleLabel<MarqueeTitle, &MarqueeTitle::text>(
            static_cast<MarqueeTitle*>(object));
    if (key == QLatin1String("TimeLabel"))
        return new AccessibleLabel<TimeLabel, &TimeLabel::spokenText>(
            static_cast<TimeLabel*>(object));
    // Null leaves the object to Qt's other factories and its own interfaces.
    return nullptr;
}

} // namespace

namespace Accessibility {

QString positionText(const PlayerModel* model)
{
    if (!model)
        return {};
    return formatTime(model->current()) + QStringLiteral(" of ") + formatTime(model->duration());
}

QString regionText(const PlayerModel* model)
{
    // The region is kept as fractions of the duration, a negative side being open; with both open
    // there is no loop.
    if (!model || (model->regionStart() < 0 && model->regionEnd() < 0))
        return {};
    const double start = std::max(model->regionStart(), 0.0) * model->duration();
    // An open end becomes 1, the whole duration: in a file of 80 seconds, a start of -1 and an end
    // of 0.25 read as 0 to 20 seconds.
    const double end = (model->regionEnd() >= 0 ? model->regionEnd() : 1.0) * model->duration();
    return QStringLiteral("loop ") + formatTime(start) + QStringLiteral(" \u2013 ") +
           formatTime(end);
}

void install()
{
    // The initialiser of a static local runs once, which is what makes later calls do nothing. The
    // application object must exist by the first call, as the filter is installed on it.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        // The watcher is a child of the application and is deleted with it.
        qApp->installEventFilter(new PopupWatcher(qApp));
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Accessibility
