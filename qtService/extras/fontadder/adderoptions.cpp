#include "adderoptions.h"

#include "commandlineparser.h"
#include "consoleinput.h"
#include "orvpaths.h"

#include <QFileInfo>

#include <climits>
#include <cstdio>

namespace {

bool isHexPathText(const QString &text)
{
    return text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
}

// A plain path may arrive with the quotes of a shell that kept them. A path
// given as hex text is exact and keeps every character, quotes included, as
// they are legal in file names here.
QString decodePathOption(const QString &text)
{
    if (isHexPathText(text))
        return orv::fromHexString(text);
    QString result = text;
    result.remove(QLatin1Char('"'));
    return result;
}

} // namespace

bool parseAdderOptions(AdderOptions &options, int argc, char **argv, std::FILE *passwordInput)
{
    QString startid;
    QString processFeatures;
    QString faceIndex;
    QString version;

    CommandLineParser parser(argc, argv);
    parser.addOption('d', QStringLiteral("dbname"), &options.dbname);
    parser.addOption('i', QStringLiteral("inputfile"), &options.inputfile);
    // The numbers take a value whenever they are given: "-g" with no number
    // after it, or with an empty one, is a face nobody named, not face 0.
    parser.addOption('s', QStringLiteral("startid"), &startid);
    parser.addOptionalOption('r', QStringLiteral("dbdriver"), &options.dbdriver, QStringLiteral("sqlite"));
    parser.addOptionalOption('u', QStringLiteral("username"), &options.username, QString());
    parser.addOptionalOption('p', QStringLiteral("password"), &options.password, QString());
    parser.addOptionalOption('f', QStringLiteral("processFeatures"), &processFeatures, QString());
    parser.addOption('g', QStringLiteral("faceIndex"), &faceIndex);
    parser.addSwitch(QStringLiteral("checkIfExists"), &options.checkIfExists);
    parser.addSwitch(QStringLiteral("useReducedCharset"), &options.useReducedCharset);
    parser.addSwitch(QStringLiteral("createDatabase"), &options.createDatabase);
    parser.addSwitch(QStringLiteral("printStdErr"), &options.printStdErr);
    parser.addOption('v', QStringLiteral("version"), &version);
    parser.addSwitch(QStringLiteral("help"), &options.help);
    const bool parsed = parser.parse(false);
    options.help = parsed && options.help;
    if (options.help)
        return false;

    if (options.dbdriver.isEmpty())
        options.dbdriver = QStringLiteral("sqlite");
    if (processFeatures.isEmpty())
        processFeatures = QStringLiteral("yes");

    options.inputfile = decodePathOption(options.inputfile);
    options.dbname = decodePathOption(options.dbname);
    options.processFeatures = processFeatures != QLatin1String("no");

    if (options.dbdriver == QLatin1String("sqlite"))
        options.driverName = QStringLiteral("QSQLITE");
    else if (options.dbdriver == QLatin1String("mysql"))
        options.driverName = QStringLiteral("QMYSQL");
    else
        options.driverName.clear();

    if (!parsed || options.dbname.isEmpty()
        || (options.inputfile.isEmpty() && !options.createDatabase) || options.driverName.isEmpty())
        return false;

    // "stdout" in any letter case is never a file name to make absolute; only
    // the exact word selects record mode.
    if (options.dbname.compare(QLatin1String("stdout"), Qt::CaseInsensitive) != 0
        && options.driverName == QLatin1String("QSQLITE"))
        options.dbname = QFileInfo(options.dbname).absoluteFilePath();
    if (!options.inputfile.isEmpty())
        options.inputfile = QFileInfo(options.inputfile).absoluteFilePath();

    // A number given in any other form than plain decimal, an empty one
    // included, is refused, as any other bad command line is: read as 0 or
    // as the default it would store face 0 or the id 0. One not given keeps
    // its default.
    if ((parser.isSet(QStringLiteral("startid"))
         && !CommandLineParser::readNumber(startid, "startid", -1, INT_MAX, &options.startid))
        || (parser.isSet(QStringLiteral("faceIndex"))
            && !CommandLineParser::readNumber(faceIndex, "faceIndex", 0, INT_MAX, &options.faceIndex))
        || (parser.isSet(QStringLiteral("version"))
            && !CommandLineParser::readNumber(version, "version", INT_MIN, INT_MAX, &options.version)))
        return false;

    if (options.password == QLatin1String("-"))
        options.password = QString::fromLocal8Bit(orv::readConsoleLine(passwordInput));

    if (options.printStdErr) {
        const QByteArray text = adderParameterText(options);
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
    }
    return true;
}

QByteArray adderUsageText()
{
    return "Usage: orvfontadder -d stdout|DATABASE -i FONTFILE [options]\n"
           "       orvfontadder --createDatabase -d DATABASE [options]\n"
           "Analyses one face of a font file; prints the record (-d stdout) or stores it.\n"
           "  -d, --dbname NAME          \"stdout\", or the database (file or MySQL name)\n"
           "  -i, --inputfile PATH       the font file (a path, or 0x and its hex text)\n"
           "  -g, --faceIndex N          the face in the file (0)\n"
           "  -r, --dbdriver DRIVER      sqlite (default) or mysql\n"
           "  -u, --username NAME        MySQL user\n"
           "  -p, --password TEXT        MySQL password; - reads one line from standard input\n"
           "  -s, --startid N            id of the stored font (-1: the database assigns it)\n"
           "  -f, --processFeatures yes|no  compute the glyph features (yes)\n"
           "  -v, --version N            user version of a new SQLite database\n"
           "  --checkIfExists            exit 0 without analysing when the face is stored\n"
           "  --useReducedCharset        features of the reduced character set only\n"
           "  --createDatabase           only create the tables of the database\n"
           "  --printStdErr              print the parameters and debug lines on standard error\n"
           "  --help                     print this text\n";
}

QByteArray adderParameterText(const AdderOptions &options)
{
    // The password stays out of logs and terminals.
    const QByteArray password = options.password.isEmpty() ? QByteArray() : QByteArrayLiteral("********");
    const auto number = [](int value) { return QByteArray::number(value); };
    return "Input params are:\n"
           "\tDB Name    : " + options.dbname.toLocal8Bit() + "\n"
           "\tDB Driver  : " + options.dbdriver.toLocal8Bit() + "\n"
           "\tDB Username: " + options.username.toLocal8Bit() + "\n"
           "\tDB Password: " + password + "\n"
           "\tInput File : " + options.inputfile.toLocal8Bit() + "\n"
           "\tFace Index : " + number(options.faceIndex) + "\n"
           "\tStart id   : " + number(options.startid) + "\n"
           "\tProcess features    : " + number(options.processFeatures) + "\n"
           "\tCheck if font exists: " + number(options.checkIfExists) + "\n"
           "\tCreate database     : " + number(options.createDatabase) + "\n"
           "\tDatabase version    : " + number(options.version) + "\n";
}
