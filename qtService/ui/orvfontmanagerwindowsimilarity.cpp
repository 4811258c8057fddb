// Similarity, harmony and smart-choice searches from the window, and the
// browser-like history of the ranked groups shown.

#include "orvfontmanagerwindow.h"

#include "fontlistheaderwidget.h"
#include "fontmanagementservice.h"
#include "orvfontmanagerwindowform.h"
#include "orvfontrepository.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "sidebarwidget.h"
#include "similarfontsgroup.h"
#include "staticfont.h"

namespace {

// The header title for a result of a method, naming the font it started
// from where the method has one.
QString similarityTitle(int method, const StaticFontPtr &font)
{
    // Used by the titles that name a font. The smart-choice titles take no font, so a null one
    // makes no difference to them.
    const QString family = font ? font->familyName() : QString();
    const QString style = font ? font->styleName() : QString();
    // The method comes as a plain int, so a value not listed here ends in the default case with an
    // empty title.
    switch (method) {
    case SimilarFontsGroup::Similar:
        // Passing both names in one arg() call replaces them in a single pass, so a percent sign
        // and digit inside a family name is not taken for a placeholder. Family "Demo" and style
        // "Bold" give "Similar fonts to Demo Bold".
        return OrvFontManagerWindow::tr("Similar fonts to %1 %2").arg(family, style);
    case SimilarFontsGroup::HarmonySameFamily:
        return OrvFontManagerWindow::tr("Same family harmony for %1 %2").arg(family, style);
    case SimilarFontsGroup::HarmonyContrast:
        return OrvFontManagerWindow::tr("Fonts with contrasting style to %1 %2").arg(family, style);
    case SimilarFontsGroup::HarmonyBody:
        return OrvFontManagerWindow::tr("Body harmony for %1 %2").arg(family, style);
    case SimilarFontsGroup::HarmonyHeadline:
        return OrvFontManagerWindow::tr("Headline harmony for %1 %2").arg(family, style);
    case SimilarFontsGroup::SmartChoiceAll:
        return OrvFontManagerWindow::tr("Smart Choice Mix");
    case SimilarFontsGroup::SmartChoiceBody:
        return OrvFontManagerWindow::tr("Smart Choice Body");
    case SimilarFontsGroup::SmartChoiceHeadline:
        return OrvFontManagerWindow::tr("Smart Choice Headline");
    default:
        return QString();
    }
}

} // namespace

// The group's reference font, read from the library: asking the group
// would run its search again when an earlier run was cancelled.
StaticFontPtr OrvFontManagerWindow::referenceFontOf(const SimilarFontsGroupPtr &group) const
{
    const auto repository = m_service->fontRepository();
    return repository ? repository->font(group->referenceFontId()) : StaticFontPtr();
}

// This slot and the seven after it differ only in the method they pass; findFonts() does the
// checks, the search and the display.
void OrvFontManagerWindow::findSimilarFonts()
{
    findFonts(SimilarFontsGroup::Similar);
}

void OrvFontManagerWindow::findHarmonySameFamily()
{
    findFonts(SimilarFontsGroup::HarmonySameFamily);
}

void OrvFontManagerWindow::findHarmonyContrastingStyle()
{
    findFonts(SimilarFontsGroup::HarmonyContrast);
}

void OrvFontManagerWindow::findHarmonyBody()
{
    findFonts(SimilarFontsGroup::HarmonyBody);
}

void OrvFontManagerWindow::findHarmonyHeadline()
{
    findFonts(SimilarFontsGroup::HarmonyHeadline);
}

// The three smart-choice slots also work without a current font, as findFonts() then starts from
// the first font of the library.
void OrvFontManagerWindow::findSmartChoiceMix()
{
    findFonts(SimilarFontsGroup::SmartChoiceAll);
}

void OrvFontManagerWindow::findSmartChoiceBody()
{
    findFonts(SimilarFontsGroup::SmartChoiceBody);
}

void OrvFontManagerWindow::findSmartChoiceHeadline()
{
    findFonts(SimilarFontsGroup::SmartChoiceHeadline);
}

