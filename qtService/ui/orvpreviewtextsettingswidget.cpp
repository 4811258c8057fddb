/*
 * Lets the user choose a preview text and a preview size and reports changes by signals. Entry 0
 * of the text choice stands for the editor's content and the other entries are the samples
 * themselves, so previewText() reads either the editor or the chosen entry. Choosing another entry
 * is reported at once, while typing only starts a timer whose timeout reports the text. The
 * setters work through the same widgets, so a change of entry they cause is reported like one made
 * by the user.
 */
#include "orvpreviewtextsettingswidget.h"

#include "orvcompactwidgets.h"
#include "orvuitables.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
constexpr int OwnTextDelay = 1000;
// The entry chosen for a size that is not offered: 34 points.
constexpr int FallbackSizeIndex = 10;
} // namespace

OrvPreviewTextSettingsWidget::OrvPreviewTextSettingsWidget(QWidget *parent)
    : QWidget(parent)
    , m_sampleTextComboBox(new QComboBox)
    , m_previewSizeComboBox(new QComboBox)
    , m_ownSampleTextLabel(new QLabel(tr("Own sample text:")))
    , m_sampleTextEditor(new QPlainTextEdit)
    , m_sampleTexts(OrvUiTables::sampleTexts())
{
    setObjectName(QStringLiteral("OrvPreviewTextSettingsWidget"));
    setWindowTitle(tr("Form"));
    resize(561, 252);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->setContentsMargins(5, 0, 0, 0);
    auto *row = new QHBoxLayout;
    auto *sampleLabel = new QLabel(tr("Sample text:"));
    sampleLabel->setObjectName(QStringLiteral("sampleTextLabel"));
    auto *sizeLabel = new QLabel(tr("Preview size:"));
    sizeLabel->setObjectName(QStringLiteral("previewSize"));
    m_sampleTextComboBox->setObjectName(QStringLiteral("sampleTextComboBox"));
    m_sampleTextComboBox->setMinimumContentsLength(26);
    m_sampleTextComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_sampleTextComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    OrvCompactWidgets::allowNarrowing(m_sampleTextComboBox, 6);
    m_previewSizeComboBox->setObjectName(QStringLiteral("previewSizeComboBox"));
    row->addWidget(sampleLabel);
    row->addWidget(m_sampleTextComboBox);
    row->addWidget(sizeLabel);
    row->addWidget(m_previewSizeComboBox);
    layout->addLayout(row);
    m_ownSampleTextLabel->setObjectName(QStringLiteral("ownSampleTextLabel"));
    m_sampleTextEditor->setObjectName(QStringLiteral("sampleTextEditor"));
    layout->addWidget(m_ownSampleTextLabel);
    layout->addWidget(m_sampleTextEditor, 1);

    // Filled before the signals are connected: the first item added becomes the current one, and
    // that must not be reported as a choice. The page thus starts with entry 0, the own text, and
    // the first size, 8.
    m_sampleTextComboBox->addItems(m_sampleTexts);
    for (int size : OrvUiTables::previewSizes())
        m_previewSizeComboBox->addItem(QString::number(size), size);
    m_ownTextTimer.setInterval(OwnTextDelay);

    connect(m_sampleTextComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OrvPreviewTextSettingsWidget::onPreviewTextSelectionChanged);
    connect(m_previewSizeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OrvPreviewTextSettingsWidget::onPreviewSizeChanged);
    // Starting a running timer restarts it, so the report waits for a full OwnTextDelay without an
    // edit.
    connect(m_sampleTextEditor, &QPlainTextEdit::textChanged, &m_ownTextTimer, QOverload<>::of(&QTimer::start));
    connect(&m_ownTextTimer, &QTimer::timeout, this, &OrvPreviewTextSettingsWidget::onCustomPreviewTextChanged);
}

QString OrvPreviewTextSettingsWidget::previewText() const
{
    if (m_sampleTextComboBox->currentIndex() == 0)
        return m_sampleTextEditor->toPlainText();
    return m_sampleTextComboBox->currentText();
}

int OrvPreviewTextSettingsWidget::previewSize() const
{
    return m_previewSizeComboBox->currentData().toInt();
}

void OrvPreviewTextSettingsWidget::setPreviewText(QString text)
{
    const int index = m_sampleTexts.indexOf(text);
    if (index >= 0) {
        m_sampleTextComboBox->setCurrentIndex(index);
        return;
    }
    {
        // Keeps textChanged from starting the timer, which would treat a text set here as typed.
        const QSignalBlocker blocker(m_sampleTextEditor);
        m_sampleTextEditor->setPlainText(text);
    }
    // Comes after the editor is filled, because the selection change calls previewText(), which
    // reads the editor.
    m_sampleTextComboBox->setCurrentIndex(0);
}

void OrvPreviewTextSettingsWidget::setPreviewSize(int size)
{
    const int index = m_previewSizeComboBox->findData(size);
    // A size of 20 selects entry 5, while 21 is not found and selects entry 10.
    m_previewSizeComboBox->setCurrentIndex(index >= 0 ? index : FallbackSizeIndex);
}

void OrvPreviewTextSettingsWidget::onPreviewTextSelectionChanged()
{
    const bool own = m_sampleTextComboBox->currentIndex() == 0;
    m_ownSampleTextLabel->setEnabled(own);
    m_sampleTextEditor->setEnabled(own);
    emit previewTextChanged(previewText());
}

void OrvPreviewTextSettingsWidget::onCustomPreviewTextChanged()
{
    // The timer repeats until stopped. It may also run out after the user has moved on to a
    // sample; the editor's text is then no longer the preview text and is not reported.
    m_ownTextTimer.stop();
    if (m_sampleTextComboBox->currentIndex() == 0)
        emit previewTextChanged(previewText());
}

void OrvPreviewTextSettingsWidget::onPreviewSizeChanged()
{
    emit previewSizeChanged(previewSize());
}
