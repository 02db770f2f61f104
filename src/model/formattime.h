#pragma once

#include <QString>

// The one text form of a time span: "m:ss" below an hour, "h:mm:ss" from an hour on, the
// fraction of a second dropped. Not-a-number, infinite and negative values read "0:00"
// (negative zero counts as 0). Values of 2^63 seconds and more read as 2^63 - 1 seconds.
// Any thread.
QString formatTime(double seconds);
