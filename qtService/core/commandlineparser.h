#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The option parser of all four programs. Options are registered with
// pointers to the caller's variables, which parse() fills directly; a bad
// command line is reported as a warning and a false result.
//
// Values are never taken from arguments that start with "-": such an
// argument is always read as an option.
class CommandLineParser
{
public:
    struct Option
    {
        // 2 switch, 3 required value, 4 value may be omitted, 5 repeatable
        // required value. 1 is used internally for the end of the line.
        int kind = 0;
        char letter = 0; // 0: no short form
        QString name;    // without the leading "--"; empty: no long form
        void *target = nullptr; // bool, QString or QStringList by kind; not owned
        QString defaultValue;
        bool given = false; // named on the command line by the last parse()
    };

    CommandLineParser(int argc, char **argv);
    ~CommandLineParser();

    CommandLineParser(const CommandLineParser &) = delete;
    CommandLineParser &operator=(const CommandLineParser &) = delete;

    void addSwitch(const QString &name, bool *target);
    void addOption(char letter, const QString &name, QString *target);
    void addOptionalOption(char letter, const QString &name, QString *target,
                           const QString &defaultValue);
    void addOptionalOption(const QString &name, QString *target, const QString &defaultValue);
    void addRepeatableOption(const QString &name, QStringList *target);
    void addRepeatableShortOption(char letter, QStringList *target);

    bool parse(bool stopAtFirstSwitch = false);
    // Whether the option of that long name was on the command line the last
    // parse() read: an option left out keeps the caller's value, while one
    // given must hold what it takes, also where its text is empty.
    bool isSet(const QString &name) const;

    // The value of an option that takes a number: plain decimal digits, a
    // minus sign before them for a negative one, within [minimum, maximum].
    // Anything else ("abc", "0x1", "1.5", "+1", blanks, a number out of
    // range) is no such value: false, value untouched.
    static bool decimalValue(const QString &text, int minimum, int maximum, int *value);
    // The same for an unsigned 64-bit number (a bit mask): digits only.
    static bool decimalValue(const QString &text, quint64 *value);

    // decimalValue for the value of the option --name, with a warning that
    // names the option, what it takes and the text when the text is no such
    // value: the caller refuses the command line.
    static bool readNumber(const QString &text, const char *name, int minimum, int maximum, int *value);
    static bool readNumber(const QString &text, const char *name, quint64 *value);
    // The same for a list of such numbers separated by ",": empty parts are
    // skipped, but one number at least must be there. On success the list
    // replaces *values.
    static bool readNumberList(const QString &text, const char *name, int minimum, int maximum, QList<int> *values);

    QString applicationName() const { return m_applicationName; }
    QStringList arguments() const { return m_arguments; }

private:
    void addRecord(int kind, char letter, const QString &name, void *target,
                   const QString &defaultValue = QString());

    std::vector<std::unique_ptr<Option>> m_options;
    QString m_applicationName;
    QStringList m_arguments;
};
