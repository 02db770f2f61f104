#include "accessibility.h"

#include "marqueetitle.h"
#include "timelabel.h"
#include "waveformview.h"

#include "formattime.h"
#include "playermodel.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>

#include <algorithm>

namespace {

class AccessibleApplication : public QAccessibleApplication {
public:
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return Accessibility::applicationName;
        return QAccessibleApplication::text(t);
    }
};

// A label drawn by hand, named by what it shows.
template <typename Label> class AccessibleLabel : public QAccessibleWidget {
public:
    explicit AccessibleLabel(Label* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<Label*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

class AccessibleWaveform : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleWaveform(WaveformView* view)
        : QAccessibleWidget(view, QAccessible::Slider, QStringLiteral("position"))
    {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            PlayerModel* model = this->model();
            return model ? formatTime(model->current()) + QStringLiteral(" / ") +
                               formatTime(model->duration())
                         : QString();
        }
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
    QVariant maximumValue() const override
    {
        PlayerModel* model = this->model();
        return model ? model->duration() : 0.0;
    }
    QVariant minimumValue() const override { return 0.0; }
    // A step of the arrow keys.
    QVariant minimumStepSize() const override { return 5.0; }

private:
    PlayerModel* model() const { return static_cast<WaveformView*>(widget())->model(); }

    // Which view shows, where it is not the waveform, and the loop region:
    // "spectrogram, loop 0:12 – 0:20".
    QString description() const
    {
        const PlayerModel* model = this->model();
        QStringList parts;
        if (model && model->showSpectrogram())
            parts.append(QStringLiteral("spectrogram"));
        if (const QString region = regionText(); !region.isEmpty())
            parts.append(region);
        return parts.join(QStringLiteral(", "));
    }

    // "loop 0:12 – 0:20", or nothing without a loop region.
    QString regionText() const
    {
        const PlayerModel* model = this->model();
        if (!model || (model->regionStart() < 0 && model->regionEnd() < 0))
            return {};
        const double start = std::max(model->regionStart(), 0.0) * model->duration();
        const double end = (model->regionEnd() >= 0 ? model->regionEnd() : 1.0) * model->duration();
        return QStringLiteral("loop ") + formatTime(start) + QStringLiteral(" \u2013 ") +
               formatTime(end);
    }
};

QAccessibleInterface* factory(const QString& key, QObject* object)
{
    if (key == QLatin1String("QApplication") && object == qApp)
        return new AccessibleApplication;
    if (key == QLatin1String("WaveformView"))
        return new AccessibleWaveform(static_cast<WaveformView*>(object));
    if (key == QLatin1String("MarqueeTitle"))
        return new AccessibleLabel<MarqueeTitle>(static_cast<MarqueeTitle*>(object));
    if (key == QLatin1String("TimeLabel"))
        return new AccessibleLabel<TimeLabel>(static_cast<TimeLabel*>(object));
    return nullptr;
}

} // namespace

namespace Accessibility {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Accessibility
