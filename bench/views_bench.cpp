#include "waveformview.h"

#include "playermodel.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdlib>

// What one repaint of the waveform costs: all bars (peaks, size or hover changed) and the few
// bars a position step dirties. The model holds no file, so the bars are the 1.5-pixel rows;
// the cost is dominated by building and filling the bar paths, which does not depend on the
// bar heights.
namespace {

void paintWaveform(benchmark::State& state, int width, QRect dirty)
{
    PlayerModel model;
    WaveformView view(&model);
    view.resize(width, 56);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        view.render(&image, dirty.topLeft(), QRegion(dirty), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void WaveformFullRepaint(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    paintWaveform(state, width, QRect(0, 0, width, 56));
}

void WaveformOneBarRepaint(benchmark::State& state)
{
    paintWaveform(state, static_cast<int>(state.range(0)), QRect(150, 0, 5, 56));
}

} // namespace

BENCHMARK(WaveformFullRepaint)->Arg(520)->Arg(1880)->Unit(benchmark::kMicrosecond);
BENCHMARK(WaveformOneBarRepaint)->Arg(520)->Arg(1880)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
