#pragma once

#include "playermodel.h"

#include "eventwait.h"

#include <QUrl>

#include <gtest/gtest.h>

// Opens url and lets the model load it (or publish that it cannot) before going on, as an open
// looked before it became asynchronous: the file is opened on a thread of its own.
inline void openAndWait(PlayerModel& model, const QUrl& url)
{
    model.open(url);
    if (!waitFor([&] { return model.opening().isEmpty(); }, 20000))
        ADD_FAILURE() << "the open of " << url.toString().toStdString() << " did not end";
}

// Steps as the model does and waits for the file stepped to, as openAndWait().
inline void stepAndWait(PlayerModel& model, int files)
{
    model.step(files);
    if (!waitFor([&] { return model.opening().isEmpty(); }, 20000))
        ADD_FAILURE() << "the step to " << model.opening().toString().toStdString()
                      << " did not end";
}

// Waits for an open started some other way (a click, a key, a drop, a remote call) to end.
inline bool openEnded(PlayerModel& model)
{
    return waitFor([&] { return model.opening().isEmpty(); }, 20000);
}
