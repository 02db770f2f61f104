/*
 * Checks the desktop packaging of the player from its source files through to an installed tree.
 * The first tests read the desktop file and metainfo in the source folder, using a small key
 * reader and external validators, then encode a tone in many formats and play the results. The
 * later ones run the install script and the CMake install, and look at what GIO and the file
 * system see afterwards. They share the path constants below and the user's data folder, which the
 * install script tests change on disk, so each of those runs the script itself before checking.
 */
#include "openandwait.h"
#include "playermodel.h"

#include "signaltone.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

namespace {

// TOLVANE_SOURCE_DIR has to be a string literal macro, since it is joined to the suffix at compile
// time. The two paths below are built from this one at start-up, so it has to stay first.
const QString packaging = QStringLiteral(TOLVANE_SOURCE_DIR "/packaging");
const QString desktopFile = packaging + QStringLiteral("/us.tolvane.player.desktop");
const QString metainfoFile = packaging + QStringLiteral("/us.tolvane.player.metainfo.xml");

// The value of key in the [Desktop Entry] group, as written.
QString desktopValue(const QString& path, const QString& key)
{
    // An unreadable file gives the same empty string as a missing key, so a caller comparing with
    // an expected value fails either way.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Keys repeat across groups, for instance Name in an action group, so a match counts only
    // while the last header seen was [Desktop Entry].
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // The key is all the text before the first '=', so a translated "Name[de]" does not match
        // "Name". The value is all the text after it: "Exec=env A=b" gives "env A=b".
        if (line.startsWith(u'['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.section(u'=', 0, 0).trimmed() == key)
            return line.section(u'=', 1).trimmed();
    }
    return {};
}

// Desktop lists usually end in a semicolon: "Audio;Player;" splits into "Audio", "Player" and an
// empty string, which is dropped. A missing key ends up as an empty list.
QStringList desktopList(const QString& path, const QString& key)
{
    QStringList values = desktopValue(path, key).split(u';');
    values.removeAll(QString());
    return values;
}

TEST(Packaging, DesktopFileAndMetainfoPassTheirValidators)
{
    QByteArray output;
    EXPECT_EQ(TestEnvironment::run(QStringLiteral("desktop-file-validate"), {desktopFile}, &output),
              0)
        << output.toStdString();
    // The validator can print warnings or hints and still exit with 0, so silence is required as
    // well.
    EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString();
    EXPECT_EQ(TestEnvironment::run(
                  QStringLiteral("appstreamcli"),
                  {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoFile}, &output),
              0)
        << output.toStdString();
}

TEST(Packaging, DesktopFileDescribesAnAudioPlayerForEveryDecodedType)
{
    EXPECT_EQ(desktopValue(desktopFile, QStringLiteral("Name")), QStringLiteral("tolvane player"));
    EXPECT_EQ(desktopValue(desktopFile, QStringLiteral("Icon")),
              QStringLiteral("us.tolvane.player"));
    // The leading space keeps %F an argument of its own; it stands for a list of files, so several
    // can be opened at once.
    EXPECT_TRUE(desktopValue(desktopFile, QStringLiteral("Exec")).endsWith(QStringLiteral(" %F")));
    // List comparison is by position, so the order of the categories matters here, while the MIME
    // types below may come in any order and include others.
    EXPECT_EQ(desktopList(desktopFile, QStringLiteral("Categories")),
              (QStringList{"AudioVideo", "Audio", "Player"}));
    EXPECT_EQ(desktopValue(desktopFile, QStringLiteral("StartupNotify")), QStringLiteral("true"));

    const QStringList types = desktopList(desktopFile, QStringLiteral("MimeType"));
    for (const char* type :
         {"audio/x-vorbis+ogg", "audio/ogg", "audio/flac", "audio/x-flac", "audio/mpeg",
          "audio/mp4", "audio/x-m4a", "audio/aac", "audio/x-wav", "audio/wav", "audio/x-aiff",
          "audio/x-aifc", "audio/x-caf", "audio/x-opus+ogg"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(type))) << type;
    // Every name is one the desktop knows (or the player's own audio/x-caf): no typos.
    QMimeDatabase mime;
    // mimeTypeForName also accepts aliases, so two names for the same format can both pass.
    for (const QString& type : types) {
        if (type != QLatin1String("audio/x-caf")) {
            EXPECT_TRUE(mime.mimeTypeForName(type).isValid()) << type.toStdString();
        }
    }
}

TEST(Packaging, EveryTypeTheDesktopFileClaimsPlays)
{
    const QStringList types = desktopList(desktopFile, QStringLiteral("MimeType"));
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("formats"));
    const QString source = folder + QStringLiteral("/source.wav");
    ToneSpec spec;
    // Short enough to keep the many encodes quick; the duration check in the loop below expects
    // this same value.
    spec.seconds = 0.5;
    ASSERT_TRUE(writeTone(source, spec));

