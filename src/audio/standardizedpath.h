#pragma once

#include <QString>

// The identity of a file everywhere in the player: the absolute path with "." and ".."
// components resolved (textually; symbolic links are not followed). A name whose bytes are not
// UTF-8 keeps them as the text it is given. Empty for an empty path. Any thread.
QString standardizedPath(const QString& path);
