/*
 * Reads the program's arguments into variables the caller registers beforehand. Each add function
 * stores a record with an untyped pointer to the variable and resets that variable; parse() later
 * writes through the pointer, so the variable has to live at least until then. takeToken() turns
 * the arguments into tokens one by one, and parse() remembers an option that still waits for its
 * value. The number functions stand apart from this: they check value texts that the caller passes
 * in.
 */
#include "commandlineparser.h"
#include "orvpaths.h"

#include <QFileInfo>
#include <QtGlobal>

#include <cstdlib>
#include <limits>

namespace {

// The kind fixes what an option's target points at: a bool for SwitchKind, a QStringList for
// RepeatableKind, a QString for RequiredKind and OptionalKind. parse() casts by it unchecked, so a
// wrong pairing would corrupt memory.
enum { EndKind = 1, SwitchKind = 2, RequiredKind = 3, OptionalKind = 4, RepeatableKind = 5 };

enum class TokenType { Plain, Long, Short, End };

struct Token
{
    // End as the default lets takeToken() return an untouched token when the work list is empty.
    TokenType type = TokenType::End;
    QString text;     // the value of a plain token, the name of a long option
    QChar letter;     // the letter of a short option
    QString argument; // the whole argument it came from
    bool splitOff = false; // a remainder of the argument went back onto the work list
};

// Takes the next token from the front of the work list; a glued value
// ("--name=value", "-xvalue") is put back at the front as a token of its own.
Token takeToken(QStringList &work)
{
    Token token;
    if (work.isEmpty())
        return token;

    token.argument = work.takeFirst();
    const QString &arg = token.argument;
    if (arg.startsWith(QLatin1String("--"))) {
        QString name = arg.mid(2);
        // A bare "--" ends the whole process with exit code 2; it does not come back to parse() as
        // a failure.
        if (name.isEmpty()) {
            qWarning("'--' feature not supported, yet");
            std::exit(2);
        }
        const int equals = name.indexOf(QLatin1Char('='));
        // The cut is at the first "=", so "--name=a=b" yields the name "name" and the value "a=b".
        if (equals >= 0) {
            work.prepend(name.mid(equals + 1));
            token.splitOff = true;
            name.truncate(equals);
        }
        token.type = TokenType::Long;
        token.text = name;
    } else if (arg.size() == 1 || !arg.startsWith(QLatin1Char('-'))) {
        // A lone "-" and an empty text land here too, so "--name=" gives its option an empty
        // value.
        token.type = TokenType::Plain;
        token.text = arg;
    } else {
        token.type = TokenType::Short;
        token.letter = arg.at(1);
        // Whatever follows the letter is put back as one piece, so "-abc" means option "a" with
        // "bc" behind it and not three options.
        if (arg.size() > 2) {
            work.prepend(arg.mid(2));
            token.splitOff = true;
        }
    }
    return token;
}

// Decimal digits, after a minus sign where one is allowed, and nothing else.
bool isPlainDecimal(const QString &text, bool minusAllowed)
{
    const int digitsFrom = minusAllowed && text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Refuses the empty text and a minus sign with nothing after it.
    if (text.size() <= digitsFrom)
        return false;
    for (int i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

void warnNotTaken(const char *name, const QString &taken, const QString &text)
{
    qWarning("--%s takes %s, not \"%s\"", name, qUtf8Printable(taken), qUtf8Printable(text));
}

} // namespace

CommandLineParser::CommandLineParser(int argc, char **argv)
{
    // Without arguments or a program name, both members stay empty and parse() has nothing to
    // read.
    if (argc <= 0 || !argv)
        return;
    // Arguments are bytes, as the paths among them are.
    m_applicationName = QFileInfo(orv::fileNameText(argv[0])).fileName();
    for (int i = 1; i < argc; ++i)
        m_arguments.append(orv::fileNameText(argv[i]));
}

CommandLineParser::~CommandLineParser() = default;

void CommandLineParser::addRecord(int kind, char letter, const QString &name, void *target,
                                  const QString &defaultValue)
{
    auto option = std::make_unique<Option>();
    option->kind = kind;
    option->letter = letter;
    option->name = name;
    option->target = target;
    option->defaultValue = defaultValue;
    m_options.push_back(std::move(option));
}

void CommandLineParser::addSwitch(const QString &name, bool *target)
{
    // Letter 0 means none: parse() passes over such a record when it looks up a short option, so a
    // switch answers to its long name alone.
    addRecord(SwitchKind, 0, name, target);
    *target = false;
}

void CommandLineParser::addOption(char letter, const QString &name, QString *target)
{
    addRecord(RequiredKind, letter, name, target);
    *target = QString();
}

void CommandLineParser::addOptionalOption(char letter, const QString &name, QString *target,
                                          const QString &defaultValue)
{
    addRecord(OptionalKind, letter, name, target, defaultValue);
    *target = QString();
}

void CommandLineParser::addOptionalOption(const QString &name, QString *target,
                                          const QString &defaultValue)
{
    addOptionalOption(0, name, target, defaultValue);
}

void CommandLineParser::addRepeatableOption(const QString &name, QStringList *target)
{
    addRecord(RepeatableKind, 0, name, target);
    target->clear();
}

void CommandLineParser::addRepeatableShortOption(char letter, QStringList *target)
{
    // The empty name keeps this record out of the lookup of long options.
    addRecord(RepeatableKind, letter, QString(), target);
    target->clear();
}

bool CommandLineParser::decimalValue(const QString &text, int minimum, int maximum, int *value)
{
    // Checked first because toLongLong() by itself would also accept surrounding blanks and a plus
    // sign.
    if (!isPlainDecimal(text, true))
        return false;
    bool ok = false;
    // Reading 64 bits before the range check keeps large numbers from wrapping: 4294967297 is
    // refused by a maximum of 100 and not cut down to 1. The caller's variable changes only on
    // success.
    const qlonglong number = text.toLongLong(&ok, 10);
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = int(number);
    return true;
}

bool CommandLineParser::decimalValue(const QString &text, quint64 *value)
{
    if (!isPlainDecimal(text, false))
        return false;
    bool ok = false;
    // 18446744073709551616, one more than a quint64 holds, clears ok and is refused.
    const qulonglong number = text.toULongLong(&ok, 10);
    if (!ok)
        return false;
    *value = number;
    return true;
}

bool CommandLineParser::readNumber(const QString &text, const char *name, int minimum, int maximum, int *value)
{
    if (decimalValue(text, minimum, maximum, value))
        return true;
    warnNotTaken(name, QStringLiteral("a decimal number from %1 to %2").arg(minimum).arg(maximum), text);
    return false;
}

bool CommandLineParser::readNumber(const QString &text, const char *name, quint64 *value)
{
    if (decimalValue(text, value))
        return true;
    warnNotTaken(name, QStringLiteral("a decimal number from 0 to %1").arg(std::numeric_limits<quint64>::max()),
                 text);
    return false;
}

bool CommandLineParser::readNumberList(const QString &text, const char *name, int minimum, int maximum,
                                       QList<int> *values)
{
    QList<int> numbers;
    bool wellFormed = true;
    // Empty parts are skipped, so "1,,3" gives 1 and 3, while "," gives no number and fails below.
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int number = 0;
        // After the first bad part the remaining ones are no longer read and go in as 0; that does
        // no harm, as the list is then dropped and *values stays as it was.
        wellFormed = wellFormed && decimalValue(part, minimum, maximum, &number);
        numbers.append(number);
    }
    if (!wellFormed || numbers.isEmpty()) {
        warnNotTaken(name,
                     QStringLiteral("decimal numbers from %1 to %2 separated by \",\"").arg(minimum).arg(maximum),
                     text);
        return false;
    }
    *values = numbers;
    return true;
}

// Tells an option that was left out from one given with an empty value, since the target is empty
// in both cases.
bool CommandLineParser::isSet(const QString &name) const
{
    for (const auto &option : m_options) {
        if (option->name == name)
            return option->given;
    }
    return false;
}

// Takes one token per round. False means an unknown option or a missing value; targets written
// before that point keep their new values.
bool CommandLineParser::parse(bool stopAtFirstSwitch)
{
    // Only these marks start afresh. Targets are reset when they are registered, so a second
    // parse() would add to the lists filled by the first.
    for (const auto &option : m_options)
        option->given = false;
    QStringList work = m_arguments;
    const Option *pending = nullptr;
    QString pendingForm; // the pending option as it was written, for the message

    for (;;) {
        Token token = takeToken(work);

        // The lookup comes before the waiting option is dealt with, so an unknown option is
        // reported even where a value was expected.
        Option *option = nullptr;
        if (token.type == TokenType::Long) {
            for (const auto &candidate : m_options) {
                if (!candidate->name.isEmpty() && candidate->name == token.text) {
                    option = candidate.get();
                    break;
                }
            }
            if (!option) {
                qWarning("Unknown option --%s", qUtf8Printable(token.text));
                return false;
            }
        } else if (token.type == TokenType::Short) {
            for (const auto &candidate : m_options) {
                if (candidate->letter != 0 && QLatin1Char(candidate->letter) == token.letter) {
                    option = candidate.get();
                    break;
                }
            }
            if (!option) {
                qWarning("Unknown option -%s", qUtf8Printable(QString(token.letter)));
                return false;
            }
        }

        if (pending) {
            const Option *waiting = pending;
            pending = nullptr;
            if (token.type == TokenType::Plain) {
                // Repeatable options collect their values in the order given; for the other kinds
                // a later value replaces the earlier one.
                if (waiting->kind == RepeatableKind)
                    static_cast<QStringList *>(waiting->target)->append(token.text);
                else
                    *static_cast<QString *>(waiting->target) = token.text;
                continue;
            }
            if (waiting->kind != OptionalKind) {
                qWarning("Expected an argument after '%s' option", qUtf8Printable(pendingForm));
                return false;
            }
            *static_cast<QString *>(waiting->target) = waiting->defaultValue;
            // If --first may go without a value, "--first --second=5" has "5" at the front of the
            // list once --second is seen. The "5" is dropped, "--second=5" goes back, and the next
            // round reads it with nothing waiting. At the end of the arguments there is nothing to
            // put back.
            if (token.type != TokenType::End) {
                // Read the whole argument again from the start, without the
                // remainder that was split off it.
                if (token.splitOff)
                    work.removeFirst();
                work.prepend(token.argument);
                continue;
            }
        }

        if (token.type == TokenType::End)
            return true;
        // Plain text that no option waits for is passed over without a message.
        if (token.type == TokenType::Plain)
            continue;

        option->given = true;
        switch (option->kind) {
        case SwitchKind:
            *static_cast<bool *>(option->target) = true;
            // Arguments after that switch are then not looked at, so mistakes in them go
            // unreported.
            if (stopAtFirstSwitch)
                return true;
            break;
        case RequiredKind:
        case OptionalKind:
        case RepeatableKind:
            // The value is taken in the next round, whether it was glued to the option or is an
            // argument of its own.
            pending = option;
            pendingForm = token.type == TokenType::Long ? option->name : QString(token.letter);
            break;
        case EndKind:
        case 6:
            break; // never registered, and harmless
        default:
            qFatal("unhandled StartState case %d", option->kind);
        }
    }
}
