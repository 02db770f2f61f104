#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace TestEnvironment {

QString workDir()
{
    return QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("work"));
}

QString makeFolder(const QString& name)
{
    const QString path = QDir(workDir()).filePath(name);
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
