/*
 * Tests the player's command line at two levels. A table of argument lists goes through
 * CommandLine::parse within the test process, and the built executable is run as a child process
 * to check its exit status, its two output streams and its presence on the session bus. The last
 * test keeps one player running, hands it a file through a second start and reads back over the
 * bus what it plays. The bus name is state shared by the tests that start the player, so each has
 * to leave it free for the next.
 */
#include "commandline.h"
#include "mprisservice.h"

#include "bustestsupport.h"
#include "signaltone.h"
#include "testenvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Action = CommandLine::Action;

const QString player = QStringLiteral(TOLVANE_PLAYER_EXECUTABLE);

struct ParseCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Bytes rather than QString, since a file name on disk need not be valid UTF-8.
    QList<QByteArray> arguments; // after the program
    Action action;
    // Empty unless the action is Run: a file given before --version or before an unknown option is
    // not reported.
    QList<QByteArray> files;
};

// GoogleTest finds this by its name and signature and prints the case's name for a parameter, not
// a dump of its bytes.
void PrintTo(const ParseCase& parse, std::ostream* out)
{
    *out << parse.name;
}

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, TellsWhatWasAskedFor)
{
    const ParseCase parse = GetParam();
    // The program's own path goes first, as in argv; the expected files show that parse leaves it
    // out.
    const CommandLine line =
        CommandLine::parse(QList<QByteArray>{"/usr/bin/tolvane-player"} + parse.arguments);
    EXPECT_EQ(line.action(), parse.action);
    EXPECT_EQ(line.files(), parse.files);
}

// Only the first "--" is a separator: from a.wav -- --help -v -- come the files a.wav, --help, -v
// and the second "--". In the Latin-1 case the lone byte E9 is not valid UTF-8, so a detour
// through QString would replace it and the path would no longer match the file.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineParse,
    ::testing::Values(
        ParseCase{"Nothing", {}, Action::Run, {}},
        ParseCase{"Files",
                  {"take 1.wav", "/music/take 2.flac"},
                  Action::Run,
                  {"take 1.wav", "/music/take 2.flac"}},
        ParseCase{
            "Latin1NameKeepsItsBytes", {"/music/caf\xE9.wav"}, Action::Run, {"/music/caf\xE9.wav"}},
        ParseCase{"FilesNamedLikeOptionsAfterTheSeparator",
                  {"a.wav", "--", "--help", "-v", "--"},
                  Action::Run,
                  {"a.wav", "--help", "-v", "--"}},
        ParseCase{"Help", {"--help"}, Action::ShowHelp, {}},
        ParseCase{"ShortHelp", {"-h"}, Action::ShowHelp, {}},
        ParseCase{"VersionAfterAFile", {"a.wav", "--version"}, Action::ShowVersion, {}},
        ParseCase{"ShortVersion", {"-v"}, Action::ShowVersion, {}},
        ParseCase{"UnknownLongOption", {"a.wav", "--shuffle"}, Action::Fail, {}},
        ParseCase{"UnknownShortOption", {"-x"}, Action::Fail, {}},
        ParseCase{"ValueForAnOptionWithout", {"--help=all"}, Action::Fail, {}}),
    [](const auto& info) { return std::string(info.param.name); });

bool playerOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        MprisService::serviceName);
}

struct PlayerRun {
    // Stays -1 when the player did not start, did not end in time or crashed, so it differs from
    // the statuses 0 and 2 the tests expect.
    int status = -1;
    QString output;
    QString errors;
};

