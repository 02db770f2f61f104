/*
 * Gives a test process its own home by rewriting environment variables, then makes fixtures
 * beneath it. useFreshHome goes first, because workDir reads HOME again on each call and
 * makeFolder builds on workDir. ffmpeg goes through run, so it shares its timeouts and its -1 for
 * a failed start.
 */
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace TestEnvironment {

void useFreshHome(const QString& root, RuntimeFolder runtime)
{
    const QByteArray home = root.toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    // KeepGiven also ends up here when the variable is unset or empty, so a runtime folder is set
    // either way.
    if (runtime == RuntimeFolder::Own || qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString folder = root + QStringLiteral("/.runtime");
        QDir().mkpath(folder);
        // The XDG rules want a runtime folder that only its owner can enter, mode 0700.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", folder.toUtf8());
    }
    QDir().mkpath(workDir());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString workDir()
{
    return QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("work"));
}

QString makeFolder(const QString& name)
{
    const QString path = QDir(workDir()).filePath(name);
    // Clears what an earlier call with the same name left, so the folder starts empty.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

int run(const QString& program, const QStringList& args, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    process.waitForFinished(120000);
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool ffmpeg(const QString& input, const QStringList& args, const QString& output)
{
    QStringList all{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-i"), input};
    all << args << output;
    // size() is 0 for a missing file too, so one check rejects both a missing and an empty output.
    return run(QStringLiteral("ffmpeg"), all) == 0 && QFileInfo(output).size() > 0;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace TestEnvironment
