#pragma once

#include <QString>
#include <QStringList>

// Every test executable runs under a fresh temporary HOME with its own XDG config, cache and
// data folders (made by testmain.cpp before any test). Fixtures are generated into workDir().
namespace TestEnvironment {

enum class RuntimeFolder {
    KeepGiven, // use XDG_RUNTIME_DIR when set (the private one of the test services)
    Own,       // always one of this executable's own
};
// Points HOME and the XDG config, cache, data (and runtime) folders under root, makes the
// fixture folder, and chooses the offscreen platform unless another is set. Call before the
// application object exists.
void useFreshHome(const QString& root, RuntimeFolder runtime = RuntimeFolder::KeepGiven);

QString workDir();
// A new empty folder under workDir().
QString makeFolder(const QString& name);
// Runs ffmpeg -y -v error -i input args... output; true when it exited 0 and output exists.
bool ffmpeg(const QString& input, const QStringList& args, const QString& output);
// Runs a program and returns its exit code (-1 when it could not start).
int run(const QString& program, const QStringList& args, QByteArray* output = nullptr);
// Writes text (or bytes) to a file.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace TestEnvironment
