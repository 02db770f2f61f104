#pragma once

#include "settings.h"

#include "signaltone.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

// Runs the event loop until the condition holds or the time is up; true when it holds.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Lets background jobs finish and their deliveries run (or be dropped).
inline void drainBackgroundWork()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

inline QUrl fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Writes a stereo 44.1 kHz 16-bit WAV tone of the given length.
inline QString makeTone(const QString& folder, const QString& name, double seconds)
{
    const QString path = QDir(folder).filePath(name);
    ToneSpec spec;
    spec.seconds = seconds;
    EXPECT_TRUE(writeTone(path, spec)) << path.toStdString();
    return path;
}

// The settings file as another process would read it from disk.
inline QVariant storedSetting(const QString& key)
{
    QSettings fresh(Settings::defaultFilePath(), QSettings::IniFormat);
    return fresh.value(key);
}

// No settings file: a fresh user.
inline void forgetSettings()
{
    QFile::remove(Settings::defaultFilePath());
    QSettings(Settings::defaultFilePath(), QSettings::IniFormat).sync();
}

// Qt caches a settings file by size and modification time; forgetting it first makes the next
// reader parse these contents even when they match the cached size within the same millisecond.
inline void writeSettingsFile(const QByteArray& contents)
{
    forgetSettings();
    QDir().mkpath(QFileInfo(Settings::defaultFilePath()).path());
    ASSERT_TRUE(TestEnvironment::writeFile(Settings::defaultFilePath(), contents));
}
