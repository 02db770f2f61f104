#include "appdelegate.h"

#include "appaccessibility.h"
#include "appicon.h"
#include "defaultplayerstatus.h"
#include "filemanager.h"
#include "keymonitor.h"
#include "mprisservice.h"
#include "noticebanner.h"
#include "playerstyle.h"
#include "playerwindow.h"
#include "recentfiles.h"
#include "titlebarbutton.h"
#include "titlebarcontrols.h"
#include "windowbutton.h"

#include "focusring.h"
#include "folderchevron.h"
#include "waveformview.h"

#include "folderlistview.h"
#include "localfile.h"
#include "palette.h"
#include "playermodel.h"
#include "playerview.h"
#include "settings.h"
#include "settingskeys.h"
#include "waveformview.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcApp, "tolvane.app", QtCriticalMsg)
// One line when the window first paints with a file loaded, for start-up measurements.
Q_LOGGING_CATEGORY(lcStartup, "tolvane.app.startup", QtCriticalMsg)

namespace {
// Hand-offs tried when running instances keep going away before they answer.
constexpr int maxHandOffAttempts = 3;
// The longest the window's showing waits for the first file's sound.
constexpr std::chrono::milliseconds showWait{100};

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};
using CStringPtr = std::unique_ptr<char, FreeDeleter>;

// The working folder as LocalFile's text, from its bytes.
QString workingFolder()
{
    const CStringPtr folder(::getcwd(nullptr, 0));
    return folder ? LocalFile::decode(QByteArray(folder.get())) : QDir::currentPath();
}

// Reports the first paint of the window once a file is loaded.
class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(PlayerModel* model, QWidget* window) : QObject(window), m_model(model)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_model && !m_model->url().isEmpty()) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            qCDebug(lcStartup, "first paint with a file at %lld us since the epoch",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<PlayerModel> m_model;
};
} // namespace

AppDelegate::AppDelegate(QString socketPath, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<Settings>()),
      m_recentFiles(std::make_unique<RecentFiles>()),
      m_model(std::make_unique<PlayerModel>(nullptr, m_recentFiles.get())),
      m_fileManager(std::make_unique<FileManager>()),
      m_instance(std::make_unique<SingleInstance>(std::move(socketPath)))
{
    m_fileRevealer = [manager = m_fileManager.get()](const QUrl& file) { manager->reveal(file); };
    QPointer<AppDelegate> self(this);
    m_warningPresenter = [self](const DefaultPlayer::Warning& warning) {
        QMessageBox box(QMessageBox::Warning, warning.message, warning.message, QMessageBox::Ok,
                        self ? self->m_window.data() : nullptr);
        box.setAccessibleName(warning.message);
        // Lower case, as every text of the player.
        box.button(QMessageBox::Ok)->setText(tr("ok"));
        box.setInformativeText(warning.details);
        box.exec();
    };
    AppAccessibility::install();
    PlayerStyle::install();
    connect(m_instance.get(), &SingleInstance::messageReceived, this, &AppDelegate::receive);
}

AppDelegate::~AppDelegate()
{
    // The window's views hold the model: they go first.
    delete m_window;
}

void AppDelegate::setFileRevealer(FileRevealer revealer)
{
    m_fileRevealer = std::move(revealer);
}

TitlebarControls* AppDelegate::controls() const
{
    return m_controls;
}

NoticeBanner* AppDelegate::noticeBanner() const
{
    return m_noticeBanner;
}

void AppDelegate::setWarningPresenter(WarningPresenter presenter)
{
    m_warningPresenter = std::move(presenter);
}

