/*
 * Turns a block of real samples into its power spectrum with FFmpeg's av_tx. The constructor sets
 * up the transform and its buffers, the caller fills input(), and run() overwrites the values
 * power() points to. If setup failed, run() does nothing and both pointers are null.
 */
#include "realfft.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <bit>
#include <vector>

namespace {

struct TxFreer {
    void operator()(AVTXContext* context) const { av_tx_uninit(&context); }
};
struct AvFreer {
    void operator()(void* memory) const { av_free(memory); }
};

} // namespace

struct RealFft::Transform {
    std::unique_ptr<AVTXContext, TxFreer> context;
    av_tx_fn function = nullptr;
    // Aligned as av_tx wants its arrays.
    std::unique_ptr<float, AvFreer> input;
    std::unique_ptr<AVComplexFloat, AvFreer> output;
    std::vector<float> power;
};

RealFft::RealFft(int size) : m_size(size)
{
    if (size < 16 || size > 65536 || !std::has_single_bit(static_cast<unsigned>(size)))
        return;
    auto transform = std::make_unique<Transform>();
    AVTXContext* context = nullptr;
    const float scale = 1.0f;
    if (av_tx_init(&context, &transform->function, AV_TX_FLOAT_RDFT, 0, size, &scale, 0) < 0 ||
        !context)
        return;
    transform->context.reset(context);
    transform->input.reset(static_cast<float*>(av_malloc(sizeof(float) * size_t(size))));
    // The spectrum of real samples is mirrored, so 16 samples need only the 9 bins 0 to 8.
    transform->output.reset(
        static_cast<AVComplexFloat*>(av_malloc(sizeof(AVComplexFloat) * size_t(size / 2 + 1))));
    if (!transform->input || !transform->output)
        return;
    transform->power.assign(size_t(size / 2 + 1), 0.0f);
    // Handed over only after each step succeeded; an earlier return frees the partial Transform
    // and leaves m_transform null.
    m_transform = std::move(transform);
}

// Defined here because the unique_ptr needs the complete Transform to delete it.
RealFft::~RealFft() = default;

bool RealFft::valid() const
{
    return m_transform != nullptr;
}

float* RealFft::input()
{
    return m_transform ? m_transform->input.get() : nullptr;
}

void RealFft::run()
{
    if (!m_transform)
        return;
    Transform& t = *m_transform;
    // The stride is the distance between input samples in bytes.
    t.function(t.context.get(), t.output.get(), t.input.get(), sizeof(float));
    const AVComplexFloat* bins = t.output.get();
    for (size_t k = 0; k < t.power.size(); ++k)
        t.power[k] = bins[k].re * bins[k].re + bins[k].im * bins[k].im;
}

const float* RealFft::power() const
{
    return m_transform ? m_transform->power.data() : nullptr;
}
