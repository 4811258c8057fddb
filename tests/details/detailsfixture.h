#pragma once

#include "advancedfont.h"
#include "fontgroup.h"
#include "staticfont.h"
#include "testpaths.h"
#include "testprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace detailstest {

inline QString nimbusSansOtf() { return QStringLiteral("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"); }
inline QString microHei() { return QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"); }

// A face analysed in the process as the analysis program does it; the
// record is what the library would store for it.
inline StaticFontPtr analysed(const QString &path, int faceIndex = 0, int id = 1)
{
    // The analyser talks a lot in debug messages.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context,
                                                                const QString &message) {
        if (type != QtDebugMsg)
            qt_message_output(type, context, message);
    });
    vez::AdvancedFont analyser;
    int status = 0;
    const bool loaded = analyser.load(path, faceIndex, path, &status, true, QByteArray("oOL"));
    qInstallMessageHandler(previous);
    if (!loaded)
        return StaticFontPtr();
    const StaticFontPtr record = analyser.staticFont();
    record->setId(id);
    record->setFileExists(true);
    return record;
}

// The details rows fontTools reads from a face ({row: text}).
inline QJsonObject expectedRows(const QString &path, int faceIndex = 0)
{
    const orvtest::ProcessResult result = orvtest::runFixtureScript(
        QStringLiteral("details_fonts.py"), {QStringLiteral("expect"), path, QString::number(faceIndex)});
    return QJsonDocument::fromJson(result.output).object();
}

// Fonts made at test time: a Type 1 pair from the packaged Nimbus Sans and a
// DejaVu Sans copy whose name table holds markup and hostile addresses.
struct MadeFonts
{
    MadeFonts()
    {
        const QString urw = QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular");
        orvtest::runFixtureScript(QStringLiteral("make_type1.py"),
                                  {urw + ".t1", urw + ".afm", dir.path(), QStringLiteral("NimbusSans-Regular")});
        orvtest::runFixtureScript(QStringLiteral("details_fonts.py"),
                                  {QStringLiteral("hostile"), orvtest::dejaVuSans(), hostile()});
    }
    QString type1() const { return dir.filePath(QStringLiteral("NimbusSans-Regular.pfm")); }
    QString type1Outlines() const { return QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"); }
    QString hostile() const { return dir.filePath(QStringLiteral("hostile.ttf")); }

    QTemporaryDir dir;
};

// A user group with a fixed member list and no source.
class FixedGroup : public FontGroup
{
public:
    FixedGroup(const QString &name, const QList<int> &ids) : FontGroup(FontCollectionInterfacePtr(), name)
    {
        setMemberIds(ids);
    }
};

} // namespace detailstest
