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
        calls.push_back({false, value, {}});
    }
    void setPlaybackState(PlaybackState value) override
    {
        state = value;
        calls.push_back({true, {}, value});
    }

    std::optional<Info> info;
    std::optional<PlaybackState> state;
    std::vector<Call> calls;
};

class RecordingRecentDocuments : public RecentDocuments {
public:
    void noteNewRecentDocumentURL(const QUrl& url) override { urls.append(url); }
    QList<QUrl> urls;
};
