#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// The parsed command line of orvextractfeatures; lives for the whole run.
struct ExtractOptions
{
    enum Method { AllCharacters = 0, ZeroCharacter = 1 };

    QString dbname;   // SQLite: the file; decoded from hex path text
    QString username; // used only with QMYSQL
    QString password; // used only with QMYSQL; never printed or stored
    QString dbdriver; // the Qt SQL driver, "QSQLITE" by default
    QString xmlfile;  // absolute; when set the database is not used
    QString ids;      // "-i" as given; see fontIdList()
    QString folder;   // absolute output folder
    Method method = ZeroCharacter;
    bool createfolder = false;
    bool extractfilenames = false;
    bool printStdErr = false;
};

// Fills options from the command line; false when the options are invalid.
// The parser prints its own warnings. A password given as "-" is read from
// one line of `passwordInput`, so that it need not appear in the process
// list. With --printStdErr the parameters go to standard error, the
// password masked.
bool parseExtractOptions(ExtractOptions &options, int argc, char **argv, std::FILE *passwordInput = stdin);

// The parameter block printed with --printStdErr.
QByteArray extractParameterText(const ExtractOptions &options);

// The method's name as the options spell it.
QString methodName(ExtractOptions::Method method);
