/*
 * Turns the command line of the feature extractor into an ExtractOptions and formats the block
 * that shows it back. The parser fills the raw texts first; then the defaults are settled, hex
 * texts are decoded and paths made absolute, and only after that is the combination of options
 * judged. Later steps rely on this order, since the checks look at the decoded values. A false
 * result can leave the options partly filled, so the caller must not use them then.
 */
#include "extractoptions.h"

#include "commandlineparser.h"
#include "consoleinput.h"
#include "orvpaths.h"

#include <QFileInfo>

#include <climits>

namespace {

QString absolutePath(const QString &path)
{
    // An empty path means "not given" and has to stay empty, because the validity check tells the
    // modes apart by which paths are empty.
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

QString readPasswordLine(std::FILE *input)
{
    return QString::fromLocal8Bit(orv::readConsoleLine(input));
}

} // namespace

QString methodName(ExtractOptions::Method method)
{
    // Any value other than AllCharacters is spelled "zerocharacter", the same fallback the parsing
    // uses.
    return method == ExtractOptions::AllCharacters ? QStringLiteral("allcharacters")
                                                   : QStringLiteral("zerocharacter");
}

bool parseExtractOptions(ExtractOptions &options, int argc, char **argv, std::FILE *passwordInput)
{
    QString method;
    CommandLineParser parser(argc, argv);
    parser.addOption('d', QStringLiteral("dbname"), &options.dbname);
    parser.addOptionalOption('r', QStringLiteral("dbdriver"), &options.dbdriver, QStringLiteral("QSQLITE"));
    parser.addOptionalOption('u', QStringLiteral("username"), &options.username, QString());
    parser.addOptionalOption('p', QStringLiteral("password"), &options.password, QString());
    parser.addOptionalOption('f', QStringLiteral("folder"), &options.folder, QString());
    parser.addOptionalOption('m', QStringLiteral("method"), &method, QStringLiteral("zerocharacter"));
    parser.addOptionalOption('x', QStringLiteral("xmlfile"), &options.xmlfile, QString());
    // Ids given must be there: an empty list would be read as no limit and
    // make the folder from every font.
    parser.addOption('i', QStringLiteral("ids"), &options.ids);
    parser.addSwitch(QStringLiteral("createfolder"), &options.createfolder);
    parser.addSwitch(QStringLiteral("extractfilenames"), &options.extractfilenames);
    parser.addSwitch(QStringLiteral("printStdErr"), &options.printStdErr);
    const bool parsed = parser.parse(false);

    // The parser's default covers an option left out; this covers one given with an empty value.
    if (options.dbdriver.isEmpty())
        options.dbdriver = QStringLiteral("QSQLITE");
    // The comparison is exact and case-sensitive. Any other text, a misspelt one included, selects
    // ZeroCharacter without an error.
    options.method = method == QLatin1String("allcharacters") ? ExtractOptions::AllCharacters
                                                              : ExtractOptions::ZeroCharacter;
    // Decoding comes before absolutePath(), which would otherwise take the hex digits themselves
    // for a relative file name.
    options.folder = absolutePath(orv::fromHexString(options.folder));
    options.xmlfile = absolutePath(orv::fromHexString(options.xmlfile));
    options.dbname = orv::fromHexString(options.dbname);

    // Two forms are accepted: an output folder with a source (database or XML file), or a database
    // with --extractfilenames, which needs no folder. A folder alone is refused, and so is
    // --extractfilenames with only an XML file.
    const bool valid = parsed
        && ((!options.folder.isEmpty() && ((!options.dbname.isEmpty() && !options.dbdriver.isEmpty())
                                           || !options.xmlfile.isEmpty()))
            || (!options.dbname.isEmpty() && options.extractfilenames));
    if (!valid)
        return false;
    // Ids that are not decimal numbers, or none, are refused before anything
    // is read: the folder would be made from the numbers found among them,
    // or from every font, in place of the one there.
    QList<int> ids;
    // The numbers serve only as a check; options.ids keeps the text as given.
    if (parser.isSet(QStringLiteral("ids"))
        && !CommandLineParser::readNumberList(options.ids, "ids", INT_MIN, INT_MAX, &ids))
        return false;

    // The password is read last, so a refused command line returns without waiting for input.
    if (options.password == QLatin1String("-"))
        options.password = readPasswordLine(passwordInput);

    if (options.printStdErr) {
        const QByteArray text = extractParameterText(options);
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
    }
    return true;
}

QByteArray extractParameterText(const ExtractOptions &options)
{
    // The password stays out of logs and terminals.
    const QByteArray password = options.password.isEmpty() ? QByteArray() : QByteArrayLiteral("********");
    // The mask has a fixed width and shows only whether a password is set, not its length.
    // Switches print as 0 or 1.
    return "Input params are:\n"
           "\tXML File     : " + options.xmlfile.toLocal8Bit() + "\n"
           "\tDB Name      : " + options.dbname.toLocal8Bit() + "\n"
           "\tDB Driver    : " + options.dbdriver.toLocal8Bit() + "\n"
           "\tDB Username  : " + options.username.toLocal8Bit() + "\n"
           "\tDB Password  : " + password + "\n"
           "\tOut folder   : " + options.folder.toLocal8Bit() + "\n"
           "\tCreate folder: " + QByteArray::number(int(options.createfolder)) + "\n"
           "\tMethod       : " + methodName(options.method).toLocal8Bit() + "\n"
           "\tExtract files: " + QByteArray::number(int(options.extractfilenames)) + "\n"
           "\tIds          : " + options.ids.toLocal8Bit() + "\n";
}
