#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;

// The "Text" page under the font list: the preview text (a sample or the
// user's own, reported a second after the last key) and the preview size.
class OrvPreviewTextSettingsWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString previewText READ previewText WRITE setPreviewText NOTIFY previewTextChanged)
    Q_PROPERTY(int previewSize READ previewSize WRITE setPreviewSize NOTIFY previewSizeChanged)

public:
    explicit OrvPreviewTextSettingsWidget(QWidget *parent = nullptr);

    QString previewText() const;
    int previewSize() const;

    QComboBox *sampleTextComboBox() const { return m_sampleTextComboBox; }
    QComboBox *previewSizeComboBox() const { return m_previewSizeComboBox; }
    QPlainTextEdit *sampleTextEditor() const { return m_sampleTextEditor; }
    QLabel *ownSampleTextLabel() const { return m_ownSampleTextLabel; }

signals:
    void previewTextChanged(QString previewText);
    void previewSizeChanged(int previewSize);

public slots:
    void setPreviewText(QString text);
    void setPreviewSize(int size);

private slots:
    void onPreviewTextSelectionChanged();
    void onCustomPreviewTextChanged();
    void onPreviewSizeChanged();

private:
    QComboBox *m_sampleTextComboBox;
    QComboBox *m_previewSizeComboBox;
    QLabel *m_ownSampleTextLabel;
    QPlainTextEdit *m_sampleTextEditor;
    QStringList m_sampleTexts;
    QTimer m_ownTextTimer;
};
