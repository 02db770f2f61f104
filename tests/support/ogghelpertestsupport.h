#pragma once

#include "eventwait.h"
#include "testenvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

// Ogg files and decoder helpers as the tests need them, for the audio and the app suites.
namespace OggHelperTest {

inline uint32_t oggCrc(const QByteArray& page)
{
    uint32_t crc = 0;
    for (const char byte : page) {
        crc ^= static_cast<uint32_t>(static_cast<unsigned char>(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The same Ogg bytes with change made to every page (its header at the start of page, which
// holds the whole page), the checksums made right again. change is told whether the page is
// the last one.
inline QByteArray withPages(QByteArray data,
                            const std::function<void(char* page, bool last)>& change)
{
    QList<qsizetype> starts;
    qsizetype page = 0;
    while (page + 27 <= data.size() && data.mid(page, 4) == "OggS") {
        starts.append(page);
        const int segments = static_cast<unsigned char>(data[page + 26]);
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i)
            body += static_cast<unsigned char>(data[page + 27 + i]);
        page += 27 + segments + body;
    }
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype start = starts[i];
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : page;
        change(data.data() + start, i + 1 == starts.size());
        data.replace(start + 22, 4, QByteArray(4, '\0'));
        const uint32_t crc = oggCrc(data.mid(start, end - start));
        for (int b = 0; b < 4; ++b)
            data[start + 22 + b] = static_cast<char>((crc >> (8 * b)) & 0xff);
    }
    return data;
}

// The stream with every serial number moved on by offset: a link of its own when appended to
// the original (links of a chained file have serials of their own).
inline QByteArray withSerialsMoved(const QByteArray& stream, uint32_t offset)
{
    return withPages(stream, [offset](char* page, bool) {
        uint32_t serial;
        std::memcpy(&serial, page + 14, sizeof serial);
        serial += offset;
        std::memcpy(page + 14, &serial, sizeof serial);
    });
}

// A shell script standing in for the decoder helper, beside it in folder: the real helper, the
// messages it sends the player let through up to the header and firstChunks chunks and then
// held until the file "open" appears in folder (the rest follows) or "cut" (the messages end
// there, as when the helper dies). Meanwhile the helper has written the cache file; the player
// only reads what it was told of. The helper's process id goes to the file "pid", the one the
// player started (the script) to "shell"; "held" appears once the messages are held. It runs
// with the player's environment only: programs by their full path.
inline QByteArray heldHelperScript(const QString& folder, const QByteArray& helper, int firstChunks)
{
    const QByteArray at = QFile::encodeName(folder);
    // The header (StreamInfo, 20 bytes), then a uint32_t per chunk.
    const QByteArray bytes = QByteArray::number(20 + 4 * firstChunks);
    return "echo $$ > '" + at +
           "/shell'\n"
           "fifo='" +
           at +
           "/fifo.'$$\n"
           "/usr/bin/mkfifo \"$fifo\"\n"
           // A job in the background reads /dev/null unless told otherwise: the socket is 3.
           "exec 3<&0\n"
           "TOLVANE_OGG_PARENT=$$ '" +
           helper +
           "' \"$@\" <&3 >\"$fifo\" &\n"
           "echo $! > '" +
           at +
           "/pid'\n"
           // dd writes what it reads at once, where head would hold it until it exits.
           "{ /bin/dd bs=1 count=" +
           bytes + " status=none; : > '" + at +
           "/held';"
           " while [ ! -e '" +
           at + "/open' ] && [ ! -e '" + at +
           "/cut' ]; do /bin/sleep 0.01; done;"
           " if [ -e '" +
           at +
           "/open' ]; then /bin/cat; fi; } <\"$fifo\"\n"
           "wait\n";
}

// The process ids of the decoder helpers below process (its children, theirs and so on).
inline std::set<pid_t> helpersBelow(pid_t process)
{
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, QByteArray> names;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold spaces, the rest follows its ')'.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() < 2)
            continue;
        names[pid] = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        children.emplace(static_cast<pid_t>(rest[1].toInt()), pid);
    }
    std::set<pid_t> found;
    std::vector<pid_t> todo{process};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        const auto [from, to] = children.equal_range(parent);
        for (auto child = from; child != to; ++child) {
            if (names[child->second] == "tolvane-ogg-dec")
                found.insert(child->second);
            todo.push_back(child->second);
        }
    }
    return found;
}

// True once the process has ended (a zombie nobody reaped yet counts as ended).
inline bool hasEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace OggHelperTest
