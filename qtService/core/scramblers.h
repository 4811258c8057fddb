#pragma once

#include <QByteArray>
#include <QString>

// Fixed, reversible scrambles that keep data from casual reading. None of them
// is encryption. Every program that writes or reads the same data links this
// one implementation, so the tables below are shared by construction.

// Transport scramble of the console programs' results (count -1: up to the
// first zero byte).
void scrambleBytes(char *buffer, int count);
void unscrambleBytes(char *buffer, int count);
QByteArray scrambleToBase64(const QByteArray &data);
QByteArray decodeScrambledBase64(const QByteArray &base64);

// Scramble of debug-log lines; one way only.
void scrambleLogBytes(char *buffer, int length);

// Word-wise scramble of SQL text: identifiers change, keywords and separators
// stay, so a statement keeps its structure.
void scrambleSqlText(char *text, bool scramble);
void scrambleSqlChars(char *text);
void unscrambleSqlChars(char *text);
QString scrambleSqlString(const QString &text);
QString unscrambleSqlString(const QString &text);

// Scramble of stored column values; seeded by the value's length.
void scrambleValueChars(char *text);
void unscrambleValueChars(char *text);
QString scrambleValueString(const QString &text);
QString unscrambleValueString(const QString &text);

// Turns a stored Base64 text back into plain text with the key.
QString descrambleString(const char *stored, const char *key);
