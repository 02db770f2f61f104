// Drives the real player model through a folder, as a held-down arrow key would slowly: opens
// FILE, shows the folder, then calls step(+1) every INTERVAL_MS, STEPS times, and quits one
// interval after the last step. Background work (peaks, folder scans, neighbour players, Ogg
// cache fills) runs as it does in the player. Used by bench/dropouts.sh; prints the longest
// step() call.
//
//   step_player FILE STEPS INTERVAL_MS

#include "backgroundwork.h"
#include "playermodel.h"
#include "pulseconnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: step_player FILE STEPS INTERVAL_MS\n");
        return 2;
    }
    const QUrl first = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]));
    const int steps = std::atoi(argv[2]);
    const int interval = std::atoi(argv[3]);
    int status = 0;
    {
        PlayerModel model;
        model.setKeepPosition(false);
        model.setRepeatOn(false);
        model.setShowFolder(true);
        model.open(first);
        QElapsedTimer opening;
        opening.start();
        while (!model.opening().isEmpty() && opening.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!model.isPlaying()) {
            std::fprintf(stderr, "step_player: cannot play %s\n", argv[1]);
            return 1;
        }
        int done = 0;
        double longestMs = 0;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (done == steps) {
                QCoreApplication::quit();
                return;
            }
            // A step opens the file stepped from while an open is still under way.
            const QUrl before = model.opening().isEmpty() ? model.url() : model.opening();
            QElapsedTimer call;
            call.start();
            model.step(1);
            longestMs = std::max(longestMs, call.nsecsElapsed() / 1e6);
            if ((model.opening().isEmpty() ? model.url() : model.opening()) == before) {
                std::fprintf(stderr, "step_player: step %d went nowhere\n", done + 1);
                status = 1;
            }
            ++done;
        });
        timer.start(interval);
        app.exec();
        model.pause();
        std::printf("longest step() call: %.1f ms\n", longestMs);
    }
    BackgroundWork::pool()->waitForDone();
    PulseConnection::shutdown();
    return status;
}
