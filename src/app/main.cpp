#include "appdelegate.h"
#include "appearanceportal.h"
#include "commandline.h"
#include "quitsequence.h"
#include "terminationsignals.h"

#include "oggvorbis.h"
#include "pulseconnection.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

int main(int argc, char** argv)
{
    // Help and version need no display: answered before Qt looks for one.
    const CommandLine early = CommandLine::parse(CommandLine::arguments(argc, argv));
    if (early.action() == CommandLine::Action::ShowHelp ||
        early.action() == CommandLine::Action::ShowVersion)
        return early.report();

    // The sound server answers while Qt loads and connects to the display: the first file's
    // stream is then made on a ready connection. A second instance only connects.
    PulseConnection::instance(std::chrono::milliseconds(0));
    // So does the decoder helper of an Ogg file that is not in the decode cache yet.
    if (!early.files().isEmpty() && !early.files().last().startsWith("file:"))
        OggVorbis::prepare(QFile::decodeName(early.files().last()));

    QApplication::setApplicationName(QStringLiteral("us.tolvane.player"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("us.tolvane.player"));
    QApplication app(argc, argv);
    // Qt has taken its own options (-platform, -style …) out of argv by now. argv, not
    // app.arguments(): those are QStrings, which lose the bytes of a name that is not UTF-8.
    const CommandLine commandLine = CommandLine::parse(CommandLine::arguments(argc, argv));
    if (commandLine.action() != CommandLine::Action::Run) {
        PulseConnection::shutdown();
        return commandLine.report();
    }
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
    return quit.end(status);
}
