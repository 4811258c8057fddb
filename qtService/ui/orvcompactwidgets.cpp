#include "orvcompactwidgets.h"

#include <QComboBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace OrvCompactWidgets {

void allowNarrowing(QComboBox *box, int characters)
{
    // The box measures its contents length in widths of "X".
    const int spared =
        (box->minimumContentsLength() - characters) * box->fontMetrics().horizontalAdvance(QLatin1Char('X'));
    if (spared > 0)
        box->setMinimumWidth(box->minimumSizeHint().width() - spared);
}

void allowNarrowing(QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    // Without a text in the option the style adds its margins only.
    const QSize compact = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button);
    button->setMinimumWidth(qMin(compact.width(), button->sizeHint().width()));
}

} // namespace OrvCompactWidgets
