/*
 * Lays out a strip of controls above a scrolled label that shows the preview image. The widget
 * renders no text itself: picking another sample emits previewTextChanged(), and a finished
 * picture comes in through setPreviewImage(). The size buttons only rescale the picture already
 * held, so they need no new one. The font, the store link and the image are set by separate calls,
 * and none of these resets the others.
 */
#include "glyphscapefontpreviewwidget.h"

#include "glyphscaperesources.h"
#include "orvplatform.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton *sizeButton(const QString &name, const QString &icon, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoFillBackground(false);
    button->setStyleSheet(QStringLiteral("background-color: transparent;\nborder: 0px solid black;"));
    button->setIcon(QIcon(icon));
    return button;
}

// Only web pages are handed to the desktop: the link comes from the outside
// service, and another scheme could start a local handler.
bool isWebLink(const QUrl &url)
{
    // Besides the scheme a host is required, so an empty URL or a web scheme with nothing behind
    // it is refused as well.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace

GlyphscapeFontPreviewWidget::GlyphscapeFontPreviewWidget(QWidget *parent)
    : QWidget(parent)
{
    // Must come before the first ":/icons/..." path below, because those paths resolve only once
    // the resources are registered.
    initGlyphscapeResources();
    setObjectName(QStringLiteral("GlyphscapeFontPreviewWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(496, 99);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("widget"));
    strip->setFixedHeight(23);
    strip->setAttribute(Qt::WA_StyledBackground);
    // The "#widget" selector matches the object name set above and keeps the picture off the
    // buttons and the label inside the strip. Rename both together.
    strip->setStyleSheet(QStringLiteral("#widget \n{\n\tbackground-image: url(:/icons/header_background.png)\n}"));
    auto *row = new QHBoxLayout(strip);
    const QMargins margins = row->contentsMargins();
    // Only the side margins stay: with vertical ones the 22 px controls would not fit into the 23
    // px strip.
    row->setContentsMargins(margins.left(), 0, margins.right(), 0);
    auto *decrease = sizeButton(QStringLiteral("btnDecreasePreviewSize"), QStringLiteral(":/icons/minus_16x4.png"), strip);
    auto *increase = sizeButton(QStringLiteral("btnIncreasePreviewSize"), QStringLiteral(":/icons/plus_16x16.png"), strip);
    // Has no text until updatePreview() first runs and writes the size.
    m_lblCurrentPreviewSize = new QLabel(strip);
    m_lblCurrentPreviewSize->setObjectName(QStringLiteral("lblCurrentPreviewSize"));
    QFont bold = m_lblCurrentPreviewSize->font();
    bold.setWeight(75);
    m_lblCurrentPreviewSize->setFont(bold);
    m_lblCurrentPreviewSize->setStyleSheet(QStringLiteral("color: white"));
    m_btnOpenFontStoreUrl = new QPushButton(strip);
    m_btnOpenFontStoreUrl->setObjectName(QStringLiteral("btnOpenFontStoreUrl"));
    m_btnOpenFontStoreUrl->setFixedHeight(22);
    // setStoreUrl() enables the button once a link has passed its check.
    m_btnOpenFontStoreUrl->setEnabled(false);
    m_cmbPreviewText = new QComboBox(strip);
    m_cmbPreviewText->setObjectName(QStringLiteral("cmbPreviewText"));
    m_cmbPreviewText->setFixedHeight(22);
    m_cmbPreviewText->setEditable(false);
    // The longest sample text would otherwise widen the whole window.
    m_cmbPreviewText->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cmbPreviewText->setMinimumContentsLength(24);
    m_cmbPreviewText->addItems({QStringLiteral("The quick brown fox jumps over lazy dog"),
                                QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit."),
                                QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWYZabcdefghijklmnopqrstuvwyz,.!1234567890")});
    row->addWidget(decrease);
    row->addWidget(increase);
    row->addWidget(m_lblCurrentPreviewSize);
    row->addWidget(m_btnOpenFontStoreUrl);
    // The expanding spacer takes the spare width and so pushes the sample box to the right edge.
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_cmbPreviewText);
    layout->addWidget(strip);

    auto *scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    // Leaves room for the largest preview: 48 px plus the label's margins of 3 px above and below
    // make 54.
    scrollArea->setFixedHeight(76);
    scrollArea->setWidgetResizable(true);
    scrollArea->setStyleSheet(QStringLiteral("#scrollArea{background-color: white}"));
    // Created without a parent because setWidget() below hands ownership to the scroll area.
    m_previewLabel = new QLabel;
    m_previewLabel->setObjectName(QStringLiteral("previewLabel"));
    m_previewLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_previewLabel->setStyleSheet(QStringLiteral("background-color: white"));
    m_previewLabel->setContentsMargins(3, 3, 3, 3);
    scrollArea->setWidget(m_previewLabel);
    layout->addWidget(scrollArea);

    connect(decrease, &QToolButton::clicked, this, &GlyphscapeFontPreviewWidget::decreasePreviewSize);
    connect(increase, &QToolButton::clicked, this, &GlyphscapeFontPreviewWidget::increasePreviewSize);
    connect(m_btnOpenFontStoreUrl, &QPushButton::clicked, this, &GlyphscapeFontPreviewWidget::onOpenStoreUrlClicked);
    // Connected after the box is filled, so the first sample becoming current emits no signal.
    // QOverload picks the int version of an overloaded signal.
    connect(m_cmbPreviewText, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &GlyphscapeFontPreviewWidget::previewTextChanged);
}

QString GlyphscapeFontPreviewWidget::previewText() const
{
    return m_cmbPreviewText->currentText();
}

// Changes the button's text but not whether it is enabled; a null font empties the text. Both
// names go into a single arg() call, so a "%2" inside a font name stays as it is instead of being
// replaced by the style.
void GlyphscapeFontPreviewWidget::setFontData(const FontRecognizer::FontDataPtr &font)
{
    m_font = font;
    // "&" in a font name is shown as such, not taken as a shortcut marker.
    QString text = font ? tr("Buy %1 %2").arg(font->name, font->style) : QString();
    m_btnOpenFontStoreUrl->setText(text.replace(QLatin1Char('&'), QLatin1String("&&")));
}

// A refused link is stored as an empty one. That disables the button, and it also replaces the
// link of the font shown before.
void GlyphscapeFontPreviewWidget::setStoreUrl(const QUrl &url)
{
    m_storeUrl = isWebLink(url) ? url : QUrl();
    m_btnOpenFontStoreUrl->setEnabled(!m_storeUrl.isEmpty());
}

void GlyphscapeFontPreviewWidget::setPreviewImage(const QImage &image)
{
    // The picture is kept in its original size, so each size step scales from it and losses do not
    // add up.
    m_previewImage = image;
    updatePreview();
}

// The size is the height in pixels and the width follows in proportion: a 400 x 64 picture at size
// 24 becomes 150 x 24. A null image clears the label, yet the size text is still refreshed.
void GlyphscapeFontPreviewWidget::updatePreview()
{
    if (m_previewImage.isNull())
        m_previewLabel->clear();
    else
        m_previewLabel->setPixmap(
            QPixmap::fromImage(m_previewImage.scaledToHeight(m_previewSize, Qt::SmoothTransformation)));
    m_lblCurrentPreviewSize->setText(QStringLiteral("%1px").arg(m_previewSize));
}

void GlyphscapeFontPreviewWidget::increasePreviewSize()
{
    // The size moves in steps of one pixel and includes both limits: 47 still goes to 48, while a
    // click at 48 does nothing.
    if (m_previewSize + 1 > MaximumPreviewSize)
        return;
    ++m_previewSize;
    updatePreview();
}

void GlyphscapeFontPreviewWidget::decreasePreviewSize()
{
    if (m_previewSize - 1 < MinimumPreviewSize)
        return;
    --m_previewSize;
    updatePreview();
}

void GlyphscapeFontPreviewWidget::onOpenStoreUrlClicked()
{
    // The slot is public and can be called while the button is disabled, hence its own check.
    if (!m_storeUrl.isEmpty())
        OrvPlatform::openUrl(m_storeUrl);
}
