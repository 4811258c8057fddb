#pragma once

#include <QChar>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QSharedPointer>
#include <QString>

namespace FontRecognizer {

// One letter selected in the picture, with the character the user typed for
// it. The points sent to the service for it are its dynamic property
// "PointList" (a QList<QPoint>).
class FontRecognizerLetterSelection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QChar character READ character WRITE setCharacter NOTIFY characterChanged)
public:
    static const char *const PointListProperty;

    FontRecognizerLetterSelection() = default;

    QChar character() const { return m_character; }
    // Emits characterChanged() every time, also for the same character.
    void setCharacter(QChar character);
    QImage image() const { return m_image; }
    void setImage(const QImage &image) { m_image = image; }
    QString imageId() const { return m_imageId; }
    void setImageId(const QString &imageId) { m_imageId = imageId; }

signals:
    void characterChanged();

private:
    QString m_imageId;
    QImage m_image;
    QChar m_character;
};

using FontRecognizerLetterSelectionPtr = QSharedPointer<FontRecognizerLetterSelection>;

} // namespace FontRecognizer

Q_DECLARE_METATYPE(FontRecognizer::FontRecognizerLetterSelectionPtr)
