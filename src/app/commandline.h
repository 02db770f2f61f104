#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the player was asked for on its command line:
//
//   tolvane-player [-h | --help] [-v | --version] [--] [FILE…]
//
// --help prints the usage and --version the version, on standard output, status 0; any other
// option is an error, reported on standard error, status 2. Every other argument is a file to
// open (a path or a file: URL); after "--" every argument is one, also one named like an
// option. Works before the application object exists (--help needs no display).
class CommandLine {
public:
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    static constexpr int usageErrorStatus = 2;

    // arguments[0] is the program as started; the others as the bytes the process was given.
    static CommandLine parse(const QList<QByteArray>& arguments);
    static QList<QByteArray> arguments(int argc, const char* const* argv);

    Action action() const { return m_action; }
    // With Action::Run: the files, in order, as their bytes: a name that is not UTF-8 would
    // not survive a trip through QString.
    const QList<QByteArray>& files() const { return m_files; }
    // The text report() prints: usage, version or error message.
    const QString& message() const { return m_message; }
    // Prints message() where it belongs and returns the process's exit status: 0 for help and
    // version, usageErrorStatus for an error; 0 (and nothing printed) for Action::Run.
    int report() const;

private:
    Action m_action = Action::Run;
    QList<QByteArray> m_files;
    QString m_message;
};
