#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A fresh HOME and XDG folder set for the whole executable, so that settings, caches and
// recent files written by tests never touch the user's own.
int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tolvane-home.XXXXXX"));
    TestEnvironment::useFreshHome(home.path());

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
