#pragma once

#include "backgroundwork.h"
#include "playermodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

// Until an open under way has loaded its file (or failed), waiting for events rather than
// spinning, so that the wait costs no CPU a benchmark would count.
inline void settleOpen(PlayerModel& model)
{
    QElapsedTimer timer;
    timer.start();
    while (!model.opening().isEmpty() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Until the background jobs have ended and their deliveries run, including the jobs those
// deliveries start.
inline void settleBackground()
{
    QThreadPool* pool = BackgroundWork::pool();
    do {
        pool->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    } while (!pool->waitForDone(0));
}
