#pragma once

#include "nowplaying.h"
#include "recentdocuments.h"

#include <QList>
#include <QUrl>

#include <optional>
#include <vector>

// Keeps every publication so that tests can check the calls and their values.
class RecordingNowPlaying : public NowPlayingCenter {
public:
    struct Call {
        bool isState = false;
        std::optional<Info> info; // for an info call
        PlaybackState state = PlaybackState::Stopped;
    };

    void setNowPlayingInfo(const std::optional<Info>& value) override
    {
        info = value;
        // A call that clears the info leaves `info` as empty as before any call; only this entry
        // tells them apart.
        calls.push_back({false, value, {}});
    }
    void setPlaybackState(PlaybackState value) override
    {
        state = value;
        calls.push_back({true, {}, value});
    }
    void setRepeat(bool value) override { repeats.push_back(value); }
    void positionJumped(Jump jump, double elapsed) override
    {
        // An afterCalls of 2 places the jump between the second and third publication.
        jumps.push_back({jump, elapsed, calls.size()});
    }

    struct Jumped {
        Jump jump = Jump::Seek;
        double elapsed = 0;
        size_t afterCalls = 0; // how many publication calls came before it
    };

    std::optional<Info> info;
    std::optional<PlaybackState> state;
    std::vector<Call> calls;
    std::vector<bool> repeats;
    std::vector<Jumped> jumps;
};

class RecordingRecentDocuments : public RecentDocuments {
public:
    void noteNewRecentDocumentURL(const QUrl& url) override { urls.append(url); }
    QList<QUrl> urls;
};
