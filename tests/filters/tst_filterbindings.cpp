/*
 * Drives the filter panels as a user would and checks that the filter state, the font list and the
 * panels agree. A test builds its own Panels, spies on the model's filtering status, sets the
 * group of all fonts, binds, and then works the controls. Expected lists come from running the
 * search criteria over the library's fonts directly, not from the model. The library and the UI
 * environment are shared by all tests, and filter criteria pass from one model to the next through
 * the settings, so they are emptied before each run.
 */
#include "orvtest.h"
#include "testwait.h"

#include "filterlibrary.h"
#include "filterpanelsfixture.h"
#include "orvfontsviewmodelprivate.h"
#include "orvtoolbutton.h"
#include "searchcriteria.h"
#include "systemfontgrouplist.h"
#include "uitestenvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

#include <functional>
#include <memory>

using namespace filterstest;

namespace {

using Action = std::function<void(Panels &)>;
using Setup = std::function<void(FontFiltersState &)>;

// Finds the box by its object name. The check comes before the click because a wrong name gives a
// null pointer; it fails the test with the name as message, but returns from this helper only.
void click(QWidget *parent, const char *name)
{
    QCheckBox *box = parent->findChild<QCheckBox *>(QLatin1String(name));
    QVERIFY2(box, name);
    box->click();
}

// The user's way of setting a band: box on, then the slider.
void setBand(OrvAttributeSliderWidget *slider, int value)
{
    // A click toggles, so the box has to be off on entry; on a checked box this call would switch
    // the band off.
    slider->checkBox()->click();
    slider->slider()->setValue(value);
}

// Counts the emissions that carry true, which mark the start of a reload. With true, false, true,
// false the result is 2, while count() on the spy would say 4.
int reloads(const QSignalSpy &status)
{
    int count = 0;
    for (const QList<QVariant> &arguments : status)
        count += arguments.at(0).toBool() ? 1 : 0;
    return count;
}

// Puts the name one level above the directory of the test program, whatever the current directory
// is.
QString buildFile(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../") + name);
}

} // namespace

// addColumn and QFETCH pass values by their meta type, so both function types have to be declared.
// The macro specialises a Qt template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Setup)

class TestFilterBindings : public QObject
{
    Q_OBJECT

private slots:
    // The environment is set up before the library and outlives it. The count check makes sure the
    // group of all fonts starts complete, since later tests compare their lists with faceCount().
    void initTestCase()
    {
        m_environment.reset(new UiTestEnvironment);
        m_library.reset(new FilterLibrary);
        m_library->library.buildGroups();
        QCOMPARE(allFonts()->fontCount(), FilterLibrary::faceCount());
    }

    // Reverse order of the setup: the library goes while the environment is still there.
    void cleanupTestCase()
    {
        m_library.reset();
        m_environment.reset();
    }

    // Runs before each test function and each data row. Without it a model would start with the
    // criteria that the row before left in the settings.
    void init() { OrvUiSettings::instance()->setValue(OrvUiSettings::SidFilteringCriteria, QVariant()); }

    // Each control, used as the user would, changes the criteria as the
    // state's own setter does and the list shows what those criteria select.
    void controls_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("narrows");

