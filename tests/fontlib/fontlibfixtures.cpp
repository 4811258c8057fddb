#include "fontlibfixtures.h"
#include "testpaths.h"
#include "testprocess.h"

#include <QDebug>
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
    const orvtest::ProcessResult result = orvtest::runProcess(program, arguments, timeoutMs);
    if (output && result.ok())
        *output = result.output;
    return result.ok();
}

bool runFixtureScript(const QString &script, const QStringList &arguments, QByteArray *output)
{
    const orvtest::ProcessResult result = orvtest::runFixtureScript(script, arguments);
    if (output && result.ok())
        *output = result.output;
    return result.ok();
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
                                 orvtest::dejaVuSansBold()})
            && runFixtureScript(QStringLiteral("make_dfont.py"),
                                {out + QStringLiteral("/oneface.dfont"), orvtest::dejaVuSans()});
    }();
    return made ? folder.path() : QString();
}

} // namespace fontlibtest
