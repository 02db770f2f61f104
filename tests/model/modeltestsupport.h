#pragma once

#include "backgroundwork.h"
#include "settings.h"

#include "eventwait.h"
#include "signaltone.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

// Lets background jobs finish and their deliveries run (or be dropped), including the jobs
// that those deliveries start (a scan's delivery starts preparations).
inline void drainBackgroundWork()
{
    QThreadPool* pool = BackgroundWork::pool();
    do {
        pool->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    } while (!pool->waitForDone(0));
}

// Holds the global thread pool to one thread and queues gates on it, so that a test decides
// when the background jobs queued behind each gate may run.
class PoolGates {
public:
    PoolGates() : m_previous(BackgroundWork::pool()->maxThreadCount())
    {
        drainBackgroundWork();
        BackgroundWork::pool()->setMaxThreadCount(1);
    }
    ~PoolGates()
    {
        for (auto& gate : m_gates)
            gate->release();
        BackgroundWork::pool()->waitForDone();
        BackgroundWork::pool()->setMaxThreadCount(m_previous);
    }
    // Queues a gate behind everything queued so far; returns its number.
    int queue()
    {
        auto gate = std::make_shared<QSemaphore>();
        auto started = std::make_shared<QSemaphore>();
        m_gates.push_back(gate);
        m_started.push_back(started);
        BackgroundWork::pool()->start([gate, started] {
            started->release();
            gate->acquire();
        });
        return static_cast<int>(m_gates.size()) - 1;
    }
    // Opens a gate and waits until everything queued before the next gate has run.
    void open(int index)
    {
        m_gates[static_cast<size_t>(index)]->release();
        if (static_cast<size_t>(index) + 1 < m_started.size())
            m_started[static_cast<size_t>(index) + 1]->acquire();
        else
            BackgroundWork::pool()->waitForDone();
    }

private:
    int m_previous;
    std::vector<std::shared_ptr<QSemaphore>> m_gates;
    std::vector<std::shared_ptr<QSemaphore>> m_started;
};

inline QUrl fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// The file names of urls, in order.
inline QStringList names(const QList<QUrl>& urls)
{
    QStringList result;
    for (const QUrl& url : urls)
        result.append(url.fileName());
    return result;
}

// The paths of the files 1.wav, 2.wav ... of a folder, by number.
inline QString numberedPath(const QString& folder, int number)
{
    return QDir(folder).filePath(QStringLiteral("%1.wav").arg(number));
}
inline QStringList numberedPaths(const QString& folder, std::initializer_list<int> numbers)
{
    QStringList result;
    for (const int number : numbers)
        result.append(numberedPath(folder, number));
    return result;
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

// The settings file as another process would read it from disk, once the changes made so far
// have been written.
inline QVariant storedSetting(const QString& key)
{
    Settings().flush();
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
