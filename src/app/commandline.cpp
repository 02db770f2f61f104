/*
 * Turns the process's arguments into one action, with files to open or a text to print.
 * arguments() copies argv into a list, parse() picks the action from it, and report() writes the
 * text and supplies the exit status. Options are recognised in a decoded copy of the list, while
 * files come from the original bytes.
 */
#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace {
QString programName(const QList<QByteArray>& arguments)
{
    const QString name = arguments.isEmpty()
                             ? QString()
                             : QFileInfo(QString::fromLocal8Bit(arguments[0])).fileName();
    // An empty list, an empty first argument or one ending in "/" yields no file name, hence the
    // fallback.
    return name.isEmpty() ? QStringLiteral("tolvane-player") : name;
}

QString usage(const QString& program)
{
    return QStringLiteral(
               "usage: %1 [option] [--] [file…]\n"
               "\n"
               "opens the audio file (of several, the last) and plays it; when the player is\n"
               "already running, the running player opens it.\n"
               "\n"
               "  -h, --help     show this help and quit\n"
               "  -v, --version  show the version and quit\n"
               "  --             take every argument after this as a file, also one starting\n"
               "                 with \"-\"\n")
        .arg(program);
}
} // namespace

CommandLine CommandLine::parse(const QList<QByteArray>& arguments)
{
    QStringList text;
    for (const QByteArray& argument : arguments)
        text.append(QString::fromLocal8Bit(argument));

    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help and quit"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("show the version and quit"));
    parser.addOption(help);
    parser.addOption(version);

    CommandLine result;
    const QString program = programName(arguments);
    // The order of these tests decides between options given together: "-v -h" shows the usage,
    // but "-h --bogus" fails, as an unknown option makes parse() return false before help is
    // looked at.
    if (!parser.parse(text)) {
        result.m_action = Action::Fail;
        // One arg() call fills in both texts, so a "%2" within the program's name is not taken for
        // a placeholder.
        result.m_message =
            QStringLiteral("%1: %2\ntry \"%1 --help\".\n").arg(program, parser.errorText());
    } else if (parser.isSet(help)) {
        result.m_action = Action::ShowHelp;
        result.m_message = usage(program);
    } else if (parser.isSet(version)) {
        result.m_action = Action::ShowVersion;
        result.m_message = QStringLiteral("tolvane player " TOLVANE_VERSION "\n");
    } else {
        // Every option is help, version or an error, so what is left is every argument but the
        // first "--": taken from the bytes, not from the parser's QStrings.
        bool separatorSeen = false;
        // Starts at 1 to skip the program. For "a -- -h --" the files are "a", "-h" and "--", as
        // the second separator is an ordinary argument.
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            if (!separatorSeen && arguments[i] == "--")
                separatorSeen = true;
            else
                result.m_files.append(arguments[i]);
        }
    }
    return result;
}

QList<QByteArray> CommandLine::arguments(int argc, const char* const* argv)
{
    QList<QByteArray> list;
    // QByteArray copies each string up to its terminating null, so the list does not depend on
    // argv afterwards.
    for (int i = 0; i < argc; ++i)
        list.append(QByteArray(argv[i]));
    return list;
}

int CommandLine::report() const
{
    // Back to the locale's encoding, matching how the arguments were decoded.
    const QByteArray text = m_message.toLocal8Bit();
    switch (m_action) {
    case Action::Run:
        return 0;
    case Action::ShowHelp:
    case Action::ShowVersion:
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::fflush(stdout);
        return 0;
    case Action::Fail:
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        return usageErrorStatus;
    }
    return 0;
}
