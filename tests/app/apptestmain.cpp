#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The shell's tests need a QApplication and a runtime folder of their own: the player's
// instance socket lives there, and a test that starts the real executable shares it with
// that process.
int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tolvane-home.XXXXXX"));
    TestEnvironment::useFreshHome(home.path(), TestEnvironment::RuntimeFolder::Own);
    // Nothing here listens to the sound: on the null output a sound server slow to answer on a
    // busy machine cannot put its hint into the window titles the tests read.
    qputenv("TOLVANE_AUDIO_OUTPUT", "null");

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
