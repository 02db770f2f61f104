#pragma once

#include <QString>

#include <optional>

// Where the model publishes what it plays, for the desktop's media controls. The application
// implements it (over MPRIS); the model works without one. Called on the GUI thread only.
class NowPlayingCenter {
public:
    // The values of the desktop's playback-state enumeration.
    enum class PlaybackState { Playing = 1, Paused = 2, Stopped = 3 };

    struct Info {
        QString title;
        double duration = 0; // seconds
        double elapsed = 0;  // seconds, the position when published
        double rate = 0;     // 1 while playing, else 0; the desktop advances the position itself
    };

    virtual ~NowPlayingCenter() = default;
    // Absent clears what is shown.
    virtual void setNowPlayingInfo(const std::optional<Info>& info) = 0;
    virtual void setPlaybackState(PlaybackState state) = 0;
};
