/*
 * Runs the font identification of a picture as a series of asynchronous requests. Each request to
 * the client yields a reply, which addPending() files in m_pendingReplies and ties to the slot for
 * that kind of answer; the slot claims it through takeSender(), updates the session and emits the
 * matching signal. The picture has to be stored first, as its id goes out with the letter
 * selections, and the selected letters then feed both the font search and the preview text. A
 * failed answer changes the last error but leaves the picture and the letters as they were.
 */
#include "fontrecognizersession.h"

#include "fontrecognizerclient.h"



namespace FontRecognizer {

namespace {

// The address works as a key because the table's shared pointer keeps the reply alive, so no other
// object can take that address while the entry exists. A null sender gives "0", which matches no
// filed reply.
QString replyKey(const QObject *reply)
{
    return QString::number(reinterpret_cast<quintptr>(reply));
}

} // namespace

FontRecognizerSession::FontRecognizerSession(QSharedPointer<FontRecognizerClient> client,
                                             QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
{
    // The static initialiser runs once per process, with the first session. The names carry the
    // namespace, as in the signal declarations, because queued connections made by signature look
    // argument types up by that text.
    static const bool registered = [] {
        qRegisterMetaType<QList<QPoint>>("QList<QPoint>");
        qRegisterMetaType<FontRecognizer::FontDataPtr>("FontRecognizer::FontDataPtr");
        qRegisterMetaType<QList<FontRecognizer::FontDataPtr>>("QList<FontRecognizer::FontDataPtr>");
        qRegisterMetaType<FontRecognizer::FontRecognizerLetterSelectionPtr>(
            "FontRecognizer::FontRecognizerLetterSelectionPtr");
        return true;
    }();
    Q_UNUSED(registered)
}

FontRecognizerSession::~FontRecognizerSession() = default;

// The table entry keeps the reply alive until its slot takes it out. Both steps must come before
// finished() is emitted; failLater() allows for this by reporting from the event loop.
void FontRecognizerSession::addPending(const FontRecognizerReplyBasePtr &reply,
                                       void (FontRecognizerSession::*slot)())
{
    connect(reply.data(), &FontRecognizerReplyBase::finished, this, slot);
    m_pendingReplies.insert(replyKey(reply.data()), reply);
}

// Call this directly from an answer slot, as sender() is set only while a slot runs in response to
// a signal. Taking the entry out means a reply is handled once. The cast is unchecked, so T must
// be the reply type that was filed with that slot.
template<typename T>
QSharedPointer<T> FontRecognizerSession::takeSender(bool *success)
{
    const FontRecognizerReplyBasePtr reply = m_pendingReplies.take(replyKey(sender()));
    *success = false;
    if (!reply)
        return QSharedPointer<T>();
    // Stored before the slot emits its signal, so a listener can already read the reason for a
    // failure.
    m_lastError = reply->error();
    m_lastErrorString = reply->errorString();
    *success = reply->isFinished() && reply->error() == FontRecognizerReplyBase::NoError;
    return reply.template staticCast<T>();
}

void FontRecognizerSession::setSourceImage(const QImage &image, const QString &fileName)
{
    addPending(m_client->uploadImage(image, fileName), &FontRecognizerSession::onSourceImageSet);
}

void FontRecognizerSession::setSourceImage(const QUrl &url)
{
    addPending(m_client->downloadImage(url), &FontRecognizerSession::onSourceImageSet);
}

// Replaces the whole set, which goes out with the next selection; requests already sent are not
// affected. Coordinates are rounded, so (10.6, 3.2) becomes (11, 3).
void FontRecognizerSession::setSplitters(const QList<QPolygonF> &splitters)
{
    m_splitters.clear();
    for (const QPolygonF &line : splitters) {
        QVector<QPoint> points;
        points.reserve(line.size());
        for (const QPointF &point : line)
            points.append(QPoint(qRound(point.x()), qRound(point.y())));
        m_splitters.append(points);
    }
}

void FontRecognizerSession::sendSelection(const QList<QPoint> &points, int angle, int threshold,
                                          void (FontRecognizerSession::*slot)())
{
    const ImageReplyPtr reply =
        m_client->selectLetter(m_sourceImageId, points, angle, threshold, m_splitters);
    // The points travel on the reply and reach a letter only when the answer succeeds, so a failed
    // extension leaves the letter's own list unchanged.
    reply->setProperty(FontRecognizerLetterSelection::PointListProperty, QVariant::fromValue(points));
    addPending(reply, slot);
}

void FontRecognizerSession::selectLetter(const QPoint &point, int angle, int threshold)
{
    sendSelection({point}, angle, threshold, &FontRecognizerSession::onLetterSelected);
}

// Sends the full point list again, not just the addition: a letter made from (5, 5) and extended
// by (9, 5) sends both. With no letter selected nothing is sent, so no signal follows.
void FontRecognizerSession::extendLastSelectedLetter(const QPoint &point, int angle, int threshold)
{
    if (m_selectedLetters.isEmpty())
        return;
    QList<QPoint> points = m_selectedLetters.last()
                               ->property(FontRecognizerLetterSelection::PointListProperty)
                               .value<QList<QPoint>>();
    points.append(point);
    sendSelection(points, angle, threshold, &FontRecognizerSession::onSelectedLetterExtended);
}

FontRecognizerLetterSelectionPtr FontRecognizerSession::selectedLetter(int index) const
{
    // An index out of range gives a null pointer.
    return m_selectedLetters.value(index);
}

void FontRecognizerSession::discardLetter(int index)
{
    if (index < 0 || index >= m_selectedLetters.size())
        return;
    m_selectedLetters.removeAt(index);
    // Removing a letter emits no characterChanged(), so the text has to be rebuilt here.
    updatePreviewText();
}

void FontRecognizerSession::findSimilarFonts()
{
    QList<QPair<QChar, QString>> letters;
    // Letters without a character are passed on too, with a null QChar; only the preview text
    // skips them.
    for (const FontRecognizerLetterSelectionPtr &letter : qAsConst(m_selectedLetters))
        letters.append(qMakePair(letter->character(), letter->imageId()));
    addPending(m_client->findSimilarFonts(letters), &FontRecognizerSession::onSimilarFontsFound);
    updatePreviewText();
}

void FontRecognizerSession::renderPreview(int fontId, int size)
{
    const ImageReplyPtr reply = m_client->renderPreview(fontId, size, m_previewText);
    // The reply's image id carries the font id to the answer slot: 42 is stored as "42" and turned
    // back into 42 there.
    reply->setImageId(QString::number(fontId));
    addPending(reply, &FontRecognizerSession::onPreviewRendered);
}

void FontRecognizerSession::renderCustomPreview(int fontId, int size, const QString &text)
{
    const ImageReplyPtr reply = m_client->renderPreview(fontId, size, text);
    reply->setImageId(QString::number(fontId));
    addPending(reply, &FontRecognizerSession::onCustomPreviewRendered);
}

void FontRecognizerSession::getFontStoreUrl(int fontId)
{
    addPending(m_client->getFontStoreUrl(fontId), &FontRecognizerSession::onFontStoreUrlRetrieved);
}

void FontRecognizerSession::onSourceImageSet()
{
    bool success;
    const ImageReplyPtr reply = takeSender<ImageReply>(&success);
    if (!reply)
        return;
    if (success) {
        m_sourceImageId = reply->imageId();
        m_sourceImage = reply->image();
    }
    emit setSourceImageFinished(success);
}

void FontRecognizerSession::onLetterSelected()
{
    bool success;
    const ImageReplyPtr reply = takeSender<ImageReply>(&success);
    if (!reply)
        return;
    if (!success) {
        emit selectLetterFinished(false, FontRecognizerLetterSelectionPtr());
        return;
    }
    FontRecognizerLetterSelectionPtr letter(new FontRecognizerLetterSelection);
    letter->setImageId(reply->imageId());
    letter->setImage(reply->image());
    letter->setProperty(FontRecognizerLetterSelection::PointListProperty,
                        reply->property(FontRecognizerLetterSelection::PointListProperty));
    m_selectedLetters.append(letter);
    // Connected before the signal below, so a listener that sets the character at once already
    // updates the preview text.
    connect(letter.data(), &FontRecognizerLetterSelection::characterChanged, this,
            &FontRecognizerSession::updatePreviewText);
    emit selectLetterFinished(true, letter);
}

void FontRecognizerSession::onSelectedLetterExtended()
{
    bool success;
    const ImageReplyPtr reply = takeSender<ImageReply>(&success);
    if (!reply)
        return;
    // The letter may have been discarded meanwhile: the answer then has no
    // letter to go to, but the caller still learns that the step ended.
    if (!success || m_selectedLetters.isEmpty()) {
        emit extendLastSelectedLetterFinished(false);
        return;
    }
    const FontRecognizerLetterSelectionPtr letter = m_selectedLetters.last();
    letter->setImage(reply->image());
    letter->setImageId(reply->imageId());
    letter->setProperty(FontRecognizerLetterSelection::PointListProperty,
                        reply->property(FontRecognizerLetterSelection::PointListProperty));
    emit extendLastSelectedLetterFinished(true);
}

void FontRecognizerSession::onSimilarFontsFound()
{
    bool success;
    const FontListReplyPtr reply = takeSender<FontListReply>(&success);
    if (!reply)
        return;
    emit findSimilarFontsFinished(success, success ? reply->fonts() : QList<FontDataPtr>());
}

void FontRecognizerSession::onPreviewRendered()
{
    bool success;
    const ImageReplyPtr reply = takeSender<ImageReply>(&success);
    if (!reply)
        return;
    // The font id is read back after a failure too, whereas onCustomPreviewRendered() then reports
    // 0.
    const int fontId = reply->imageId().toInt();
    emit renderPreviewFinished(success, fontId, success ? reply->image() : QImage());
}

void FontRecognizerSession::onCustomPreviewRendered()
{
    bool success;
    const ImageReplyPtr reply = takeSender<ImageReply>(&success);
    if (!reply)
        return;
    if (success)
        emit renderCustomPreviewFinished(true, reply->imageId().toInt(), reply->image());
    else
        emit renderCustomPreviewFinished(false, 0, QImage());
}

void FontRecognizerSession::onFontStoreUrlRetrieved()
{
    bool success;
    const FontStoreUrlReplyPtr reply = takeSender<FontStoreUrlReply>(&success);
    if (!reply)
        return;
    if (success)
        emit getFontStoreUrlFinished(true, reply->fontId(), reply->url());
    else
        emit getFontStoreUrlFinished(false, 0, QUrl());
}

// Rebuilds the text from nothing in selection order, so repeated calls do no harm: letters with
// "A", no character and "b" give "Ab".
void FontRecognizerSession::updatePreviewText()
{
    m_previewText.clear();
    for (const FontRecognizerLetterSelectionPtr &letter : qAsConst(m_selectedLetters)) {
        if (!letter->character().isNull())
            m_previewText.append(letter->character());
    }
}

} // namespace FontRecognizer