    struct Case {
        const char* name;
        QStringList args;
    };
    // The file extension tells ffmpeg the container and the arguments pick the codec. The aifc
    // case names its container outright as well.
    const Case cases[] = {
        {"a.aac", {"-c:a", "aac"}},        {"a.ac3", {"-c:a", "ac3"}},
        {"a.au", {"-c:a", "pcm_s16be"}},   {"a.flac", {"-c:a", "flac"}},
        {"a.mp2", {"-c:a", "mp2"}},        {"a.m4a", {"-c:a", "aac"}},
        {"a.mp3", {"-c:a", "libmp3lame"}}, {"a.ogg", {"-c:a", "libvorbis"}},
        {"a.aif", {"-c:a", "pcm_s16be"}},  {"a.aifc", {"-c:a", "pcm_s16be", "-f", "aiff"}},
        {"a.caf", {"-c:a", "pcm_s16le"}},  {"a.mka", {"-c:a", "flac"}},
        {"a.wma", {"-c:a", "wmav2"}},      {"a.opus", {"-c:a", "libopus"}},
        {"a.tta", {"-c:a", "tta"}},        {"a.wav", {"-c:a", "pcm_s16le"}},
        {"a.wv", {"-c:a", "wavpack"}},
    };
    QMimeDatabase mime;
    // One model opens the files one after another, so an error that outlived its file would also
    // fail the next case.
    PlayerModel model;
    for (const Case& c : cases) {
        const QString file = folder + u'/' + QString::fromLatin1(c.name);
        ASSERT_TRUE(TestEnvironment::ffmpeg(source, c.args, file)) << c.name;
        // This gives the database's main name for the type, and the list is searched for that
        // exact string. The desktop file must therefore hold the main name, not just an alias of
        // it.
        const QString type = mime.mimeTypeForFile(file).name();
        // Core Audio files have their type from the player's own package, installed apart.
        if (!file.endsWith(QLatin1String(".caf"))) {
            EXPECT_TRUE(types.contains(type)) << c.name << " is " << type.toStdString();
        }
        openAndWait(model, QUrl::fromLocalFile(file));

        EXPECT_TRUE(model.error().isEmpty()) << c.name;
        // Lossy codecs work in whole frames and may pad the ends, so anything from 0.4 to 0.6
        // seconds passes.
        EXPECT_NEAR(model.duration(), 0.5, 0.1) << c.name;
        model.pause();
    }
}

TEST(Packaging, InstallForUserRegistersThePlayerWithTheDesktop)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The test program stands in for the player: the script is handed its path, and the command
    // line checked below must lead back to it.
    const QString binary = QCoreApplication::applicationFilePath();
    QByteArray output;
    ASSERT_EQ(
        TestEnvironment::run(packaging + QStringLiteral("/install-for-user"), {binary}, &output), 0)
        << output.toStdString();

    const QString installed = data + QStringLiteral("/applications/us.tolvane.player.desktop");
    EXPECT_EQ(TestEnvironment::run(QStringLiteral("desktop-file-validate"), {installed}, &output),
              0)
        << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(
        data + QStringLiteral("/icons/hicolor/scalable/apps/us.tolvane.player.svg")));

    // GIO, which the desktop's "open with" and default-application code use, finds the
    // player for audio and starts this build of it.
    GDesktopAppInfo* app = g_desktop_app_info_new("us.tolvane.player.desktop");
    // Looking the entry up by id, without a path, shows that it lies where GIO searches. The
    // result is null if it is not found, and the calls below need it.
    ASSERT_NE(app, nullptr);
    gchar** argv = nullptr;
    // Exec may quote its program, so it is split by shell rules: "'/a b/player' %F" gives "/a
    // b/player" as argv[0].
    ASSERT_TRUE(
        g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(app)), nullptr, &argv, nullptr));
    EXPECT_EQ(QString::fromUtf8(argv[0]), QFileInfo(binary).canonicalFilePath());
    g_strfreev(argv);
    g_object_unref(app);

    // GIO takes these associations from mimeinfo.cache, so copying the desktop file alone would
    // not be enough. The list and its references belong to the caller, hence the full free after
    // the loop.
    GList* handlers = g_app_info_get_all_for_type("audio/x-wav");
    bool found = false;
    for (GList* item = handlers; item; item = item->next)
        found = found || qstrcmp(g_app_info_get_id(G_APP_INFO(item->data)),
                                 "us.tolvane.player.desktop") == 0;
    g_list_free_full(handlers, g_object_unref);
    EXPECT_TRUE(found);
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/applications/mimeinfo.cache")));

    // Core Audio files are audio by name and by content.
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("caf"));
    // Just the four-byte signature and padding, 64 bytes in all: enough to be recognised, though
    // there is no sound to play.
    const QByteArray header = QByteArray("caff") + QByteArray(60, '\0');
    // The .bin name does not suggest audio, so there the type has to come from the leading "caff".
    for (const QString& name : {QStringLiteral("named.caf"), QStringLiteral("unnamed.bin")}) {
        ASSERT_TRUE(TestEnvironment::writeFile(folder + u'/' + name, header));
        // A separate process loads the MIME database afresh, so nothing cached in this one can
        // affect the answer.
        ASSERT_EQ(
            TestEnvironment::run(QStringLiteral("gio"),
                                 {QStringLiteral("info"), QStringLiteral("-a"),
                                  QStringLiteral("standard::content-type"), folder + u'/' + name},
                                 &output),
            0);
        EXPECT_TRUE(output.contains("standard::content-type: audio/x-caf"))
            << name.toStdString() << ": " << output.toStdString();
    }
}

