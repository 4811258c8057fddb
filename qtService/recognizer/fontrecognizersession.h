#pragma once

#include "fontdata.h"
#include "fontrecognizerletterselection.h"
#include "fontrecognizerreplybase.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPolygonF>
#include <QSharedPointer>
#include <QUrl>
#include <QVector>

namespace FontRecognizer {

class FontRecognizerClient;

// One identification of one picture: the picture as the service stores it,
// the splitter lines, the selected letters and the requests under way. Each
// operation sends one request and returns at once; its answer comes as one
// signal with a success flag. GUI thread only.
class FontRecognizerSession : public QObject
{
    Q_OBJECT
public:
    explicit FontRecognizerSession(QSharedPointer<FontRecognizerClient> client,
                                   QObject *parent = nullptr);
    ~FontRecognizerSession() override;

    void setSourceImage(const QImage &image, const QString &fileName);
    void setSourceImage(const QUrl &url);
    QImage sourceImage() const { return m_sourceImage; }
    QString sourceImageId() const { return m_sourceImageId; }

    void setSplitters(const QList<QPolygonF> &splitters);
    void clearSplitters() { m_splitters.clear(); }

    void selectLetter(const QPoint &point, int angle, int threshold);
    void extendLastSelectedLetter(const QPoint &point, int angle, int threshold);
    int selectedLetterCount() const { return m_selectedLetters.size(); }
    QList<FontRecognizerLetterSelectionPtr> selectedLetters() const { return m_selectedLetters; }
    FontRecognizerLetterSelectionPtr selectedLetter(int index) const;
    void discardLetter(int index);
    QString previewText() const { return m_previewText; }

    void findSimilarFonts();
    void renderPreview(int fontId, int size);
    void renderCustomPreview(int fontId, int size, const QString &text);
    void getFontStoreUrl(int fontId);

    // 0, or the error (network 1, parse 2) of the reply that finished last.
    int lastError() const { return m_lastError; }
    // The reason of that failure, for the user; empty after a success.
    QString lastErrorString() const { return m_lastErrorString; }

signals:
    void setSourceImageFinished(bool success);
    void selectLetterFinished(bool success, FontRecognizer::FontRecognizerLetterSelectionPtr selectedLetter);
    void extendLastSelectedLetterFinished(bool success);
    void findSimilarFontsFinished(bool success, QList<FontRecognizer::FontDataPtr> fontDataListPtr);
    void renderPreviewFinished(bool success, int fontId, QImage previewImage);
    void renderCustomPreviewFinished(bool success, int fontId, QImage previewImage);
    void getFontStoreUrlFinished(bool success, int fontId, QUrl url);

private slots:
    void onSourceImageSet();
    void onLetterSelected();
    void onSelectedLetterExtended();
    void onSimilarFontsFound();
    void onPreviewRendered();
    void onCustomPreviewRendered();
    void onFontStoreUrlRetrieved();
    void updatePreviewText();

private:
    void addPending(const FontRecognizerReplyBasePtr &reply, void (FontRecognizerSession::*slot)());
    // Takes the reply that sent the signal; false when the call was no
    // reply's answer. success is whether it finished without an error.
    template<typename T>
    QSharedPointer<T> takeSender(bool *success);
    void sendSelection(const QList<QPoint> &points, int angle, int threshold,
                       void (FontRecognizerSession::*slot)());

    QSharedPointer<FontRecognizerClient> m_client;
    QString m_sourceImageId;
    QImage m_sourceImage;
    QList<QVector<QPoint>> m_splitters;
    QHash<QString, FontRecognizerReplyBasePtr> m_pendingReplies;
    QList<FontRecognizerLetterSelectionPtr> m_selectedLetters;
    QString m_previewText;
    int m_lastError = 0;
    QString m_lastErrorString;
};

} // namespace FontRecognizer
