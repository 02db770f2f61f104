#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <vector>

// What the benchmarks share: their private home, ffmpeg for fixtures, the median of a round.

// Settings and caches in a folder of their own, never the user's; made before the application
// object so that everything sees it.
class PrivateHome {
public:
    PrivateHome()
    {
        const QByteArray root = m_dir.path().toUtf8();
        qputenv("XDG_CONFIG_HOME", root + "/.config");
        qputenv("XDG_CACHE_HOME", root + "/.cache");
        qputenv("XDG_DATA_HOME", root + "/.local/share");
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tolvane-bench.XXXXXX")};
};

inline bool ffmpeg(const QStringList& args)
{
    return QProcess::execute(QStringLiteral("ffmpeg"), QStringList{"-y", "-v", "error"} + args) ==
           0;
}

// The middle value (the mean of the two middle ones for an even count); NaN for none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? NAN : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
