/*
 * Shows one text at a list of sizes in a one-column table. updateView() asks the shared loader for
 * the current font's file, shows a placeholder until onFileRead() delivers the bytes, then renders
 * the text once at the largest size and fills the rows with scaled copies. m_renderedImage and
 * m_renderedFontId form the cache: a null image or another font id means render again, so a text
 * change has to clear the image first. The bytes are kept per font id and path, so a new text for
 * the same font needs no new read.
 */
#include "orvwaterfallwidget.h"

#include "orvcompactwidgets.h"
#include "orvfontfile.h"
#include "orvfontfileloader.h"
#include "orvfontpainter.h"
#include "orvuitables.h"
#include "staticfont.h"
#include "waterfallpreviewdelegate.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

QList<int> OrvWaterfallWidget::sizes()
{
    return OrvUiTables::waterfallSizes();
}

OrvWaterfallWidget::OrvWaterfallWidget(QWidget *parent)
    : OrvAbstractFontDetailsWidget(parent), m_sampleTexts(OrvUiTables::sampleTexts())
{
    // The size list must not be empty, because the result of max_element is dereferenced
    // unchecked.
    const QList<int> sizeList = sizes();
    m_largestSize = *std::max_element(sizeList.cbegin(), sizeList.cend());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *top = new QHBoxLayout;
    m_comboBox = new QComboBox(this);
    m_comboBox->setObjectName(QStringLiteral("previewTextComboBox"));
    m_comboBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    m_comboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_comboBox->setMinimumContentsLength(20);
    OrvCompactWidgets::allowNarrowing(m_comboBox);
    top->addWidget(m_comboBox);
    layout->addLayout(top);
    m_view = new QTableWidget(sizeList.size(), 1, this);
    m_view->setObjectName(QStringLiteral("waterfallView"));
    layout->addWidget(m_view);

    m_comboBox->addItems(m_sampleTexts);
    m_comboBox->setEditable(false);
    m_comboBox->setInsertPolicy(QComboBox::InsertAtCurrent);
    // Entry 0 is the one the user can overwrite, so the page starts on entry 1. The index is set
    // before the connections below, which keeps updateView() from running during construction.
    m_comboBox->setCurrentIndex(m_sampleTexts.isEmpty() ? 0 : 1);
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OrvWaterfallWidget::onPreviewTextIndexChanged);
    // Typing in the editable entry runs the same slot, so the rows follow the text as it changes.
    connect(m_comboBox, &QComboBox::editTextChanged, this, &OrvWaterfallWidget::onPreviewTextIndexChanged);

    m_view->horizontalHeader()->hide();
    // The column is as wide as the largest row's text: a text wider than
    // the page scrolls sideways instead of being cut.
    m_view->horizontalHeader()->setStretchLastSection(false);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setSectionsClickable(false);
    m_view->verticalHeader()->setMinimumSectionSize(20);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setGridStyle(Qt::DotLine);
    m_view->setAlternatingRowColors(false);
    QStringList labels;
    for (int row = 0; row < sizeList.size(); ++row) {
        labels.append(QString::number(sizeList.at(row)));
        // Each row gets its item here, because showPlaceholder() and updateView() use item(row, 0)
        // without a null check.
        m_view->setItem(row, 0, new QTableWidgetItem);
    }
    m_view->setVerticalHeaderLabels(labels);
    m_view->setItemDelegateForColumn(0, new WaterfallPreviewDelegate(m_view));
    // The loader is a shared instance and reports other files too, so both handlers compare the
    // path first.
    connect(OrvFontFileLoader::instance(), &OrvFontFileLoader::finished, this, &OrvWaterfallWidget::onFileRead);
    connect(OrvFontFileLoader::instance(), &OrvFontFileLoader::shareSilent, this, [this](const QString &path) {
        // Only a page still waiting for its bytes is refreshed; updateView() then picks the text
        // for the silent share.
        if (path == m_filePath && !m_fileData && !m_fileFailed)
            updateView();
    });
}

void OrvWaterfallWidget::onFileRead(const QString &path, const OrvFontFileBuffer::Data &data)
{
    const QSharedPointer<vez::StaticFont> font = currentFont();
    // Results for another font's file are dropped, and so is one that arrives when an image is
    // already there.
    if (!font || font->fileName() != path || !m_renderedImage.isNull())
        return;
    m_filePath = path;
    m_fileData = data;
    // Null data is how a failed read shows itself; updateView() then picks the error text instead
    // of the waiting text.
    m_fileFailed = !data;
    updateView();
}

// An empty text only clears the message in row 0 and leaves pictures, row heights and column width
// alone. A real message also removes the pictures from the rows and makes row 0 and the column
// large enough for it.
void OrvWaterfallWidget::showPlaceholder(const QString &text)
{
    m_placeholder = text;
    m_view->item(0, 0)->setText(text);
    if (!text.isEmpty()) {
        // The rows of the font shown before are not this font's.
        for (int row = 0; row < m_view->rowCount(); ++row)
            m_view->item(row, 0)->setData(Qt::DecorationRole, QVariant());
        m_view->setRowHeight(0, qMax(20, m_view->fontMetrics().height() + 8));
        m_view->setColumnWidth(0, m_view->fontMetrics().horizontalAdvance(text)
                                      + 2 * WaterfallPreviewDelegate::Margin);
    }
}