void AppDelegate::applicationWillFinishLaunching()
{
    m_existingInstance = !m_instance->claim();
    if (m_existingInstance)
        return;
    buildMenu();
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    if (m_existingInstance) {
        if (!handOff())
            return;
        // The running instance went away without the file: this process plays it instead.
        m_existingInstance = false;
        buildMenu();
    }

    buildWindow();
    QPointer<AppDelegate> self(this);
    m_model->setOnOpen([self](const QUrl&) {
        if (self)
            self->showWindowTitle();
    });
    connect(m_model.get(), &PlayerModel::soundServerMissingChanged, this,
            &AppDelegate::showWindowTitle);
    // A failed open unloads; the folder's scan may give the title its extension.
    connect(m_model.get(), &PlayerModel::urlChanged, this, &AppDelegate::showWindowTitle);
    connect(m_model.get(), &PlayerModel::titleChanged, this, &AppDelegate::showWindowTitle);
    // The sound first: the player made ready while the window was built starts now; keys,
    // media controls and the window's showing follow.
    if (m_pendingURL) {
        const QUrl url = *m_pendingURL;
        m_pendingURL.reset();
        m_model->open(url);
    }
    m_keyMonitor = std::make_unique<KeyMonitor>(m_model.get());

    // The window height follows (showFolder, url), delivered queued like a main-queue
    // subscription, and once now for the current values.
    WindowSizer* sizer = m_windowSizer;
    connect(m_model.get(), &PlayerModel::showFolderChanged, sizer, &WindowSizer::applyHeightRule,
            Qt::QueuedConnection);
    connect(m_model.get(), &PlayerModel::urlChanged, sizer, &WindowSizer::applyHeightRule,
            Qt::QueuedConnection);
    connect(m_model.get(), &PlayerModel::showSpectrogramChanged, sizer,
            &WindowSizer::applyHeightRule, Qt::QueuedConnection);
    QMetaObject::invokeMethod(sizer, &WindowSizer::applyHeightRule, Qt::QueuedConnection);

    // Remote commands: the desktop's media controls and media keys, over MPRIS.
    m_mpris = std::make_unique<MprisService>(m_model.get());
    m_mpris->setRaiseHandler([self] {
        if (self)
            self->bringWindowForward(QString());
    });
    m_mpris->setQuitHandler(&QCoreApplication::quit);
    m_mpris->registerOnBus();

    // A player still being made ready (FFmpeg's libraries still loading, a slow disk) starts
    // before the window shows all the same, unless it takes longer than showWait.
    if (m_model->opening().isEmpty()) {
        showWindow();
        return;
    }
    const auto shown = std::make_shared<bool>(false);
    const auto showOnce = [this, shown] {
        if (!std::exchange(*shown, true))
            showWindow();
    };
    // Published at every open, a failed one too.
    connect(m_model.get(), &PlayerModel::urlChanged, this, showOnce,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(showWait, this, showOnce);
}

void AppDelegate::showWindow()
{
    // Drawn at every size it is offered in, which takes milliseconds: after the sound has
    // started, before the window shows.
    QApplication::setWindowIcon(AppIcon::icon());
    bringWindowForward(SingleInstance::startupActivationToken());
}

void AppDelegate::openUrls(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    const QUrl url = urls.last();
    if (m_existingInstance || !m_window) {
        m_pendingURL = url;
        // The first instance makes the player ready while it builds the window.
        if (!m_existingInstance)
            m_model->prepare(url);
        return;
    }
    m_model->open(url);
    bringWindowForward(QString());
}

void AppDelegate::openDocument()
{
    if (m_model->folderVisible() && !m_model->url().isEmpty()) {
        if (m_fileRevealer)
            m_fileRevealer(m_model->url());
        return;
    }
    QPointer<AppDelegate> self(this);
    QFileDialog dialog(m_window, tr("open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(openDialogFolder(m_model->url()));
    dialog.setNameFilters({audioNameFilter(), tr("all files") + QStringLiteral(" (*)")});
    // Lower case, as every text of the player.
    dialog.setLabelText(QFileDialog::LookIn, tr("look in:"));
    dialog.setLabelText(QFileDialog::FileName, tr("file name:"));
    dialog.setLabelText(QFileDialog::FileType, tr("files of type:"));
    dialog.setLabelText(QFileDialog::Accept, tr("open"));
    dialog.setLabelText(QFileDialog::Reject, tr("cancel"));
    const int result = dialog.exec();
    if (!self || result != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return;
    m_model->open(dialog.selectedUrls().constFirst());
}

QString AppDelegate::openDialogFolder(const QUrl& loaded)
{
    if (loaded.isLocalFile()) {
        const QDir folder = QFileInfo(loaded.toLocalFile()).absoluteDir();
        if (folder.exists())
            return folder.absolutePath();
    }
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir())
        return music;
    return QDir::homePath();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_existingInstance)
        return;
    if (m_windowSizer)
        m_windowSizer->finishLiveResize();
    m_model->saveProgress();
    if (m_window)
        m_window->saveFrame();
    // Settings are written behind the caller's back: this is the last moment they can land.
    m_settings->flush();
}

void AppDelegate::showAbout()
{
    if (!m_controls)
        return;
    bringWindowForward(QString());
    m_controls->showInfo();
}

void AppDelegate::toggleDefaultPlayer()
{
    QPointer<AppDelegate> self(this);
    // Off the GUI thread: GIO takes seconds over a large mimeapps.list.
    DefaultPlayer::toggleInBackground(m_settings->filePath(),
                                      [self](const std::optional<DefaultPlayer::Warning>& warning) {
                                          if (self && warning && self->m_warningPresenter)
                                              self->m_warningPresenter(*warning);
                                      });
}

QList<QUrl> AppDelegate::urlsFromArguments(const QList<QByteArray>& arguments)
{
    QList<QUrl> urls;
    for (const QByteArray& argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (argument.startsWith("file:")) {
            // Percent-encoded bytes stay as they are, also those that are not UTF-8.
            const QUrl url = QUrl::fromEncoded(argument);
            if (url.isLocalFile())
                urls.append(url);
            continue;
        }
        // A path, as the bytes of its name: QString arguments would have lost those that are
        // not UTF-8.
        QString path = LocalFile::decode(argument);
        if (!QDir::isAbsolutePath(path))
            path = workingFolder() + QLatin1Char('/') + path;
        urls.append(LocalFile::urlFromBytes(LocalFile::encode(QDir::cleanPath(path))));
    }
    return urls;
}

QString AppDelegate::audioNameFilter()
{
    // The formats people keep their audio in, not the hundreds of globs the system's types
    // have: the list is shown in the dialog.
    static const QString patterns = QStringLiteral(
        "*.wav *.aif *.aiff *.aifc *.caf *.mp3 *.m4a *.aac *.flac *.ogg *.oga *.opus *.wv "
        "*.wma *.mka *.ac3 *.mp2 *.au");
    return tr("audio files") + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

void AppDelegate::buildMenu()
{
    m_menu = std::make_unique<QMenu>();
    m_menu->setAccessibleName(tr("menu"));
    // A screen reader's press of an item triggers it without closing the menu, as choosing it
    // does.
    connect(m_menu.get(), &QMenu::triggered, m_menu.get(), &QMenu::close);
    auto add = [this](const QString& text, const QKeySequence& keys, auto slot,
                      Qt::ConnectionType connection = Qt::AutoConnection) {
        QAction* action = m_menu->addAction(text);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot, connection);
        return action;
    };
    // Items that may show a modal dialog run once the event that chose them is done: a screen
    // reader's press of the item would otherwise wait for the dialog to close.
    const auto afterwards = Qt::QueuedConnection;
    // Linux has no hiding of a whole application: ctrl+h minimises the window.
    auto minimise = [this] {
        if (m_window)
            m_window->showMinimized();
    };
    // Groups: the application, its window's life, the file, the trash, the window.
    add(tr("about tolvane player"), QKeySequence(), &AppDelegate::showAbout);
    m_defaultPlayerAction = add(tr("make default audio player"), QKeySequence(),
                                &AppDelegate::toggleDefaultPlayer, afterwards);
    m_menu->addSeparator();
    add(tr("hide tolvane player"), QKeySequence(Qt::CTRL | Qt::Key_H), minimise);
    add(tr("quit tolvane player"), QKeySequence(Qt::CTRL | Qt::Key_Q), &QCoreApplication::quit);
    m_menu->addSeparator();
    m_openAction = add(QStringLiteral("open\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O),
                       &AppDelegate::openDocument, afterwards);
    // As closing the only window does, "close" quits.
    add(tr("close"), QKeySequence(Qt::CTRL | Qt::Key_W), &QCoreApplication::quit);
    m_menu->addSeparator();
    PlayerModel* model = m_model.get();
    m_moveToTrashAction =
        add(tr("move to trash"), QKeySequence(Qt::Key_Delete), [model] { model->moveToTrash(); });
    m_undoMoveToTrashAction = add(tr("undo move to trash"), QKeySequence(Qt::CTRL | Qt::Key_Z),
                                  [model] { model->undoMoveToTrash(); });
    // Disabled, an item's key goes to the window as any other key does.
    connect(model, &PlayerModel::urlChanged, this, &AppDelegate::enableTrashActions);
    connect(model, &PlayerModel::canUndoMoveToTrashChanged, this, &AppDelegate::enableTrashActions);
    enableTrashActions();
    m_menu->addSeparator();
    // The key s does the same; the title says what the item will do.
    QAction* spectrogram = add(WaveformView::switchText(*m_model), QKeySequence(), [this] {
        m_model->setShowSpectrogram(!m_model->showSpectrogram());
    });
    connect(m_model.get(), &PlayerModel::showSpectrogramChanged, spectrogram,
            [this, spectrogram] { spectrogram->setText(WaveformView::switchText(*m_model)); });
    add(tr("minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), minimise);
    // The title says what the item will do, as the desktop has it now.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        DefaultPlayerStatus& status = DefaultPlayerStatus::shared();
        status.refresh();
        m_defaultPlayerAction->setText(status.isDefault() ? tr("revert default audio player")
                                                          : tr("make default audio player"));
    });
}

void AppDelegate::enableTrashActions()
{
    m_moveToTrashAction->setEnabled(!m_model->url().isEmpty());
    m_undoMoveToTrashAction->setEnabled(m_model->canUndoMoveToTrash());
}

void AppDelegate::showWindowTitle()
{
    if (!m_window)
        return;
    // The loaded file's: after a failed open nothing is loaded, and the window says so.
    QString title = m_model->url().isEmpty() ? QStringLiteral("tolvane player") : m_model->title();
    // Task bars show it: the one hint in the window that the sound goes nowhere.
    if (m_model->soundServerMissing())
        title += tr(" (no sound server)");
    m_window->setWindowTitle(title);
}

void AppDelegate::buildWindow()
{
    auto* window = new PlayerWindow();
    m_window = window;
    window->setWindowTitle(QStringLiteral("tolvane player"));

    auto* view = new PlayerView(m_model.get());
    connect(view, &PlayerView::openRequested, this, &AppDelegate::openDocument);
    QPointer<AppDelegate> self(this);
    view->setFolderListFactory([self, model = m_model.get(), view](QWidget* parent) {
        auto* list = new FolderListView(model, parent);
        list->setTextColours(&Palette::label, &Palette::secondary);
        list->setSelectionColours(&Palette::selection, &Palette::secondary);
        list->setRevealer([self](const QUrl& file) {
            if (self && self->m_fileRevealer)
                self->m_fileRevealer(file);
        });
        // Inside the list: it reaches the window's edges.
        new FocusRing(list->table(), -2, 6);
        // Last in the window's Tab order, after the chevron above it.
        QWidget::setTabOrder(view->chevron(), list->table());
        return list;
    });
    window->setContent(view);

    if (m_menu) {
        window->setMenu(m_menu.get());
        window->addActions(m_menu->actions());
    }
    m_noticeBanner = new NoticeBanner(m_model.get(), window);
    m_controls = new TitlebarControls(m_model.get(), window);
    connect(m_controls, &TitlebarControls::defaultPlayerRequested, this,
            &AppDelegate::toggleDefaultPlayer);
    // Tab goes as the eye reads: the window's buttons, the title bar's, then the player area.
    QWidget* order[] = {
        window->closeButton(),    window->minimiseButton(),   window->menuButton(),
        m_controls->infoButton(), m_controls->repeatButton(), m_controls->keepButton(),
        view->emptyState(),       view->waveform(),           view->chevron()};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // Keys and screen readers start at the player area: the way to open a file, and once one
    // is loaded, its position (the view hands the focus on).
    view->emptyState()->setFocus(Qt::OtherFocusReason);
    m_windowSizer = new WindowSizer(window, m_model.get());
    m_windowSizer->placeWindow(SettingsKeys::windowFrame, m_settings.get());

    new FirstPaintProbe(m_model.get(), window);
    qCDebug(lcApp) << "window built";
}

bool AppDelegate::handOff()
{
    SingleInstance::Message message;
    if (m_pendingURL)
        message.files.append(*m_pendingURL);
    message.activationToken = SingleInstance::startupActivationToken();
    // Another launch may take the place of an instance that went away in between.
    for (int attempt = 0; attempt < maxHandOffAttempts; ++attempt) {
        const SingleInstance::HandOff result = m_instance->handOff(message);
        if (result == SingleInstance::HandOff::Delivered) {
            qCDebug(lcApp) << "handed over to the running instance";
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            return false;
        }
        if (result == SingleInstance::HandOff::NoAnswer)
            break;
        qCDebug(lcApp) << "the running instance went away before it took the file";
        if (m_instance->claim()) {
            qCDebug(lcApp) << "going on as the first instance";
            return true;
        }
    }
    // A hung instance holds the socket: a second player beside it would take over the desktop's
    // requests without answering them either. Say so where the launch was made.
    const QString what = message.files.isEmpty() ? QString()
                                                 : QStringLiteral("; \u201C%1\u201D was not opened")
                                                       .arg(message.files.constFirst().fileName());
    std::fprintf(stderr, "tolvane player: the running player does not answer%s\n",
                 what.toLocal8Bit().constData());
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    return false;
}

void AppDelegate::bringWindowForward(const QString& activationToken)
{
    if (!m_window)
        return;
    // On Wayland the compositor raises a window only with the token of the launch that
    // asked for it; Qt hands the one in the environment to the next activation.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::receive(const SingleInstance::Message& message)
{
    qCDebug(lcApp) << "another instance asks to open" << message.files;
    if (message.files.isEmpty()) {
        bringWindowForward(message.activationToken);
        return;
    }
    if (!message.activationToken.isEmpty() && m_window)
        qputenv("XDG_ACTIVATION_TOKEN", message.activationToken.toUtf8());
    openUrls(message.files);
}
