#include "audioplayer.h"
#include "pulseconnection.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {
QString clock(double seconds)
{
    const auto s = static_cast<long long>(seconds > 0 ? seconds : 0);
    return s < 3600 ? QString::asprintf("%lld:%02lld", s / 60, s % 60)
                    : QString::asprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}
} // namespace

// For now a console player: plays FILE to its end, printing elapsed / total once a second.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tolvane-player FILE\n");
        return 2;
    }
    auto created = AudioPlayer::create(args.last());
    if (!created) {
        std::fprintf(stderr, "can't play \u201c%s\u201d: %s\n", qUtf8Printable(args.last()),
                     qUtf8Printable(created.errorText()));
        return 1;
    }
    std::unique_ptr<AudioPlayer> player = created.take();
    player->prepareToPlay();
    player->play();
    auto print = [&] {
        std::printf("%s / %s\n", qUtf8Printable(clock(player->currentTime())),
                    qUtf8Printable(clock(player->duration())));
        std::fflush(stdout);
    };
    print();
    QTimer timer;
    timer.setInterval(1000);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (!player->isPlaying()) {
            QCoreApplication::quit();
            return;
        }
        print();
    });
    timer.start();
    const int status = app.exec();
    player.reset();
    PulseConnection::shutdown();
    return status;
}
