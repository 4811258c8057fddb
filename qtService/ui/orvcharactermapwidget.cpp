/*
 * Shows one block of the current font as a grid of glyphs, with one box to pick the block and
 * another for the glyph size. Both boxes feed the model: the range slot reloads it with the font
 * and block, the size slot sets its image size and stores the choice in the settings. updateView()
 * takes over the current font, keeps the shown block where that font supports it, and refills the
 * range box with signals blocked so that the model loads once.
 */
#include "orvcharactermapwidget.h"

#include "charactermapitemdelegate.h"
#include "charactermapwidget.h"
#include "orvcharactermapmodel.h"
#include "orvfontfile.h"
#include "orvuisettings.h"
#include "orvuitables.h"
#include "staticfont.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>

#include <algorithm>

OrvCharacterMapWidget::OrvCharacterMapWidget(QWidget *parent) : OrvAbstractFontDetailsWidget(parent)
{
    m_model = new OrvCharacterMapModel(this);
    m_rangeBox = new QComboBox(this);
    m_rangeBox->setObjectName(QStringLiteral("rangeComboBox"));
    connect(m_rangeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OrvCharacterMapWidget::onCharacterRangeComboBoxIndexChanged);
    m_sizeBox = new QComboBox(this);
    m_sizeBox->setObjectName(QStringLiteral("sizeComboBox"));
    // Filled before its signal is connected: the first item added becomes current and would
    // otherwise overwrite the stored size.
    for (int size : OrvUiTables::characterMapSizes())
        m_sizeBox->addItem(QString::number(size), size);
    connect(m_sizeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OrvCharacterMapWidget::onFontSizeComboBoxIndexChanged);
    m_grid = new CharacterMapWidget(this);
    m_grid->setItemDelegate(new CharacterMapItemDelegate(m_grid));
    m_grid->setModel(m_model);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(m_rangeBox);
    boxes->addWidget(m_sizeBox);
    layout->addLayout(boxes, 0, 0);
    layout->addWidget(m_grid, 1, 0);

    const int stored = OrvUiSettings::instance()->value(OrvUiSettings::SidCharacterMapSize).toInt();
    // The slot is called by hand below, since setCurrentIndex() signals nothing when the stored
    // size is already current; the blocker keeps it from running twice when it is not.
    const QSignalBlocker blocker(m_sizeBox);
    m_sizeBox->setCurrentIndex(m_sizeBox->findData(stored));
    onFontSizeComboBoxIndexChanged();
    m_model->setLargeImageSize(LargeImageSize);
}

int OrvCharacterMapWidget::currentBlock() const
{
    return m_rangeBox->currentIndex() < 0 ? 0 : m_rangeBox->currentData().toInt();
}

void OrvCharacterMapWidget::onFontSizeComboBoxIndexChanged()
{
    const int size = m_sizeBox->currentIndex() < 0 ? 0 : m_sizeBox->currentData().toInt();
    m_model->setNormalImageSize(size);
    OrvUiSettings::instance()->setValue(OrvUiSettings::SidCharacterMapSize, size);
}

void OrvCharacterMapWidget::onCharacterRangeComboBoxIndexChanged()
{
    const QSharedPointer<vez::StaticFont> font = currentFont();
    if (!font)
        return;
    m_model->setFont(font->fileName(), OrvFontMetrics::MetricsCorrection::fromString(font->fullMetricsCorrection()),
                     font->faceIndex(), currentBlock());
}

void OrvCharacterMapWidget::updateView()
{
    const QSharedPointer<vez::StaticFont> font = currentFont();
    if (!font) {
        {
            const QSignalBlocker blocker(m_rangeBox);
            m_rangeBox->clear();
        }
        m_model->clear();
        return;
    }
    QList<int> blocks = font->supportedSubsets().values();
    // Sorted so that first() is the lowest index: with block 5 shown and a font supporting 7, 0
    // and 3, block 0 is taken.
    std::sort(blocks.begin(), blocks.end());
    // Read before the box is cleared, as the choice lives only in its item data.
    int block = currentBlock();
    if (!blocks.isEmpty() && !blocks.contains(block))
        block = blocks.first();
    m_model->setFont(font->fileName(), OrvFontMetrics::MetricsCorrection::fromString(font->fullMetricsCorrection()),
                     font->faceIndex(), block);
    // The first item added to the empty box becomes current; unblocked, that would load the model
    // again with that block.
    const QSignalBlocker blocker(m_rangeBox);
    m_rangeBox->clear();
    for (int index : qAsConst(blocks))
        m_rangeBox->addItem(OrvFontFile::unicodeBlock(index).name, index);
    m_rangeBox->setCurrentIndex(m_rangeBox->findData(block));
}