// Works out the position from the group the model shows now, instead of keeping an index that
// could go stale. Gives -1 when the list shows an ordinary group or one that is not in the
// history.
int OrvFontManagerWindow::similarityHistoryPosition() const
{
    const auto shown = m_model->fontGroup().dynamicCast<SimilarFontsGroup>();
    if (!shown)
        return -1;
    for (int i = 0; i < m_similarityHistory.size(); ++i) {
        if (m_similarityHistory.at(i) == shown)
            return i;
    }
    return -1;
}

void OrvFontManagerWindow::findFonts(int method)
{
    if (!isServiceStarted())
        return;
    const StaticFontPtr font = m_model->font(m_ui->fontsView->currentIndex());
    // An id of 0 counts as no font. Only the smart-choice methods may then go on, with the
    // library's first id as the reference; the others stop without a search.
    int referenceId = font && font->id() != 0 ? font->id() : 0;
    if (referenceId == 0) {
        const bool smartChoice = method == SimilarFontsGroup::SmartChoiceAll ||
                                 method == SimilarFontsGroup::SmartChoiceBody ||
                                 method == SimilarFontsGroup::SmartChoiceHeadline;
        const auto repository = m_service->fontRepository();
        if (!smartChoice || !repository || repository->isEmpty())
            return;
        const QList<int> ids = repository->fontIds();
        if (ids.isEmpty())
            return;
        referenceId = ids.first();
    }

    const SimilarFontsGroupPtr group = m_service->similarFontsGroup(
        referenceId, 10000, QList<int>(), static_cast<SimilarFontsGroup::SimilarityMethod>(method));
    if (!group)
        return;
    const int position = similarityHistoryPosition();
    // A new search drops the entries after the shown one. With A, B, C stored and B shown, the
    // position is 1, so C is erased and a new D gives A, B, D. At -1 nothing is erased and the
    // group goes to the end.
    if (position >= 0)
        m_similarityHistory.erase(m_similarityHistory.begin() + position + 1, m_similarityHistory.end());
    m_similarityHistory.append(group);
    // The title gets a font only if the user's current one was the reference; the fallback font is
    // not passed on.
    showSimilarFontGroup(group, font && font->id() != 0 ? font : StaticFontPtr());
}

// The group must already be in the history, since first() and last() below need a list that is not
// empty.
void OrvFontManagerWindow::showSimilarFontGroup(SimilarFontsGroupPtr group, StaticFontPtr font)
{
    m_ui->fontsView->resetState(OrvFontsView::RankedMode);
    m_model->setFontGroup(group);
    m_ui->sideBar->clearSelection();
    FontListHeaderWidget *header = m_ui->fontListHeader;
    header->setTitle(similarityTitle(group->method(), font));
    // Back is off at the oldest entry and Forward at the newest. With A, B, D stored and D shown,
    // only Back is enabled; with a single entry both are off.
    header->setBackButtonEnabled(m_similarityHistory.first() != group);
    header->setForwardButtonEnabled(m_similarityHistory.last() != group);
    header->show();
    updateActionsState();
}

void OrvFontManagerWindow::setPreviousSimilarFontGroup()
{
    const int position = similarityHistoryPosition();
    // The position is -1 without a ranked group and 0 at the oldest entry. Both fail this test,
    // which keeps the index below in range.
    if (position > 0) {
        const SimilarFontsGroupPtr group = m_similarityHistory.at(position - 1);
        showSimilarFontGroup(group, referenceFontOf(group));
    }
}

void OrvFontManagerWindow::setNextSimilarFontGroup()
{
    // Without a ranked group the position would be -1, and position + 1 would be 0 and open the
    // first entry, so this case is stopped beforehand.
    if (!m_model->fontGroup().dynamicCast<SimilarFontsGroup>())
        return;
    const int position = similarityHistoryPosition();
    if (position + 1 < m_similarityHistory.size()) {
        const SimilarFontsGroupPtr group = m_similarityHistory.at(position + 1);
        showSimilarFontGroup(group, referenceFontOf(group));
    }
}
