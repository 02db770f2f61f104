#include "foldertable.h"
#include "foldertablemodel.h"

#include "standardizedurl.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

// What the folder list costs with a folder of 10,000 files, on the GUI thread, until the
// table has painted again:
// - FolderListReset: a new file list (one model reset); alternates between two lists so that
//   every round is a real change.
// - FileInfoUpdate: new descriptions for all 10,000 files (one dataChanged over the format,
//   length and size columns). Interleaved in each round with the same descriptions delivered
//   as a reset of the whole table, which the list never does; counters update_ms, reset_ms
//   and ratio (reset / update).
// The files need not exist: the table shows names and descriptions only.
namespace {

constexpr int fileCount = 10000;

QList<QUrl> folderFiles(const QString& prefix)
{
    QList<QUrl> files;
    files.reserve(fileCount);
    for (int i = 0; i < fileCount; ++i)
        files.append(QUrl::fromLocalFile(QStringLiteral("/music/a long folder name/%1 %2.flac")
                                             .arg(prefix)
                                             .arg(i, 5, 10, QLatin1Char('0'))));
    return files;
}

QHash<QString, FileInfo> describe(const QList<QUrl>& files, int bits)
{
    QHash<QString, FileInfo> info;
    info.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        FileInfo file;
        file.sampleRate = 44100;
        file.bitsPerSample = bits;
        file.length = 60.0 + static_cast<double>(i);
        file.size = 1000000 + i;
        file.playable = true;
        info.insert(standardizedPath(files[i]), file);
    }
    return info;
}

struct ShownTable {
    ShownTable()
    {
        table.setFolderModel(&model);
        table.resize(560, 208);
        table.show();
        settle();
    }
    // Lets the delayed item layout run and paints the rows in view.
    void settle()
    {
        QCoreApplication::processEvents();
        table.viewport()->repaint();
    }

    FolderTableModel model;
    FolderTable table;
};

double milliseconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void FolderListReset(benchmark::State& state)
{
    ShownTable shown;
    const QList<QUrl> lists[] = {folderFiles(QStringLiteral("take")),
                                 folderFiles(QStringLiteral("mix"))};
    shown.model.setInfo(describe(lists[0], 16));
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        shown.model.setFiles(lists[++round % 2]);
        shown.settle();
        state.SetIterationTime(milliseconds(timer) / 1000);
    }
}

void FileInfoUpdate(benchmark::State& state)
{
    ShownTable shown;
    const QList<QUrl> files = folderFiles(QStringLiteral("take"));
    const QHash<QString, FileInfo> infos[] = {describe(files, 16), describe(files, 24)};
    shown.model.setFiles(files);
    shown.settle();
    double update = 0;
    double reset = 0;
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        shown.model.setInfo(infos[++round % 2]);
        shown.settle();
        const double updateMs = milliseconds(timer);
        update += updateMs;
        state.SetIterationTime(updateMs / 1000);

        // The same new descriptions as a reset of the whole table.
        timer.restart();
        shown.model.setInfo(infos[++round % 2]);
        shown.model.setFiles(files);
        shown.settle();
        reset += milliseconds(timer);
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["update_ms"] = update / rounds;
    state.counters["reset_ms"] = reset / rounds;
    state.counters["ratio"] = reset / update;
}

} // namespace

BENCHMARK(FolderListReset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(FileInfoUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