        // The format boxes start checked, so one click takes a format away. The setup names what
        // remains, not what was clicked.
        QTest::newRow("TrueType off") << Action([](Panels &p) { click(p.filters, "trueTypeCheckBox"); })
                                      << Setup([](FontFiltersState &s) { s.setFormats({"OpenType", "Type 1"}); })
                                      << true;
        QTest::newRow("Type 1 only") << Action([](Panels &p) {
            click(p.filters, "trueTypeCheckBox");
            click(p.filters, "openTypeCheckBox");
        }) << Setup([](FontFiltersState &s) { s.setFormats({"Type 1"}); })
                                     << true;
        QTest::newRow("serif off") << Action([](Panels &p) { click(p.filters, "serifCheckBox"); })
                                   << Setup([](FontFiltersState &s) { s.setSerifs(false); }) << true;
        QTest::newRow("sans serif off") << Action([](Panels &p) { click(p.filters, "sansSerifCheckBox"); })
                                        << Setup([](FontFiltersState &s) { s.setSanserifs(false); }) << true;
        QTest::newRow("symbol off") << Action([](Panels &p) { click(p.filters, "symbolCheckBox"); })
                                    << Setup([](FontFiltersState &s) { s.setSymbols(false); }) << true;
        QTest::newRow("non symbol off") << Action([](Panels &p) { click(p.filters, "nonSymbolCheckBox"); })
                                        << Setup([](FontFiltersState &s) { s.setNonsymbols(false); }) << true;
        QTest::newRow("monospaced off") << Action([](Panels &p) { click(p.filters, "monoCheckBox"); })
                                        << Setup([](FontFiltersState &s) { s.setMonospaced(false); }) << true;
        QTest::newRow("non monospaced off") << Action([](Panels &p) { click(p.filters, "nonMonoCheckBox"); })
                                            << Setup([](FontFiltersState &s) { s.setNonMonospaced(false); }) << true;
        // The entry is looked up by text because its position depends on the foundries in the
        // library.
        QTest::newRow("foundry") << Action([](Panels &p) {
            QComboBox *combo = p.filters->foundryComboBox();
            combo->setCurrentIndex(combo->findText("DejaVu fonts team"));
        }) << Setup([](FontFiltersState &s) { s.setFoundry("DejaVu fonts team"); })
                                 << true;
        QTest::newRow("character ranges") << Action([](Panels &p) {
            // The row in the list is also the number of the subset: rows 7 and 23 become the
            // criteria {7, 23}.
            p.filters->characterRanges()->item(7)->setCheckState(Qt::Checked);  // Cyrillic
            p.filters->characterRanges()->item(23)->setCheckState(Qt::Checked); // Mathematical Operators
        }) << Setup([](FontFiltersState &s) { s.setUnicodeSubsets({7, 23}); })
                                          << true;
        QTest::newRow("weight band") << Action([](Panels &p) { setBand(p.attributes->weightSlider(), 4); })
                                     << Setup([](FontFiltersState &s) { s.setWeight(4); }) << true;
        QTest::newRow("width band") << Action([](Panels &p) { setBand(p.attributes->widthSlider(), 4); })
                                    << Setup([](FontFiltersState &s) { s.setWidth(4); }) << true;
        // The slider isn't touched here. Checking the box alone already writes the band at the
        // left end, which is 1 and not 0.
        QTest::newRow("italic box only: the left end")
            << Action([](Panels &p) { p.attributes->italicAngleSlider()->checkBox()->click(); })
            << Setup([](FontFiltersState &s) { s.setAngle(1); }) << true;
        QTest::newRow("italic angle band") << Action([](Panels &p) { setBand(p.attributes->italicAngleSlider(), 2); })
                                           << Setup([](FontFiltersState &s) { s.setAngle(2); }) << true;
        QTest::newRow("optical size band") << Action([](Panels &p) { setBand(p.attributes->opticalSizeSlider(), 3); })
                                           << Setup([](FontFiltersState &s) { s.setOptsize(3); }) << true;
        // The weight goes to 5, and back to no criterion when the box is unchecked. Moving the
        // slider to 2 afterwards must not bring one back, so the setup is empty and the full list
        // is expected.
        QTest::newRow("band box off again: no criterion") << Action([](Panels &p) {
            setBand(p.attributes->weightSlider(), 5);
            p.attributes->weightSlider()->checkBox()->click();
            p.attributes->weightSlider()->slider()->setValue(2);
        }) << Setup([](FontFiltersState &) {}) << false;
        QTest::newRow("search text") << Action([](Panels &p) {
            QTest::keyClicks(p.searchBox->searchBox(), QStringLiteral("mono"));
        }) << Setup([](FontFiltersState &s) { s.setTextSearch("mono"); })
                                     << true;
    }

    // Runs one row of controls_data: the action works the panels, the setup changes a separate
    // state by its setters, and both must lead to the same state and the same fonts.
    void controls()
    {
        QFETCH(Action, action);
        QFETCH(Setup, setup);
        QFETCH(bool, narrows);

        Panels panels;
        // Placed before the group is set, so that the first load is recorded and can be waited
        // for.
        QSignalSpy status(&panels.model, &OrvFontsViewModel::filteringStatusChanged);
        panels.model.setFontGroup(allFonts());
        panels.bindings->bind(&panels.model, panels.view, m_library->library.repository.data());
        panels.waitForList(status);
        QCOMPARE(panels.listedIds().size(), FilterLibrary::faceCount());

        // Starts without criteria, like the panels after init(), so the setup has to state only
        // what the action changes.
        FontFiltersState expectedState;
        setup(expectedState);
        const SearchCriteriaPtr criteria = expectedState.buildCriteria();
        QList<int> expected;
        for (const StaticFontPtr &font : m_library->fonts()) {
            if (criteria->matches(font.data()))
                expected.append(font->id());
        }
        std::sort(expected.begin(), expected.end());
        // Checks the row itself against the library. If a filter that should narrow matched every
        // face, the list comparison below would pass even with a control that does nothing.
        QCOMPARE(expected.size() < FilterLibrary::faceCount(), narrows);
        QVERIFY(!expected.isEmpty());

        // The last status is already false from the first load. Only a count above this one shows
        // that the action led to a report of its own.
        const int before = status.count();
        action(panels);
        // Retried and not compared once, because typed search text reaches the state after a
        // delay.
        ORV_TRY_COMPARE(*panels.state(), expectedState);
        ORV_TRY_VERIFY(status.count() > before && !status.last().at(0).toBool());
        ORV_TRY_COMPARE(panels.listedIds(), expected);
        // The reset button shows just when a criterion is set; in the row that ends without one it
        // stays hidden.
        QCOMPARE(panels.buttons->resetButton()->isHidden(), !narrows);
    }

    // Typing filters once per pause; the clear button brings the group back.
    void typingAndClearing()
    {
        Panels panels;
        QSignalSpy status(&panels.model, &OrvFontsViewModel::filteringStatusChanged);
        panels.model.setFontGroup(allFonts());
        panels.bindings->bind(&panels.model, panels.view, m_library->library.repository.data());
        panels.waitForList(status);
        // Drops the reports of the first load, so the reload counts below start from zero.
        status.clear();
        OrvSearchBox2 *box = panels.searchBox->searchBox();
        QTest::keyClicks(box, QStringLiteral("dejavu"));
        // A pause shorter than the search delay. The second part is typed before the first has
        // caused a reload, so the status is still empty and one reload covers "dejavu sans".
        QTest::qWait(300);
        QTest::keyClicks(box, QStringLiteral(" sans"));
        QCOMPARE(status.count(), 0);
        ORV_TRY_COMPARE(panels.state()->textSearch(), QStringLiteral("dejavu sans"));
        panels.waitForList(status);
        QCOMPARE(reloads(status), 1);
        const int shown = panels.listedIds().size();
        QVERIFY(shown > 0 && shown < FilterLibrary::faceCount());

        // Clearing doesn't wait for the search delay: the state is compared directly after the
        // click.
        box->clearButton()->click();
        QCOMPARE(panels.state()->textSearch(), QString());
        ORV_TRY_COMPARE(panels.listedIds().size(), FilterLibrary::faceCount());
        QTest::qWait(1200);
        // One reload for the typed text and one for clearing. The wait before it is there to catch
        // a late search that would make a third.
        QCOMPARE(reloads(status), 2);
    }

    // "Reset Filters" clears once; the panels follow without writing back.
    void resetFilters()
    {
        Panels panels;
        QSignalSpy status(&panels.model, &OrvFontsViewModel::filteringStatusChanged);
        panels.model.setFontGroup(allFonts());
        panels.bindings->bind(&panels.model, panels.view, m_library->library.repository.data());
        // Sets criteria of several kinds, boxes, a band, a foundry, a range and text, so that the
        // reset has something to undo on each panel.
        click(panels.filters, "serifCheckBox");
        click(panels.filters, "type1CheckBox");
        setBand(panels.attributes->weightSlider(), 3);
        panels.filters->foundryComboBox()->setCurrentIndex(1);
        panels.filters->characterRanges()->item(0)->setCheckState(Qt::Checked);
        QTest::keyClicks(panels.searchBox->searchBox(), QStringLiteral("a"));
        // The typed text has to be in the state before the reset, or its pending search could
        // still change the state afterwards and upset the counts.
        ORV_TRY_COMPARE(panels.state()->textSearch(), QStringLiteral("a"));
        panels.waitForList(status);
        QVERIFY(!panels.buttons->resetButton()->isHidden());

        // The spies are created after the setup, so they record the reset alone.
        QSignalSpy changed(panels.state(), &FontFiltersState::changed);
        QSignalSpy cleared(panels.state(), &FontFiltersState::cleared);
        status.clear();
        panels.buttons->resetButton()->click();
        QCOMPARE(cleared.count(), 1);
        // Many criteria go but one change is reported. A panel that wrote its new look back to the
        // state would raise this count.
        QCOMPARE(changed.count(), 1);
        QVERIFY(panels.state()->isDefault());
        QVERIFY(panels.buttons->resetButton()->isHidden());
        QCOMPARE(panels.filters->enabledFormats().size(), 3);
        QVERIFY(panels.filters->serifsEnabled());
        QCOMPARE(panels.filters->currentFoundry(), QString());
        QCOMPARE(panels.filters->selectedCharacterRanges(), QList<int>());
        OrvAttributeSliderWidget *weight = panels.attributes->weightSlider();
        // With the box off the slider rests at its left end, 1. That is a position only, as
        // isDefault() above has shown.
        QCOMPARE(weight->value(), 1);
        QVERIFY(!weight->sliderEnabled() && !weight->checkBox()->isChecked());
        QCOMPARE(panels.searchBox->searchBox()->text(), QString());
        panels.waitForList(status);
        QTest::qWait(1200); // past the search delay: nothing comes back
        QCOMPARE(changed.count(), 1);
        QCOMPARE(reloads(status), 1);
        QCOMPARE(panels.listedIds().size(), FilterLibrary::faceCount());
    }

    // A start with stored criteria: the panels show them, the list loads
    // once, and the model renders at the view's preview size and text.
    void startWithStoredCriteria()
    {
        {
            // This model exists only to leave criteria in the settings. It is gone at the end of
            // the block, before Panels creates the model that starts with them.
            OrvFontsViewModel stored;
            stored.filtersState()->setTextSearch(QStringLiteral("Sans"));
            stored.filtersState()->setFoundry(QStringLiteral("DejaVu fonts team"));
            stored.filtersState()->setWeight(3);
            stored.filtersState()->setUnicodeSubsets({6});
            stored.filtersState()->setSerifs(false);
        }
        Panels panels;
        QCOMPARE(panels.state()->weight(), 3);
        // Copied before bind(), so any write from a panel during the start shows up as a
        // difference from this state.
        FontFiltersState expectedState(*panels.state());
        panels.view->setPreviewSize(8); // the panel's first entry: no report from it
        panels.view->setPreviewText(QStringLiteral("Quirky glyphs"));
        QSignalSpy status(&panels.model, &OrvFontsViewModel::filteringStatusChanged);
        // Both spies stand before setFontGroup() and bind(): the group and the stored criteria
        // together may cost one reload, and filling the panels may report no change at all.
        QSignalSpy changed(panels.state(), &FontFiltersState::changed);
        panels.model.setFontGroup(allFonts());
        panels.bindings->bind(&panels.model, panels.view, m_library->library.repository.data());
        panels.waitForList(status);
        QTest::qWait(1300); // past the search delay
        QCOMPARE(reloads(status), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(*panels.state(), expectedState);
        QList<int> expected;
        const SearchCriteriaPtr criteria = expectedState.buildCriteria();
        for (const StaticFontPtr &font : m_library->fonts()) {
            if (criteria->matches(font.data()))
                expected.append(font->id());
        }
        std::sort(expected.begin(), expected.end());
        QVERIFY(!expected.isEmpty());
        QVERIFY(expected.size() < FilterLibrary::faceCount());
        QCOMPARE(panels.listedIds(), expected);

        QCOMPARE(panels.searchBox->searchBox()->text(), QStringLiteral("Sans"));
        QCOMPARE(panels.filters->currentFoundry(), QStringLiteral("DejaVu fonts team"));
        QVERIFY(!panels.filters->serifsEnabled());
        QCOMPARE(panels.filters->selectedCharacterRanges(), QList<int>{6});
        OrvAttributeSliderWidget *weight = panels.attributes->weightSlider();
        QCOMPARE(weight->value(), 3);
        QVERIFY(weight->sliderEnabled());
        QVERIFY(weight->checkBox()->isChecked());
        // Width was not stored, so its box has to stay off while the weight box is on.
        QVERIFY(!panels.attributes->widthSlider()->checkBox()->isChecked());
        QVERIFY(!panels.buttons->resetButton()->isHidden());

        QCOMPARE(panels.text->previewSize(), 8);
        QCOMPARE(panels.text->previewText(), QStringLiteral("Quirky glyphs"));
        // Size and text were set on the view before bind(), which has to carry them to the preview
        // page and to the model that renders.
        QCOMPARE(panels.model.sourceFontsModel()->previewSize(), 8);
        QCOMPARE(panels.model.sourceFontsModel()->previewText(), QStringLiteral("Quirky glyphs"));

        // Moving the band after the start writes it as usual.
        weight->slider()->setValue(4);
        QCOMPARE(panels.state()->weight(), 4);
        // Unchecking writes 0, the value for no weight criterion, although the slider still had 4.
        weight->checkBox()->click();
        QCOMPARE(panels.state()->weight(), 0);
    }

    // The preview page drives the model and the view.
    void previewsFollow()
    {
        Panels panels;
        QSignalSpy status(&panels.model, &OrvFontsViewModel::filteringStatusChanged);
        panels.model.setFontGroup(allFonts());
        panels.bindings->bind(&panels.model, panels.view, m_library->library.repository.data());
        panels.waitForList(status);
        QCOMPARE(panels.model.sourceFontsModel()->previewSize(), panels.view->previewSize());

        const QString sample = QStringLiteral("Portez ce vieux whisky au juge blond qui fume.");
        // Picks a sample by its position in the box, so reordering the samples means changing this
        // index. The same holds for the size below, where entry 11 is 40.
        panels.text->sampleTextComboBox()->setCurrentIndex(8);
        QCOMPARE(panels.view->previewText(), sample);
        QCOMPARE(panels.model.sourceFontsModel()->previewText(), sample);
        panels.text->previewSizeComboBox()->setCurrentIndex(11);
        QCOMPARE(panels.view->previewSize(), 40);
        QCOMPARE(panels.model.sourceFontsModel()->previewSize(), 40);

        // Entry 0 is chosen before the editor is filled, so that the own text replaces the sample
        // picked above.
        panels.text->sampleTextComboBox()->setCurrentIndex(0);
        panels.text->sampleTextEditor()->setPlainText(QStringLiteral("Fjord 1984"));
        // The edited text may arrive late, so this comparison is retried. The model is checked
        // once after it, as it has to follow together with the view.
        ORV_TRY_COMPARE(panels.view->previewText(), QStringLiteral("Fjord 1984"));
        QCOMPARE(panels.model.sourceFontsModel()->previewText(), QStringLiteral("Fjord 1984"));
    }

    // A preview size from a foreign settings file: the list, the model and
    // the page all use the default, which is written back.
    void foreignPreviewSize_data()
    {
        QTest::addColumn<QVariant>("stored");
        // As integers, this text, the zero and the empty string all give 0. The 9 is a proper
        // number but not among the sizes offered, so a check for zero alone would let it through.
        QTest::newRow("text") << QVariant(QStringLiteral("banana"));
        QTest::newRow("zero") << QVariant(0);
        QTest::newRow("not offered") << QVariant(9);
        QTest::newRow("empty") << QVariant(QString());
    }

    void foreignPreviewSize()
    {
        QFETCH(QVariant, stored);
        OrvUiSettings *settings = OrvUiSettings::instance();
        // Has to be stored before Panels is built, since the start is what is tested here.
        settings->setValue(OrvUiSettings::SidPreviewSize, stored);
        {
            Panels panels;
            QSignalSpy status(&panels.model, &OrvFontsViewModel::filteringStatusChanged);
            panels.model.setFontGroup(allFonts());
            panels.bindings->bind(&panels.model, panels.view, m_library->library.repository.data());
            panels.waitForList(status);
            QCOMPARE(panels.view->previewSize(), 20);
            QCOMPARE(panels.text->previewSize(), 20);
            QCOMPARE(panels.model.sourceFontsModel()->previewSize(), 20);
        }
        // Read after the Panels are gone, so the value left behind by their destruction counts.
        // Without the write back, "banana" would give 0 here and 9 would stay 9.
        QCOMPARE(settings->value(OrvUiSettings::SidPreviewSize, QVariant()).toInt(), 20);
    }

    void buttonsAndFoundries()
    {
        Panels panels;
        // isVisible() is false for a child of a hidden window, so the checks on the stack need the
        // window shown.
        panels.window.show();
        panels.model.setFontGroup(allFonts());
        panels.bindings->bind(&panels.model, panels.view, m_library->library.repository.data());
        panels.buttons->button(2)->click();
        QVERIFY(panels.stack->isVisible());
        QCOMPARE(panels.stack->currentWidget(), panels.text);
        panels.buttons->button(0)->click();
        QCOMPARE(panels.stack->currentWidget(), panels.attributes);
        // A second click on the button of the open page closes the stack; the click on another
        // button opens it again at that page.
        panels.buttons->button(0)->click();
        QVERIFY(!panels.stack->isVisible());
        panels.buttons->button(1)->click();
        QVERIFY(panels.stack->isVisible());
        QCOMPARE(panels.stack->currentWidget(), panels.filters);

        QVERIFY(panels.filters->foundries().contains(QStringLiteral("DejaVu fonts team")));
        // Shows that the name is new, so finding it later can only come from the record added
        // below.
        QVERIFY(!panels.filters->foundries().contains(QStringLiteral("Quillwright Type")));
        QComboBox *combo = panels.filters->foundryComboBox();
        combo->setCurrentIndex(combo->findText("DejaVu fonts team"));
        StaticFontPtr record = m_library->library.makeRecord(orvtest::dejaVuSans(), QDateTime::currentDateTime());
        // The record is made from the DejaVu Sans file. Its own hash and foundry set it apart from
        // a record made straight from that file.
        record->setFileHash(QByteArray(32, 'q'));
        record->setFoundry(QStringLiteral("Quillwright Type"));
        m_library->library.add({record});
        // The foundry list is refilled some time after the add, so the check is retried. Refilling
        // must not drop the selection or write another foundry to the state.
        ORV_TRY_VERIFY(panels.filters->foundries().contains(QStringLiteral("Quillwright Type")));
        // The chosen foundry stays shown with the new list.
        QCOMPARE(panels.filters->currentFoundry(), QStringLiteral("DejaVu fonts team"));
        QCOMPARE(panels.state()->foundry(), QStringLiteral("DejaVu fonts team"));
        // The library is shared, and other tests compare their lists with faceCount(), so the
        // extra record has to go again.
        m_library->library.repository->removeFonts(QList<StaticFontPtr>{record});
    }

    // For looking: the panels open, and a filtered list with an own text.
    void screenshots()
    {
        Panels panels;
        panels.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panels.window));
        QSignalSpy status(&panels.model, &OrvFontsViewModel::filteringStatusChanged);
        panels.model.setFontGroup(allFonts());
        // Fixes the size, so the pictures don't depend on one that an earlier test left in the
        // settings.
        panels.view->setPreviewSize(20);
        panels.bindings->bind(&panels.model, panels.view, m_library->library.repository.data());
        panels.view->setColumnWidth(2, 430);
        panels.buttons->button(2)->click();
        panels.text->sampleTextComboBox()->setCurrentIndex(1);
        panels.buttons->button(1)->click();
        click(panels.filters, "monoCheckBox");
        panels.filters->tabs()->setCurrentIndex(3);
        // Waits until the list has loaded and no preview is left to render, so that a picture
        // doesn't show half the rows. It reads the last status, so at least one report must have
        // arrived before the call.
        const auto settled = [&] {
            ORV_TRY_VERIFY(!status.last().at(0).toBool());
            ORV_TRY_COMPARE(panels.model.sourceFontsModel()->pendingRenderCount(), 0);
            QTest::qWait(100);
        };
        settled();
        panels.window.grab().save(buildFile(QStringLiteral("filters-filters-page.png")));
        panels.buttons->button(0)->click();
        // The monospaced box is still off from the page before, so this picture shows the list
        // under both criteria.
        setBand(panels.attributes->weightSlider(), 3);
        settled();
        panels.window.grab().save(buildFile(QStringLiteral("filters-attributes-page.png")));
        panels.buttons->button(2)->click();
        panels.text->sampleTextComboBox()->setCurrentIndex(0);
        panels.text->sampleTextEditor()->setPlainText(QStringLiteral("Hamburgefonstiv 0123"));
        QTest::keyClicks(panels.searchBox->searchBox(), QStringLiteral("sans"));
        // The texts are awaited before the list: until the typed search reaches the state, the
        // last status is an old false and waitForList() would return at once. Rendering comes last
        // because it depends on both.
        ORV_TRY_COMPARE(panels.model.sourceFontsModel()->previewText(), QStringLiteral("Hamburgefonstiv 0123"));
        ORV_TRY_COMPARE(panels.state()->textSearch(), QStringLiteral("sans"));
        panels.waitForList(status);
        ORV_TRY_COMPARE(panels.model.sourceFontsModel()->pendingRenderCount(), 0);
        QTest::qWait(100);
        panels.window.grab().save(buildFile(QStringLiteral("filters-text-page.png")));
    }

private:
    // Looks the group up by its fixed id on each call; valid only between initTestCase() and
    // cleanupTestCase(), as m_library is null outside them.
    FontGroupPtr allFonts() const { return m_library->library.group(SystemFontGroupList::AllFontsGroupId); }

    // Declared before the library, so even without cleanupTestCase() the environment would be
    // destroyed after it.
    std::unique_ptr<UiTestEnvironment> m_environment;
    std::unique_ptr<FilterLibrary> m_library;
};

ORV_REGISTER_TEST(TestFilterBindings)
#include "tst_filterbindings.moc"
