#pragma once

#include <QString>

#include <optional>
#include <utility>

// What went wrong, for callers that turn failures into their own texts.
enum class AudioError {
    None,
    NotFound,  // the file does not exist or cannot be opened
    NotAudio,  // no audio stream, or a container nobody reads
    NoDecoder, // an audio stream without a decoder
    Corrupt,   // decoding or header data is broken
    Output,    // the sound output could not be set up
    Write,     // a file could not be written
};

// A value, or the reason there is none. C++23's std::expected is not available with GCC 12.
template <typename T> class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    static Result failure(AudioError error, QString text)
    {
        Result r;
        r.m_error = error;
        r.m_text = std::move(text);
        return r;
    }

    explicit operator bool() const { return m_value.has_value(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    T take() { return std::move(*m_value); }

    AudioError error() const { return m_error; }
    const QString& errorText() const { return m_text; }

private:
    Result() = default;
    std::optional<T> m_value;
    AudioError m_error = AudioError::None;
    QString m_text;
};
