#include "formattime.h"
#include "playermodel.h"
#include "pulseconnection.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cstdio>

// For now a console player: plays FILE through the player model to its end, printing
// elapsed / total once a second.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tolvane-player FILE\n");
        return 2;
    }
    int status = 0;
    {
        PlayerModel model;
        model.open(QUrl::fromLocalFile(QFileInfo(args.last()).absoluteFilePath()));
        if (!model.error().isEmpty()) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(model.error()));
            status = 1;
        } else {
            auto print = [&] {
                std::printf("%s / %s\n", qUtf8Printable(formatTime(model.current())),
                            qUtf8Printable(formatTime(model.duration())));
                std::fflush(stdout);
            };
            print();
            QTimer timer;
            timer.setInterval(1000);
            QObject::connect(&timer, &QTimer::timeout, &app, print);
            QObject::connect(&model, &PlayerModel::isPlayingChanged, &app, [](bool playing) {
                if (!playing)
                    QCoreApplication::quit();
            });
            timer.start();
            status = app.exec();
            model.saveProgress();
        }
    }
    PulseConnection::shutdown();
    return status;
}
