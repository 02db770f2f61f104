#include "backgroundwork.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;

// Qt's painting hands stripes of a large fill to its global thread pool and waits for them: the
// player's background jobs (seconds of peaks for a long file) must not hold that pool, or the
// window stops painting, and answering, until they end.
TEST(BackgroundWorkPainting, ALargeFillIsPaintedWhileEveryBackgroundJobRuns)
{
    QThreadPool* pool = BackgroundWork::pool();
    const int threads = pool->maxThreadCount();
    QSemaphore started, gate;
    for (int i = 0; i < threads; ++i)
        BackgroundWork::start([&] {
            started.release();
            gate.acquire();
        });
    ASSERT_TRUE(started.tryAcquire(threads, 10000));

    // A translucent fill of a 10-bit image takes the raster engine's generic blend, the one it
    // runs in stripes.
    auto painted = std::async(std::launch::async, [] {
        QImage image(2400, 2400, QImage::Format_RGB30);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addEllipse(QRectF(10, 10, 2380, 2380));
        painter.fillPath(path, QColor(0, 0, 0, 128));
        painter.strokePath(path, QPen(QColor(255, 0, 0, 128), 7));
        painter.end();
        return image.pixelColor(1200, 1200).red() < 200;
    });
    const bool inTime = painted.wait_for(5s) == std::future_status::ready;
    gate.release(threads);
    pool->waitForDone();
    EXPECT_TRUE(inTime) << "the fill waited for the background jobs";
    EXPECT_TRUE(painted.get());
}