// The undo of the registration: the player is gone from the desktop, what else is there stays.
TEST(Packaging, InstallForUserRemoveTakesThePlayerOffTheDesktop)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString script = packaging + QStringLiteral("/install-for-user");
    // A second handler for the same type, written before the script runs because the test does not
    // refresh the cache itself. Its program is "true", which is on the PATH, as GIO passes over
    // entries whose program it cannot find.
    const QString other = data + QStringLiteral("/applications/other.desktop");
    QDir().mkpath(QFileInfo(other).path());
    ASSERT_TRUE(TestEnvironment::writeFile(
        other, "[Desktop Entry]\nType=Application\nName=other\nExec=true %f\n"
               "MimeType=audio/x-wav;\n"));
    QByteArray output;
    ASSERT_EQ(TestEnvironment::run(script, {QCoreApplication::applicationFilePath()}, &output), 0)
        << output.toStdString();
    // Each call starts a new gio process and so sees the current registration. Its exit code is
    // not checked; a failed run would show up as missing names.
    auto handlers = [&] {
        QByteArray listed;
        TestEnvironment::run(QStringLiteral("gio"),
                             {QStringLiteral("mime"), QStringLiteral("audio/x-wav")}, &listed);
        return listed;
    };
    ASSERT_TRUE(handlers().contains("us.tolvane.player.desktop")) << handlers().toStdString();

    // The second pass finds nothing left to remove and must still succeed.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(TestEnvironment::run(script, {QStringLiteral("--remove")}, &output), 0)
            << "run " << run << ": " << output.toStdString();
    }
    for (const char* file : {"/applications/us.tolvane.player.desktop",
                             "/icons/hicolor/scalable/apps/us.tolvane.player.svg",
                             "/mime/packages/us.tolvane.player.xml"})
        EXPECT_FALSE(QFileInfo::exists(data + QLatin1String(file))) << file;
    // One snapshot serves both checks. Finding other.desktop in it also proves that the listing
    // worked, so the player's absence is not just empty output.
    const QByteArray left = handlers();
    EXPECT_FALSE(left.contains("us.tolvane.player.desktop")) << left.toStdString();
    EXPECT_TRUE(left.contains("other.desktop")) << left.toStdString();
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST(Packaging, CmakeInstallPutsThePlayerItsHelperAndDesktopFilesInPlace)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QByteArray output;
    // "--install" copies from a build tree that must already be built. The temporary prefix keeps
    // the files away from the system and is deleted with its object.
    ASSERT_EQ(TestEnvironment::run(QStringLiteral("cmake"),
                                   {QStringLiteral("--install"), QStringLiteral(TOLVANE_BUILD_DIR),
                                    QStringLiteral("--prefix"), prefix.path()},
                                   &output),
              0)
        << output.toStdString();

    const QDir root(prefix.path());
    // The two cache files are generated databases, so finding them shows that the install
    // refreshed them under the prefix too.
    for (const char* path : {"bin/tolvane-player", "libexec/tolvane-player/tolvane-ogg-decoder",
                             "share/applications/us.tolvane.player.desktop",
                             "share/icons/hicolor/scalable/apps/us.tolvane.player.svg",
                             "share/metainfo/us.tolvane.player.metainfo.xml",
                             "share/mime/packages/us.tolvane.player.xml", "share/mime/mime.cache",
                             "share/applications/mimeinfo.cache"})
        EXPECT_TRUE(QFileInfo::exists(root.filePath(QString::fromLatin1(path)))) << path;
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("bin/tolvane-player"))).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("bin/tolvane-ogg-decoder"))))
        << "the helper stays off the PATH";
    EXPECT_EQ(TestEnvironment::run(
                  QStringLiteral("desktop-file-validate"),
                  {root.filePath(QStringLiteral("share/applications/us.tolvane.player.desktop"))},
                  &output),
              0)
        << output.toStdString();
}

} // namespace
