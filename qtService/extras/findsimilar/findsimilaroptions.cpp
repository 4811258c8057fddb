#include "findsimilaroptions.h"

#include "commandlineparser.h"
#include "featurefolder.h"
#include "orvpaths.h"
#include "orvplatform.h"

#include <QDebug>
#include <QDir>
#include <QStringList>

#include <climits>
#include <cstdio>

namespace {

const char *const Methods[] = {"similar", "harsfam", "harcont", "harbody", "harhead",
                               "smartall", "smartbody", "smarthead"};

void writeTo(std::FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}

} // namespace

bool isKnownMethod(const QString &method)
{
    for (const char *known : Methods) {
        if (method == QLatin1String(known))
            return true;
    }
    return false;
}

bool methodHasQueryFont(const QString &method)
{
    return isKnownMethod(method) && !method.startsWith(QLatin1String("smart"));
}

void appendCandidateIds(const QString &list, QList<int> &ids)
{
    const QStringList parts = list.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const int id = part.toInt(&ok);
        if (ok)
            ids.append(id);
    }
}

bool parseFindSimilarOptions(FindSimilarOptions &options, int argc, char **argv)
{
    QString folder, id, inids, limit, filterBits, minval;
    QStringList glyphs, features;
    CommandLineParser parser(argc, argv);
    parser.addOption('f', QStringLiteral("folder"), &folder);
    parser.addOptionalOption('t', QStringLiteral("text"), &options.text, QString());
    // The numbers take a value whenever they are given: an option with no
    // number after it, or an empty one, is refused, not read as its default.
    parser.addOption('i', QStringLiteral("id"), &id);
    parser.addOption('s', QStringLiteral("inids"), &inids);
    parser.addOptionalOption('m', QStringLiteral("method"), &options.method, QStringLiteral("similar"));
    parser.addOptionalOption('o', QStringLiteral("outputformat"), &options.outputformat,
                             QStringLiteral("{id}-{deviance}\\n"));
    parser.addOption('l', QStringLiteral("limit"), &limit);
    parser.addOption('b', QStringLiteral("filterbits"), &filterBits);
    parser.addOption('v', QStringLiteral("minval"), &minval);
    parser.addRepeatableShortOption('g', &glyphs);
    parser.addRepeatableOption(QStringLiteral("feature"), &features);
    parser.addSwitch(QStringLiteral("printStdErr"), &options.printStdErr);
    parser.addSwitch(QStringLiteral("stdininids"), &options.stdininids);
    const bool parsed = parser.parse(false);

    // Linux has no short path form: the cleaned path stays as it is, and a
    // path that does not exist or is too long empties the folder.
    folder = orv::fromHexString(folder);
    options.folder = folder.isEmpty()
        ? QString()
        : OrvPlatform::shortPathName(QDir::toNativeSeparators(QDir::cleanPath(folder)));

    if (options.method.isEmpty())
        options.method = QStringLiteral("similar");
    options.inids.clear();

    options.features.clear();
    for (const QString &value : qAsConst(features)) {
        const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() < 2 || parts.at(0).toInt() <= 0)
            continue;
        const int code = parts.at(0).toInt() & 0xFF;
        const QByteArray bytes = QByteArray::fromHex(parts.at(1).toLatin1());
        // A vector must be whole: the kernel reads 61 values from it.
        if (code != 1 && bytes.size() != sim::FeatureFolder::RowBytes) {
            // The console handler is still the printing one while parsing.
            if (options.printStdErr)
                qDebug() << "Feature vector of" << code << "ignored: it has" << bytes.size() << "bytes, not"
                         << sim::FeatureFolder::RowBytes;
            continue;
        }
        options.features.insert(code, bytes);
    }

    if (options.outputformat.isEmpty())
        options.outputformat = QStringLiteral("{id}-{deviance}\\n");
    options.outputformat.replace(QLatin1String("\\n"), QLatin1String("\n"));

    const bool valid = parsed && !options.folder.isEmpty() && (!options.text.isEmpty() || !glyphs.isEmpty());

    options.glyphImages.clear();
    for (const QString &value : qAsConst(glyphs)) {
        const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() != 2 || parts.at(0).trimmed().isEmpty())
            continue;
        options.glyphImages.append(qMakePair(parts.at(0).trimmed().at(0).toLatin1(), parts.at(1).trimmed()));
    }

    // A number in any other form than plain decimal, an empty one included,
    // is refused, as any other bad command line is: read as 0 or as the
    // default, or a candidate dropped, it would rank with a limit, mask,
    // query font, threshold or candidates nobody gave. One not given keeps
    // its default.
    const auto given = [&parser](const char *name) { return parser.isSet(QLatin1String(name)); };
    if (parsed
        && ((given("filterbits") && !CommandLineParser::readNumber(filterBits, "filterbits", &options.filterMask))
            || (given("limit") && !CommandLineParser::readNumber(limit, "limit", INT_MIN, INT_MAX, &options.limit))
            || (given("id") && !CommandLineParser::readNumber(id, "id", INT_MIN, INT_MAX, &options.id))
            || (given("minval") && !CommandLineParser::readNumber(minval, "minval", INT_MIN, INT_MAX, &options.minval))
            || (given("inids")
                && !CommandLineParser::readNumberList(inids, "inids", INT_MIN, INT_MAX, &options.inids))))
        return false;

    if (options.printStdErr) {
        writeTo(stderr, "Input params are:\n\tFolder     : " + options.folder.toLocal8Bit() + "\n\tText       : "
                            + options.text.toLocal8Bit() + "\n\tFont id    : " + QByteArray::number(options.id)
                            + "\n\tFilter bits: 0x" + QByteArray::number(options.filterMask, 16) + "\n");
    }
    if (options.printStdErr && valid) {
        QByteArray dump;
        for (auto it = options.features.cbegin(); it != options.features.cend(); ++it)
            dump += QString::asprintf("\t%4d: %s\n", it.key(), it.value().toHex().constData()).toUtf8();
        writeTo(stdout, dump);
    }
    return valid;
}
