#include "fontlibfixtures.h"
#include "testpaths.h"

#include <QDebug>
#include <QProcess>
#include <QTemporaryDir>

namespace fontlibtest {

QString debianFont(const QString &relative)
{
    return QStringLiteral("/usr/share/fonts/") + relative;
}

QString nimbusSansOtf() { return debianFont(QStringLiteral("opentype/urw-base35/NimbusSans-Regular.otf")); }
QString wqyCollection() { return debianFont(QStringLiteral("truetype/wqy/wqy-microhei.ttc")); }
QString c059Type1() { return debianFont(QStringLiteral("type1/urw-base35/C059-BdIta.t1")); }
QString c059Afm() { return debianFont(QStringLiteral("type1/urw-base35/C059-BdIta.afm")); }

bool run(const QString &program, const QStringList &arguments, QByteArray *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        qWarning() << "cannot run" << program << arguments << process.errorString();
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << "failed:" << process.readAllStandardError();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool runFixtureScript(const QString &script, const QStringList &arguments, QByteArray *output)
{
    return run(QStringLiteral(ORV_PYTHON3),
               QStringList{orvtest::sourcePath(QStringLiteral("tests/fixtures/") + script)} + arguments, output);
}

QString madeFonts()
{
    static QTemporaryDir folder;
    static const bool made = [] {
        const QString out = folder.path();
        return folder.isValid()
            && runFixtureScript(QStringLiteral("make_test_fonts.py"),
                                {out, debianFont(QStringLiteral("truetype/dejavu/DejaVuSerif.ttf"))})
            && runFixtureScript(QStringLiteral("make_type1.py"),
                                {c059Type1(), c059Afm(), out, QStringLiteral("C059BI")})
            && runFixtureScript(QStringLiteral("make_dfont.py"),
                                {out + QStringLiteral("/dejavu.dfont"), orvtest::dejaVuSans(),
                                 orvtest::dejaVuSansBold()});
    }();
    return made ? folder.path() : QString();
}

} // namespace fontlibtest