void OrvWaterfallWidget::onPreviewTextIndexChanged()
{
    // The font id does not change with the text, so only a null image makes updateView() render
    // again.
    m_renderedImage = QImage();
    const bool own = m_comboBox->currentIndex() == 0;
    if (m_comboBox->isEditable() != own) {
        // Signals are held back so that switching the edit mode cannot run this slot again from
        // within itself.
        const QSignalBlocker blocker(m_comboBox);
        m_comboBox->setEditable(own);
        m_comboBox->setInsertPolicy(QComboBox::InsertAtCurrent);
    }
    // Text entered in entry 0 may have replaced that item, so leaving it puts the first sample
    // text back.
    if (!own && !m_sampleTexts.isEmpty()) {
        const QSignalBlocker blocker(m_comboBox);
        m_comboBox->setItemText(0, m_sampleTexts.first());
    }
    updateView();
}

void OrvWaterfallWidget::updateView()
{
    const qreal ratio = qApp->devicePixelRatio();
    const QSharedPointer<vez::StaticFont> font = currentFont();
    const QString text = m_comboBox->currentText();
    if (!font || text.isEmpty()) {
        showPlaceholder(QString());
        m_renderedImage = QImage();
        m_renderedImage.setDevicePixelRatio(ratio);
        m_renderedFontId = 0;
    } else {
        if (m_renderedImage.isNull() || m_renderedFontId != font->id()) {
            // Drawn from the file's bytes once they came: never read here.
            if (m_fileFontId != font->id() || m_filePath != font->fileName()) {
                // These fields are updated before read() is called, so the next updateView() for
                // this font waits for the pending result instead of asking again.
                m_fileFontId = font->id();
                m_filePath = font->fileName();
                m_fileData.reset();
                m_fileFailed = false;
                OrvFontFileLoader::instance()->read(m_filePath);
            }
            const OrvFontFileBuffer::Data data = m_fileData;
            if (!data) {
                // The image must be null while waiting, since onFileRead() ignores a result when
                // an image exists. The early return skips the column width at the end, which
                // showPlaceholder() has already set to fit the message.
                m_renderedImage = QImage();
                m_renderedFontId = 0;
                showPlaceholder(OrvFontFileLoader::instance()->isShareSilent(m_filePath)
                                    ? OrvFontFileLoader::shareSilentText()
                                    : m_fileFailed ? tr("The font file cannot be read.")
                                                   : tr("Reading the font file..."));
                return;
            }
            OrvFontPainter::TextImageOptions options;
            // At 72 dpi one point is one pixel, so multiplying the size by the screen ratio gives
            // device pixels.
            options.dpi = 72;
            options.pointSize = int(ratio * m_largestSize);
            options.text = text;
            options.margins = false;
            options.color = 0xff000000;
            QImage image;
            OrvFontFile file(font->fileName());
            OrvFontPainter painter(nullptr, &file);
            // If opening or rendering fails the image stays null, the column below shrinks to 0,
            // and the next updateView() tries again.
            if (!file.open(font->faceIndex(), data)
                || !painter.renderTextImage(&file, options, image, Qt::AlignLeft, false, 0.4))
                image = QImage();
            m_renderedImage = image;
            m_renderedImage.setDevicePixelRatio(ratio);
            // Logical height per unit of size. With ratio 2, largest size 100 and an image 240
            // pixels high this is 240 / 2 / 100 = 1.2. Size 50 then gets int(2 * 50 * 1.2) = 120
            // pixels, which is 60 logical units and a row height of 68.
            m_scale = m_renderedImage.height() / ratio / m_largestSize;
            m_renderedFontId = font->id();
            showPlaceholder(QString());
        }
        if (!m_renderedImage.isNull()) {
            const QList<int> sizeList = sizes();
            for (int row = 0; row < sizeList.size(); ++row) {
                const int size = sizeList.at(row);
                QImage rowImage = m_renderedImage;
                // The largest row uses the rendered image itself, unscaled.
                if (size != m_largestSize && ratio * size * m_scale > 0) {
                    rowImage = m_renderedImage.scaledToHeight(int(ratio * size * m_scale), Qt::SmoothTransformation);
                    rowImage.setDevicePixelRatio(m_renderedImage.devicePixelRatio());
                }
                m_view->item(row, 0)->setData(Qt::DecorationRole, rowImage);
                m_view->setRowHeight(row, qMax(20, int(rowImage.height() / ratio + 8)));
            }
        }
    }
    // Image width is in device pixels and column width in logical units, hence the division. No
    // image gives width 0, which hides whatever the rows still hold.
    const int width = m_renderedImage.isNull() ? 0 : int(m_renderedImage.width() / m_renderedImage.devicePixelRatioF());
    m_view->setColumnWidth(0, width == 0 ? 0 : width + 2 * WaterfallPreviewDelegate::Margin);
}
