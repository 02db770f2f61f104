#include "palette.h"
#include "playerview.h"
#include "waveformview.h"

#include "playermodel.h"
#include "pulseconnection.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QPainter>
#include <QTimer>
#include <QUrl>

// Shows the window content alone in a plain window, to look at it under a real X server:
//   views_preview [--dark] [--width N] [--folder] [--spectrogram] [--at FRACTION] [--hover X]
//                 [--hover-y Y] [FILE]
// FILE is opened and held paused at FRACTION; --hover moves the real pointer to X (and Y) on the
// waveform.
namespace {

class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Palette::background(palette()));
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--dark"))) {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 42));
        dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
        dark.setColor(QPalette::Mid, QColor(70, 70, 72));
        QApplication::setPalette(dark);
    }
    auto option = [&](const QString& name, double fallback) {
        const int at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toDouble() : fallback;
    };
    const int width = static_cast<int>(option(QStringLiteral("--width"), 560));
    const double fraction = option(QStringLiteral("--at"), -1);
    const double hover = option(QStringLiteral("--hover"), -1);
    const double hoverY = option(QStringLiteral("--hover-y"), 30);
    const bool folder = args.contains(QStringLiteral("--folder"));
    const bool spectrogram = args.contains(QStringLiteral("--spectrogram"));
    const QString file =
        args.isEmpty() || args.last().startsWith(QStringLiteral("--")) ? QString() : args.last();
    int status = 0;
    {
        PlayerModel model;
        model.setShowFolder(folder);
        model.setShowSpectrogram(spectrogram);
        Backdrop window;
        auto* view = new PlayerView(&model, &window);
        const int area = spectrogram && !file.isEmpty() ? 122 + 72 : 122;
        window.resize(width, folder && !file.isEmpty() ? area + 208 : area);
        view->resize(window.size());
        window.move(40, 40);
        window.show();
        if (!file.isEmpty()) {
            // Held at the fraction once it has loaded.
            if (fraction >= 0)
                QObject::connect(&model, &PlayerModel::urlChanged, &model, [&] {
                    model.pause();
                    model.seekFraction(fraction);
                });
            model.open(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
        }
        if (hover >= 0) {
            QTimer::singleShot(300, [&] {
                QCursor::setPos(view->waveform()->mapToGlobal(
                    QPoint(static_cast<int>(hover), static_cast<int>(hoverY))));
            });
        }
        status = app.exec();
    }
    PulseConnection::shutdown();
    return status;
}
