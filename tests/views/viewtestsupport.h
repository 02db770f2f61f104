#pragma once

#include "openandwait.h"
#include "playermodel.h"

#include "eventwait.h"
#include "signaltone.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QThreadPool>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

// A stereo 44.1 kHz 16-bit WAV tone of the given length in a fresh folder.
inline QString makeTone(const QString& name, double seconds = 2.0)
{
    static int folders = 0;
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("views-%1").arg(++folders));
    const QString path = QDir(folder).filePath(name);
    ToneSpec spec;
    spec.seconds = seconds;
    EXPECT_TRUE(writeTone(path, spec)) << path.toStdString();
    return path;
}

// Opens the file, holds playback still at the start and waits for its peaks.
inline void openPaused(PlayerModel& model, const QString& path)
{
    openAndWait(model, QUrl::fromLocalFile(path));
    ASSERT_TRUE(model.error().isEmpty()) << model.error().toStdString();
    model.pause();
    model.seek(0);
    ASSERT_TRUE(waitFor([&] { return !model.peaks().isEmpty(); }));
}

// The widget and its children as painted over a transparent ground, at scale 1.
inline QImage renderOf(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The URLs as a file manager would drag them.
inline QMimeData* urlData(const QList<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// An alpha value about opacity × 255.
inline bool alphaNear(int alpha, double opacity, int tolerance = 3)
{
    return std::abs(alpha - static_cast<int>(std::lround(opacity * 255))) <= tolerance;
}
