#pragma once

#include <memory>

// The power spectrum of a block of real samples by FFmpeg's real-to-complex transform
// (av_tx). The caller fills input() with size() samples and calls run(); power() then holds
// size() / 2 + 1 values, |X(k)|² for k = 0 … size() / 2. One thread at a time; never throws.
class RealFft {
public:
    // size: a power of two from 16 to 65536; invalid() otherwise or when FFmpeg refuses it.
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    bool valid() const;
    int size() const { return m_size; }
    float* input();
    void run();
    const float* power() const;

    struct Transform;

private:
    int m_size;
    std::unique_ptr<Transform> m_transform;
};
