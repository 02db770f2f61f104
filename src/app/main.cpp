#include "appdelegate.h"
#include "appearanceportal.h"
#include "commandline.h"
#include "quitsequence.h"
#include "terminationsignals.h"

#include "ffmpeglibraries.h"
#include "oggvorbis.h"
#include "pulseconnection.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

int main(int argc, char** argv)
{
    // Everything on the command line is the player's, and answered before Qt looks for a
    // display: help, version and a mistyped option need none. Qt's own options (-platform,
    // -style …) are not taken; its environment variables (QT_QPA_PLATFORM …) are.
    const CommandLine commandLine = CommandLine::parse(CommandLine::arguments(argc, argv));
    if (commandLine.action() != CommandLine::Action::Run)
        return commandLine.report();

    // The sound server answers while Qt loads and connects to the display: the first file's
    // stream is then made on a ready connection. A second instance only connects.
    PulseConnection::instance(std::chrono::milliseconds(0));
    // FFmpeg's libraries load meanwhile too, which the first file's preparation needs.
    FfmpegLibraries::startLoading();
    // And the decoder helper of an Ogg file that is not in the decode cache yet starts.
    if (!commandLine.files().isEmpty() && !commandLine.files().last().startsWith("file:"))
        OggVorbis::prepare(QFile::decodeName(commandLine.files().last()));

    QApplication::setApplicationName(QStringLiteral("us.tolvane.player"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("us.tolvane.player"));
    // Qt sees the program's name only, so that it takes no file for an option of its own.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    TerminationSignals termination;
    // First on the way out: the background jobs stop while the settings are saved.
    QuitSequence quit;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&quit] { quit.begin(); });

    int status = 0;
    {
        AppearancePortal appearance;
        appearance.start();
        AppDelegate delegate;
        delegate.applicationWillFinishLaunching();
        delegate.openUrls(AppDelegate::urlsFromArguments(commandLine.files()));
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                         &AppDelegate::applicationWillTerminate);
        QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
        status = app.exec();
        // Leaving this scope waits for any settings change still being written: the last
        // Settings on a file lets its writer finish.
    }
    // After the model and its players: a stream still open at exit can abort in libpulse.
    PulseConnection::shutdown();
    const int exitStatus = quit.end(status);
    // A quit while they still load: none loads beside exit()'s destructors.
    FfmpegLibraries::stopLoading();
    return exitStatus;
}
