#pragma once

#include "defaultplayer.h"
#include "playerwindow.h"
#include "singleinstance.h"
#include "windowsizer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class FileManager;
class KeyMonitor;
class MprisService;
class NoticeBanner;
class PlayerModel;
class QAction;
class QMenu;
class RecentFiles;
class Settings;
class TitlebarControls;

// The application object: owns the one model and the window, keeps the player to one
// process, routes files to the model and runs the open command. Lives on the GUI thread for
// the life of the process (main creates one; tests may create several in turn).
//
// Launch, in the order main drives it:
//   applicationWillFinishLaunching()  looks for a running instance; the first builds its menu
//   openUrls(…)                       files given at start (the last one wins), kept pending;
//                                     the first instance starts making its player ready
//   applicationDidFinishLaunching()   a second instance hands its file over and quits once
//                                     the running one has it (when that one went away
//                                     meanwhile, it goes on as the first instance; when it
//                                     does not answer, it says so on stderr and exits with 1);
//                                     the first builds the window, opens the pending file
//                                     (its sound starts before the window shows), then the
//                                     keys, height rule and media controls, and shows it
//   applicationWillTerminate()        on the way out (aboutToQuit, also after a termination
//                                     signal): saves the position, the window frame and a
//                                     list height being dragged, and waits until the settings
//                                     are on disk
// Closing the window quits the application.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // Reveals a file in the file manager (select it in a folder window).
    using FileRevealer = std::function<void(const QUrl& file)>;
    // Shows the warning of a default-player command; the default is a modal warning dialog.
    using WarningPresenter = std::function<void(const DefaultPlayer::Warning& warning)>;

    // Creates the model, which reads the settings. socketPath is where instances find each
    // other (tests give their own).
    explicit AppDelegate(QString socketPath = SingleInstance::defaultSocketPath(),
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    PlayerModel* model() const { return m_model.get(); }
    PlayerWindow* window() const { return m_window; }
    // The window's size rule; null until the window is built.
    WindowSizer* windowSizer() const { return m_windowSizer; }
    std::optional<QUrl> pendingURL() const { return m_pendingURL; }
    bool isSecondInstance() const { return m_existingInstance; }
    SingleInstance* instance() const { return m_instance.get(); }
    // The menu of the title row: its actions also carry the window-wide shortcuts.
    QMenu* menu() const { return m_menu.get(); }
    QAction* openAction() const { return m_openAction; }
    // "make default audio player" / "revert default audio player", retitled before the menu
    // shows.
    QAction* defaultPlayerAction() const { return m_defaultPlayerAction; }
    // "move to trash" (Delete) and "undo move to trash" (ctrl+z), enabled while they can act.
    QAction* moveToTrashAction() const { return m_moveToTrashAction; }
    QAction* undoMoveToTrashAction() const { return m_undoMoveToTrashAction; }
    // The title-bar controls; null until the window is built.
    TitlebarControls* controls() const;
    // What the model has to tell, over the player area; null until the window is built.
    NoticeBanner* noticeBanner() const;

    // Used by openDocument() while the folder list shows; the default opens the folder.
    void setFileRevealer(FileRevealer revealer);
    void setWarningPresenter(WarningPresenter presenter);

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Files the desktop or another instance asks to open; only the last is opened.
    void openUrls(const QList<QUrl>& urls);
    // With the folder list visible and a file loaded: reveal that file; otherwise the open
    // dialog for audio files, modal.
    void openDocument();
    void applicationWillTerminate();
    // Brings the window forward and opens (or closes) the info popup.
    void showAbout();
    // Reverts the default-player registration when the player is the default, else makes it
    // the default; a failure shows its warning.
    void toggleDefaultPlayer();

    // The command-line arguments (program name excluded, as the bytes the process was given)
    // as file URLs: file: URLs as they are, anything else as a path taken from the working
    // folder. The bytes of a name survive also where they are not UTF-8.
    static QList<QUrl> urlsFromArguments(const QList<QByteArray>& arguments);
    // The open dialog's first filter: "audio files" with the extensions of the common audio
    // formats the player plays (a second filter shows all files).
    static QString audioNameFilter();
    // Where the open dialog starts: the loaded file's folder, else the user's music folder,
    // else home.
    static QString openDialogFolder(const QUrl& loaded);

private:
    void buildMenu();
    void enableTrashActions();
    // The file's title, or the application's name with no file, and whether sound is missing.
    void showWindowTitle();
    void buildWindow();
    // True when this process is to go on as the first instance after all.
    bool handOff();
    void bringWindowForward(const QString& activationToken);
    void showWindow();
    void receive(const SingleInstance::Message& message);

    std::unique_ptr<Settings> m_settings;
    // Before the model, which holds it until the end.
    std::unique_ptr<RecentFiles> m_recentFiles;
    std::unique_ptr<PlayerModel> m_model;
    // The desktop's media controls; registered at launch completion.
    std::unique_ptr<MprisService> m_mpris;
    std::unique_ptr<FileManager> m_fileManager;
    std::unique_ptr<SingleInstance> m_instance;
    QPointer<PlayerWindow> m_window;     // owned; deleted before the model
    QPointer<WindowSizer> m_windowSizer; // the window's
    std::optional<QUrl> m_pendingURL;
    std::unique_ptr<KeyMonitor> m_keyMonitor;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_openAction = nullptr;
    QAction* m_defaultPlayerAction = nullptr;
    QAction* m_moveToTrashAction = nullptr;
    QAction* m_undoMoveToTrashAction = nullptr;
    QPointer<TitlebarControls> m_controls; // the window's
    QPointer<NoticeBanner> m_noticeBanner; // the window's
    WarningPresenter m_warningPresenter;
    FileRevealer m_fileRevealer;
    bool m_existingInstance = false;
    bool m_launched = false;
};
