#include "distincttitle.h"
#include "playermodel.h"

#include "modeltestsupport.h"
#include "recordingservices.h"

#include <gtest/gtest.h>

namespace {

QUrl at(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

TEST(DistinctTitle, ShowsTheExtensionOnlyWhenAnotherFileOfTheFolderHasTheSameTitle)
{
    struct Case {
        const char* name;
        const char* file;
        QList<QUrl> folder;
        const char* title;
    };
    const QList<QUrl> pair{at("/takes/take.flac"), at("/takes/take.opus"), at("/takes/x.wav")};
    for (const Case& c : {
             Case{"alone", "/takes/x.wav", pair, "x"},
             Case{"one of two", "/takes/take.flac", pair, "take.flac"},
             Case{"the other", "/takes/take.opus", pair, "take.opus"},
             // The same stem in another folder tells nothing apart here.
             Case{"other folder", "/takes/x.wav", {at("/takes/x.wav"), at("/other/x.flac")}, "x"},
             // Listed twice, it is still one file.
             Case{"itself", "/takes/x.wav", {at("/takes/x.wav"), at("/takes/x.wav")}, "x"},
             // Only the last extension is the stem's: "take.two" and "take" differ.
             Case{"dotted", "/takes/take.two.wav", {at("/takes/take.wav")}, "take.two"},
             Case{"no list yet", "/takes/take.flac", {}, "take"},
         })
        EXPECT_EQ(distinctTitle(at(c.file), c.folder), QString::fromUtf8(c.title)) << c.name;
}

// The title row, the window's title and the desktop's media controls take the model's title:
// once the folder's scan has shown a second "take", it carries the extension.
TEST(DistinctTitle, TheModelsTitleGainsTheExtensionWhenTheFolderHoldsTheSameStem)
{
    forgetSettings();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("same stem"));
    const QString wav = makeTone(folder, QStringLiteral("take.wav"), 1);
    makeTone(folder, QStringLiteral("take.aiff"), 1);
    RecordingNowPlaying nowPlaying;
    {
        PlayerModel model(&nowPlaying);
        model.open(fileUrl(wav));
        ASSERT_TRUE(model.error().isEmpty());
        ASSERT_TRUE(waitFor([&] { return model.title() == QLatin1String("take.wav"); }));
        ASSERT_TRUE(nowPlaying.info);
        EXPECT_EQ(nowPlaying.info->title, QStringLiteral("take.wav"));
        model.pause();
    }
    drainBackgroundWork();
}

} // namespace
