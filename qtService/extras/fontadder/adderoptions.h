#pragma once

#include <QString>

#include <cstdio>

// The parsed command line of orvfontadder; lives for the whole run.
struct AdderOptions
{
    QString dbname;    // "stdout" for record mode, else the database
    QString inputfile; // the font file
    QString username;  // used only with MySQL
    QString password;  // used only with MySQL; never printed
    QString dbdriver;  // as given: "sqlite" or "mysql"
    QString driverName; // the Qt SQL driver: "QSQLITE", "QMYSQL" or empty
    int faceIndex = 0;
    int startid = -1;  // -1: the database assigns the id
    int version = 0;   // user version of a new SQLite database
    bool useReducedCharset = false;
    bool checkIfExists = false;
    bool createDatabase = false;
    bool printStdErr = false;
    bool processFeatures = true;
    bool help = false; // --help: print the usage and do nothing else
};

// Fills options from the command line; false when the run must not go on
// (also for --help, which sets options.help). The parser prints its own
// warnings; nothing else is printed on a false result. With --printStdErr the parameters go to standard error. A password
// given as "-" is read from one line of `passwordInput`, so that it need not
// appear in the process list.
bool parseAdderOptions(AdderOptions &options, int argc, char **argv, std::FILE *passwordInput = stdin);

// The option summary printed for --help and for a refused command line.
QByteArray adderUsageText();

// The parameter block printed with --printStdErr; the password is masked.
QByteArray adderParameterText(const AdderOptions &options);
