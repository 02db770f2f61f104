#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

// Runs fn on the GUI thread, queued behind what is already posted there. Any thread. The
// application object outlives every receiver, so a delivery can always be posted; fn itself
// checks that its receiver still exists (a QPointer). While the application object is being
// destroyed it waits for the pool, and the result has nowhere to go.
template <typename Fn> void deliverToGuiThread(Fn fn)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(fn), Qt::QueuedConnection);
}