// The player run to its end as from a terminal, in folder, with the environment changed by
// environment.
PlayerRun runPlayer(const QStringList& arguments, const QString& folder = QDir::currentPath(),
                    const std::function<void(QProcessEnvironment&)>& environment = {})
{
    QProcess process;
    // A copy: what a test changes here reaches the child only, not this process or later runs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (environment)
        environment(env);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(player, arguments);
    PlayerRun run;
    // The wait serves this process's event loop. If either step fails the child is killed and the
    // run goes back with status -1 and no output.
    if (!process.waitForStarted(10000) ||
        !waitFor([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

TEST(CommandLineOptions, HelpAndVersionPrintOnStandardOutputAndQuit)
{
    for (const char* option : {"--help", "-h"}) {
        const PlayerRun run = runPlayer({QString::fromLatin1(option)});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_TRUE(run.output.startsWith(QStringLiteral("usage: tolvane-player [option]")))
            << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("--version"))) << option;
        EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    }
    for (const char* option : {"--version", "-v"}) {
        const PlayerRun run = runPlayer({QString::fromLatin1(option)});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.output, QStringLiteral("tolvane player " TOLVANE_VERSION "\n")) << option;
        EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    }
    EXPECT_FALSE(playerOnBus());
}

TEST(CommandLineOptions, HelpNeedsNoDisplay)
{
    const PlayerRun run =
        runPlayer({QStringLiteral("--help")}, QDir::currentPath(), [](QProcessEnvironment& env) {
            // The xcb platform needs an X display, so a run that created the application object
            // before answering would abort here.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        });
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.startsWith(QStringLiteral("usage: "))) << run.output.toStdString();
}

TEST(CommandLineOptions, AnUnknownOptionIsAnErrorWithStatusTwo)
{
    const PlayerRun run = runPlayer({QStringLiteral("take.wav"), QStringLiteral("--shuffle")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
    EXPECT_TRUE(run.errors.contains(QStringLiteral("shuffle"))) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(QStringLiteral("--help"))) << run.errors.toStdString();
    EXPECT_FALSE(playerOnBus());
}

// Without a display Qt would abort: the command line is answered before Qt starts, also for
// what looks like one of Qt's own options.
TEST(CommandLineOptions, AnUnknownOptionNeedsNoDisplay)
{
    // Qt takes "-platform offscreen" as a pair of its own, so this passes only if the player
    // rejects the option before Qt sees it.
    for (const char* option : {"--bogus", "-platform"}) {
        const PlayerRun run =
            runPlayer({QString::fromLatin1(option), QStringLiteral("offscreen")},
                      QDir::currentPath(), [](QProcessEnvironment& env) {
                          env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
                          env.remove(QStringLiteral("DISPLAY"));
                          env.remove(QStringLiteral("WAYLAND_DISPLAY"));
                      });
        EXPECT_EQ(run.status, 2) << option << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QStringLiteral("--help"))) << run.errors.toStdString();
        // Qt's own complaint about a failed start speaks of the display; its absence shows that
        // the message is the player's.
        EXPECT_FALSE(run.errors.contains(QStringLiteral("display"))) << run.errors.toStdString();
    }
    EXPECT_FALSE(playerOnBus());
}

// The address of the current track as an outside client reads it, trimmed. Callers poll it, as the
// track changes some time after the start or the hand-over.
QString playingUrl()
{
    return playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                      QStringLiteral("{{xesam:url}}")})
        .output;
}

TEST(CommandLineOptions, FilesNamedLikeOptionsOpenAfterTheSeparatorAlsoInTheRunningPlayer)
{
    // With another player on the bus the first start below would hand over its file and end, as
    // the second one does.
    ASSERT_FALSE(playerOnBus());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("dashes"));
    ToneSpec spec;
    spec.seconds = 5;
    ASSERT_TRUE(writeTone(QDir(folder).filePath(QStringLiteral("--help")), spec));
    ASSERT_TRUE(writeTone(QDir(folder).filePath(QStringLiteral("-v.wav")), spec));

    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The file names are passed relative, so both starts need this folder to find them.
    first.setWorkingDirectory(folder);
    // Started directly, not with runPlayer, which would wait for its end.
    first.start(player, {QStringLiteral("--"), QStringLiteral("--help")});
    ASSERT_TRUE(waitFor([] { return playerOnBus(); }, 30000));
    const QString help = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("--help")))
                             .toString(QUrl::FullyEncoded);
    EXPECT_TRUE(waitFor([&] { return playingUrl() == help; })) << playingUrl().toStdString();

    // A second start hands its file to the first and ends.
    const PlayerRun second = runPlayer({QStringLiteral("--"), QStringLiteral("-v.wav")}, folder);
    EXPECT_EQ(second.status, 0) << second.errors.toStdString();
    const QString v = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("-v.wav")))
                          .toString(QUrl::FullyEncoded);
    EXPECT_TRUE(waitFor([&] { return playingUrl() == v; })) << playingUrl().toStdString();

    BusProbe probe(MprisService::serviceName, MprisService::objectPath);
    probe.call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
    // EXPECT, so that a player that ignores Quit still reaches the kill below and does not keep
    // the bus name.
    EXPECT_TRUE(waitFor([&] { return first.state() == QProcess::NotRunning; }, 30000));
    if (first.state() != QProcess::NotRunning) {
        first.kill();
        first.waitForFinished(5000);
    }
}

} // namespace
