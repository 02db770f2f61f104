#pragma once

#include <QString>

// What a file is called where it plays (the window's title, the sound server's stream, now
// playing): its name without the last extension; a name without one, or one that is only an
// extension (".wav"), stays whole.
QString mediaTitle(const QString& fileName);
