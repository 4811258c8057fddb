#pragma once

#include <QDate>
#include <QString>

// The program's version, one text for every place that shows or compares it.
// It is the project version of the build; the service also hands it to
// QCoreApplication::setApplicationVersion through installApplicationVersion.

// "major.minor.patch".
QString applicationVersion();

// The version followed by one blank, for labels that put text after it.
QString applicationDisplayVersion();

// major * 10000 + minor * 100 + patch of applicationVersion().
int applicationVersionNumber();

// The same number for any version text: trimmed, cut at the first blank,
// split at full stops; missing or non-numeric parts count as 0. Minor and
// patch take two decimal places each, so a part above 99 runs into the next.
int versionNumber(const QString &version);

// Compares two version texts part by part as numbers ("2.10.0" is newer than
// "2.7.1"); missing parts count as 0. Negative, zero or positive as a is
// older, the same or newer than b.
int compareVersions(const QString &a, const QString &b);

// The date of the build, from the compiler's date text read with the C
// locale (so it does not depend on the user's language).
QDate applicationBuildDate();

// The compiler's time and date texts of the build, "hh:mm:ss Mmm dd yyyy".
QString applicationBuildTimeText();

// Parses a compiler date text ("Mmm dd yyyy", the day padded with a blank).
QDate parseCompilerDate(const QString &text);

// Sets QCoreApplication's version to applicationVersion().
void installApplicationVersion();
