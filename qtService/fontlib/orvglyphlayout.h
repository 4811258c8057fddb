#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class OrvFontFile;

// The glyphs of one text in one open font file, shaped by HarfBuzz as one
// left-to-right run: glyph indices, whole-pixel advances and offsets, and for
// every UTF-16 unit the first glyph of its cluster.
class OrvGlyphLayout : public QObject
{
    Q_OBJECT
public:
    // Pixel offset of a glyph from the pen; y grows downward.
    struct Offset
    {
        qint32 x = 0;
        qint32 y = 0;
    };

    explicit OrvGlyphLayout(OrvFontFile *fontFile, QObject *parent = nullptr);
    ~OrvGlyphLayout() override;

    void setText(const QString &text);
    QString text() const { return m_text; }
    void layout();

    int glyphCount() const { return m_glyphCount; }
    QVector<quint32> glyphs() const;
    QVector<qint32> advances() const;
    QVector<Offset> offsets() const;
    QVector<quint16> logClusters() const;

    // Sum of the advances of the distinct cluster glyphs of the characters
    // start .. start + length - 1.
    int rangeWidth(int start, int length) const;

private:
    struct Result;

    OrvFontFile *m_fontFile;
    QString m_text;
    std::unique_ptr<Result> m_result;
    int m_glyphCount = 0;
};
