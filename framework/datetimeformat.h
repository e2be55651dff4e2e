#pragma once
// The program's text forms of dates, times and durations for a format type
// (the settings "general/datetimeformat" and "general/durationformat").
#include <QString>

// Qt date pattern of a format type: 0 the program's default "d.M.yyyy" (its
// time "H:mm"), 1 "d.M.yyyy", 2 "M/d/yyyy", 3 and 4 "yyyy-MM-dd"; empty for
// any other type.
QString dateFormat(int type);

// Qt time pattern of a format type, beginning with its separator from the
// date, so that dateFormat(t) + timeFormat(t) is a whole date-and-time
// pattern; " " alone for an unknown type.
QString timeFormat(int type);

// A duration given in hours: 0 minutes, 1 hours, 2 days (each with the given
// decimals and a point), 3 "H:mm" counting hours past 24, 4 "Nd H:m",
// 5 "Nd H:m:s"; empty for any other type.
QString durationText(double hours, int type, int decimals);

class QDateTime;

// Reads a typed date with optional time: first with the patterns of the
// given format type, each shortened from its end until one reads the text,
// then with those of every other type. A text without a year lands in
// currentYear; a two-digit year lands in the 2000s. Null when nothing reads it.
QDateTime readDateTime(const QString &text, int type, int currentYear);
