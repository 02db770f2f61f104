#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where the model publishes what it plays, for the desktop's media controls: the one channel
// from the model to them. The application implements it (over MPRIS); the model works without
// one. Called on the GUI thread only. Times are seconds.
class NowPlayingCenter {
public:
    // The values of the desktop's playback-state enumeration.
    enum class PlaybackState { Playing = 1, Paused = 2, Stopped = 3 };

    struct Info {
        QUrl url; // the loaded file, exactly as given to the model's open()
        QString title;
        double duration = 0;
        double elapsed = 0; // the position when published
        double rate = 0;    // 1 while playing, else 0; the desktop advances the position itself
        QString loudness;   // "-14.2 LUFS, -0.8 dBTP"; empty while not measured
        int rating = 0;     // half-stars, 0 (none) to 10 (FileRating)
    };

    // How the position came to move other than by playing on.
    enum class Jump {
        Seek, // a seek, skip or restart, playing again from the end, the rewind at the end
        Loop, // the repeat loop went back to the start of the file
        Open, // a newly opened file starts here (at 0, or at a kept position)
    };

    virtual ~NowPlayingCenter() = default;

    // A publication: the info (absent clears what is shown), then the state.
    virtual void setNowPlayingInfo(const std::optional<Info>& info) = 0;
    virtual void setPlaybackState(PlaybackState state) = 0;
    // Whether the loaded file repeats; at every assignment of the setting.
    virtual void setRepeat(bool repeatOn) = 0;
    // The position is now `elapsed`. Follows the publication that shows it; a loop is not
    // published and comes alone.
    virtual void positionJumped(Jump jump, double elapsed) = 0;
};
