#pragma once

#include <QLoggingCategory>

// tolvane.audio.oggvorbis: the decode cache, its fills and helpers.
Q_DECLARE_LOGGING_CATEGORY(lcOggVorbis)
