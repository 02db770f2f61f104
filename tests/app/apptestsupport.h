#pragma once

#include "appdelegate.h"
#include "playerwindow.h"

#include "playermodel.h"
#include "settings.h"

#include "eventwait.h"
#include "signaltone.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <QUrl>
#include <QVariant>
#include <gtest/gtest.h>

#include <sndfile.h>

#include <memory>
#include <string>

namespace AppTest {

// A quiet mono tone, small enough to write quickly and long enough to seek in.
inline QUrl writeTone(const QString& folder, const QString& name, double seconds = 60)
{
    ToneSpec spec;
    spec.sampleRate = 8000;
    spec.channels = 1;
    spec.seconds = seconds;
    spec.amplitude = 0.1;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const QString path = QDir(folder).filePath(name);
    if (!QFile::exists(path))
        ::writeTone(path, spec);
    return QUrl::fromLocalFile(path);
}

// Settings the tests rely on, put back to a known state: folder list off, default list
// height, no stored window frame.
inline void resetSettings()
{
    Settings settings;
    settings.setBool(QStringLiteral("showFolder"), false);
    settings.setBool(QStringLiteral("keepPosition"), false);
    settings.setBool(QStringLiteral("repeat"), false);
    settings.remove(QStringLiteral("listHeight"));
    settings.remove(QStringLiteral("TolvanePlayerWindow"));
}

// A key's text as another process reads it from the settings file on disk now: from a copy,
// which no settings object of this process has seen. "(absent)" when it is not there.
inline std::string storedOnDisk(const QString& key)
{
    const QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy.conf"));
    const QVariant value = QFile::copy(Settings::defaultFilePath(), copy)
                               ? QSettings(copy, QSettings::IniFormat).value(key)
                               : QVariant();
    return value.isValid() ? value.toString().toStdString() : "(absent)";
}

// A first instance that has finished launching: menu, window, keys and height rule.
inline std::unique_ptr<AppDelegate> launch(QList<QUrl> files = {})
{
    auto delegate = std::make_unique<AppDelegate>();
    delegate->applicationWillFinishLaunching();
    delegate->openUrls(files);
    delegate->applicationDidFinishLaunching();
    // The file given at start is opened in the background: launched means loaded (or failed).
    if (!files.isEmpty() && !waitFor([&] { return delegate->model()->opening().isEmpty(); }, 20000))
        ADD_FAILURE() << "the file given at start did not open";
    return delegate;
}

} // namespace AppTest
