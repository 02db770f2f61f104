#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Local files by the bytes of their names. A Linux file name is bytes and need not be UTF-8
// (old archives carry Latin-1 names such as "caf\xE9.wav"); Qt's file names are QStrings:
// QFile::decodeName turns such bytes into U+FFFD, which names no file, and QDir leaves these
// files out of its listings (seen with Qt 6.4.2). The player keeps the bytes instead: in a
// file: URL they stay percent-encoded ("caf%E9.wav"), and as text each byte that is not part
// of UTF-8 becomes a lone surrogate U+DC80 + byte, which no UTF-8 name decodes to, so two
// names never share a text. For every UTF-8 name the text is QFile::decodeName's.
//
// Any thread.
namespace LocalFile {

// The file: URL of the file at path (absolute, as bytes). A UTF-8 path gives the URL of
// QUrl::fromLocalFile.
QUrl urlFromBytes(const QByteArray& path);
// The bytes of a local file URL's path, exactly; empty for a URL that is no local file.
QByteArray bytes(const QUrl& url);
// The path of a local file URL as text, surrogates standing for bytes that are not UTF-8;
// empty for a URL that is no local file.
QString path(const QUrl& url);

// The text of bytes, and back: encode(decode(b)) == b for all bytes.
QString decode(const QByteArray& bytes);
QByteArray encode(const QString& text);

// A path that Qt's file APIs, and FFmpeg opened through them, take for the file at path (a
// text as above): the path itself when it is UTF-8, otherwise a symbolic link with a UTF-8
// name in the player's runtime folder that points at the file. Links are made on demand,
// reused, and go with the runtime folder at the end of the session. Empty when no link can
// be made.
QString openablePath(const QString& path);
QString openablePath(const QUrl& url);

} // namespace LocalFile
