#include "appdelegate.h"
#include "terminationsignals.h"

#include "pulseconnection.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("us.tolvane.player"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("us.tolvane.player"));
    QApplication app(argc, argv);
    TerminationSignals termination;

    int status = 0;
    {
        AppDelegate delegate;
        delegate.applicationWillFinishLaunching();
        // argv, not app.arguments(): those are QStrings, which lose the bytes of a file name
        // that is not UTF-8. QApplication has taken its own options out of argv by now.
        QList<QByteArray> arguments;
        for (int i = 1; i < argc; ++i)
            arguments.append(QByteArray(argv[i]));
        delegate.openUrls(AppDelegate::urlsFromArguments(arguments));
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                         &AppDelegate::applicationWillTerminate);
        QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
        status = app.exec();
        // Leaving this scope waits for any settings change still being written: the last
        // Settings on a file lets its writer finish.
    }
    // After the model and its players: a stream still open at exit can abort in libpulse.
    PulseConnection::shutdown();
    return status;
}
