#pragma once

#include "advancedfont.h"
#include "groupsfixture.h"
#include "testpaths.h"
#include "testprocess.h"

#include <QElapsedTimer>

// A library of analysed Debian faces for the filter tests: TrueType,
// OpenType and Type 1 files, serif and sans, upright and slanted, light to
// bold, narrow to wide, monospaced and symbol faces. Each face is analysed in
// the process as the analysis program does (measures, serif and symbol
// tests) and stored in a real repository.
class FilterLibrary
{
public:
    static QStringList faces()
    {
        const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
        const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/");
        const QString urwOtf = QStringLiteral("/usr/share/fonts/opentype/urw-base35/");
        return {dejaVu + "DejaVuSans.ttf",
                dejaVu + "DejaVuSans-Bold.ttf",
                dejaVu + "DejaVuSans-ExtraLight.ttf",
                dejaVu + "DejaVuSansCondensed.ttf",
                dejaVu + "DejaVuSans-Oblique.ttf",
                dejaVu + "DejaVuSerif.ttf",
                dejaVu + "DejaVuSerif-Italic.ttf",
                dejaVu + "DejaVuSansMono.ttf",
                liberation + "LiberationSans-Regular.ttf",
                liberation + "LiberationSerif-Regular.ttf",
                liberation + "LiberationMono-Regular.ttf",
                urwOtf + "NimbusSansNarrow-Bold.otf",
                urwOtf + "URWBookman-LightItalic.otf",
                urwOtf + "C059-Roman.otf",
                urwOtf + "StandardSymbolsPS.otf",
                urwOtf + "D050000L.otf",
                urwOtf + "Z003-MediumItalic.otf"};
    }

    // Type 1 faces come as pairs of outlines and metrics, made from the
    // packaged fonts; the metrics file names the face.
    static QStringList type1Faces() { return {"NimbusRoman-Bold", "URWGothic-Book", "NimbusMonoPS-Regular"}; }
    static int faceCount() { return faces().size() + type1Faces().size() + 1; }

    FilterLibrary()
    {
        const QtMessageHandler previous = qInstallMessageHandler(quiet);
        QStringList paths = faces();
        const QString urw = QStringLiteral("/usr/share/fonts/type1/urw-base35/");
        for (const QString &name : type1Faces()) {
            orvtest::runFixtureScript(QStringLiteral("make_type1.py"),
                                      {urw + name + ".t1", urw + name + ".afm", library.dir.path(), name});
            paths.append(library.dir.filePath(name + ".pfm"));
        }
        // A symbol font by its family name, made from DejaVu Sans.
        orvtest::runFixtureScript(QStringLiteral("analyser_fonts.py"),
                                  {QStringLiteral("make"), orvtest::dejaVuSans(), library.dir.path()});
        paths.append(library.dir.filePath(QStringLiteral("dingbats.ttf")));
        QList<StaticFontPtr> records;
        for (const QString &path : paths) {
            vez::AdvancedFont analyser;
            int status = 0;
            // 'o' and 'O' decide the symbol test; 'L' is measured for serifs.
            if (!analyser.load(path, 0, path, &status, true, QByteArray("oOL"))) {
                qWarning() << "cannot analyse" << path << status;
                continue;
            }
            const StaticFontPtr record = analyser.staticFont();
            record->setFileExists(true);
            records.append(record);
        }
        ids = library.add(records);
        qInstallMessageHandler(previous);
    }

    // The analyser and the stores talk a lot in debug messages.
    static void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    }

    QList<StaticFontPtr> fonts() const { return library.repository->fonts(); }

    groupstest::Library library;
    QList<int> ids;
};
