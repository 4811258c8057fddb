/*
 * Drives the filter panels' widgets through clicks, key presses and setters, and checks both the
 * state they return and the signals they emit. Each test slot builds its own widget and attaches
 * its signal spies just before the actions it counts, so no slot depends on another. Expected
 * report counts build up within a slot unless a spy is cleared, so adding or moving a step shifts
 * the numbers checked after it. The preview text slot is the exception in form: it runs once per
 * row of its data function.
 */
#include "orvtest.h"
#include "testwait.h"

#include "filterbuttonswidget.h"
#include "orvattributesliderwidget.h"
#include "orvattributeswidget.h"
#include "orvfilterswidget.h"
#include "orvpreviewtextsettingswidget.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>

namespace {

// Gathers (id, checked) pairs from the spy. As a set it ignores the order of the signals but also
// swallows repeats, so a caller that cares about duplicates has to check the spy's count too.
QSet<QPair<int, bool>> toggles(const QSignalSpy &spy)
{
    QSet<QPair<int, bool>> reported;
    for (const QList<QVariant> &arguments : spy)
        reported.insert({arguments.at(0).toInt(), arguments.at(1).toBool()});
    return reported;
}

// Entry texts in row order, the empty entry included, so a comparison covers sorting as well as
// content.
QStringList comboTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

} // namespace

class TestFilterPanels : public QObject
{
    Q_OBJECT

private slots:
    void buttonRow()
    {
        FilterButtonsWidget row;
        QCOMPARE(row.button(0)->text(), QStringLiteral("Attributes"));
        QCOMPARE(row.button(1)->text(), QStringLiteral("Filters"));
        QCOMPARE(row.button(2)->text(), QStringLiteral("Text"));
        QCOMPARE(row.button(1)->objectName(), QStringLiteral("btnFitlers"));
        QVERIFY(row.resetButton()->isHidden());
        QCOMPARE(row.checkedButtonId(), -1);

        QSignalSpy toggled(&row, &FilterButtonsWidget::buttonToggled);
        QSignalSpy none(&row, &FilterButtonsWidget::allButtonsUnchecked);
        row.button(0)->click();
        // The first click only puts button 0 on; dropping its signals leaves just those of the
        // switch from 0 to 1.
        toggled.clear();
        row.button(1)->click();
        // Button 2 was already off and is still reported, so a switch gives one signal per button.
        // The count of 3 below rules out repeats that the set would hide.
        QCOMPARE(toggles(toggled), (QSet<QPair<int, bool>>{{1, true}, {0, false}, {2, false}}));
        QCOMPARE(toggled.count(), 3);
        QCOMPARE(row.checkedButtonId(), 1);
        QVERIFY(!row.button(0)->isChecked());
        QCOMPARE(none.count(), 0);
        // Clicking the checked button switches it off, unlike in a plain exclusive group, and
        // leaves the row with no checked id.
        row.button(1)->click();
        QCOMPARE(none.count(), 1);
        QCOMPARE(row.checkedButtonId(), -1);

        row.setButtonChecked(2, true);
        QCOMPARE(row.checkedButtonId(), 2);
        row.setButtonChecked(7, true); // no such button
        QCOMPARE(row.checkedButtonId(), 2);
        none.clear();
        row.uncheckAll(); // the unchecked button and the row itself
        QCOMPARE(none.count(), 2);
        // With nothing checked only the row itself reports, so the count goes from 2 to 3.
        row.uncheckAll();
        QCOMPARE(none.count(), 3);

        QSignalSpy reset(&row, &FilterButtonsWidget::filterResetPressed);
        row.setResetButtonHidden(false);
        // The row is never shown, so isVisible() would be false either way; isHidden() tells
        // whether the button itself was hidden.
        QVERIFY(!row.resetButton()->isHidden());
        QVERIFY(row.resetButton()->isDefault());
        row.resetButton()->click();
        QCOMPARE(reset.count(), 1);
    }

    void formats()
    {
        OrvFiltersWidget filters;
        QCOMPARE(filters.tabs()->count(), 6);
        QCOMPARE(filters.tabs()->currentIndex(), 0);
        // Before the first setEnabledFormats() call the list is empty; an empty list passed to the
        // setter then turns all three formats on.
        QCOMPARE(filters.enabledFormats(), QStringList());
        filters.setEnabledFormats({});
        QCOMPARE(filters.enabledFormats(), (QStringList{"TrueType", "OpenType", "Type 1"}));

        QSignalSpy reported(&filters, &OrvFiltersWidget::enabledFormatsChanged);
        filters.findChild<QCheckBox *>("trueTypeCheckBox")->click();
        QCOMPARE(reported.last().at(0).toStringList(), (QStringList{"OpenType", "Type 1"}));
        filters.findChild<QCheckBox *>("openTypeCheckBox")->click();
        // The box's label has no space while the reported format is "Type 1", so the label can't
        // serve as the format name.
        QCOMPARE(filters.findChild<QCheckBox *>("type1CheckBox")->text(), QStringLiteral("Type1"));
        filters.findChild<QCheckBox *>("type1CheckBox")->click();
        QCOMPARE(reported.count(), 3);
        // Here an empty list means that no format is on, whereas the setter above takes it as all
        // of them. The two directions are not symmetrical.
        QCOMPARE(reported.last().at(0).toStringList(), QStringList());

        // Given in reverse to show that the result follows the fixed format order, not the
        // argument's.
        filters.setEnabledFormats({"Type 1", "TrueType"});
        QCOMPARE(filters.enabledFormats(), (QStringList{"TrueType", "Type 1"}));
    }

    void foundries()
    {
        OrvFiltersWidget filters;
        QSignalSpy current(&filters, &OrvFiltersWidget::currentFoundryChanged);
        QSignalSpy listed(&filters, &OrvFiltersWidget::foundriesChanged);
        filters.setFoundries({"B", "A"});
        // The names come out sorted, after an empty entry that stands for no chosen foundry.
        QCOMPARE(comboTexts(filters.foundryComboBox()), (QStringList{"", "A", "B"}));
        QCOMPARE(filters.currentFoundry(), QString());
        QCOMPARE(listed.count(), 1);
        // Filling the combo box must not pass for a choice of foundry.
        QCOMPARE(current.count(), 0);
        filters.setCurrentFoundry("B");
        QCOMPARE(current.count(), 1);
        // A name that isn't in the list is ignored: the selection stays on "B" and nothing is
        // reported.
        filters.setCurrentFoundry("C");
        QCOMPARE(filters.currentFoundry(), QStringLiteral("B"));
        QCOMPARE(current.count(), 1);
        filters.setFoundries({"", "Z"}); // the empty entry only once
        QCOMPARE(comboTexts(filters.foundryComboBox()), (QStringList{"", "Z"}));
        // "B" is gone from the new list, so the selection falls back to the empty entry.
        QCOMPARE(filters.currentFoundry(), QString());
    }

    // A foundry name that is a licence sentence: the pop-up stays narrow and
    // elides it, the whole name is its tool tip and is still what filters.
    void longFoundryName()
    {
        const QString sentence = QStringLiteral(
            "Copyright (c) 2010 by the original authors, released under the SIL Open Font License, "
            "Version 1.1, with Reserved Font Names for every face of this family");
        OrvFiltersWidget filters;
        filters.resize(500, 300);
        // The combo box sits on this tab, which has to be the current one for its pop-up to open
        // in a laid-out, visible widget.
        filters.findChild<QTabWidget *>()->setCurrentWidget(filters.findChild<QWidget *>("foundryTab"));
        filters.show();
        filters.setFoundries({sentence, "URW"});
        QComboBox *combo = filters.foundryComboBox();
        const int row = combo->findText(sentence);
        QCOMPARE(combo->itemData(row, Qt::ToolTipRole).toString(), sentence);
        combo->showPopup();
        // The view is embedded in the pop-up's own top-level window, and it is that window's width
        // that counts.
        QWidget *popup = combo->view()->window();
        ORV_TRY_VERIFY(popup->isVisible());
        const int full = combo->fontMetrics().horizontalAdvance(sentence);
        // A name 900 pixels wide, for example, would need a pop-up narrower than 600, so it can't
        // have been sized to the full text.
        QVERIFY2(popup->width() < full * 2 / 3, qPrintable(QString::number(popup->width())));
        if (!qEnvironmentVariableIsEmpty("ORV_SCREENSHOT_DIR"))
            popup->grab().save(qEnvironmentVariable("ORV_SCREENSHOT_DIR") + QStringLiteral("/foundry-popup.png"));
        // The lower bound: narrowing must not take the pop-up below the width of the combo box
        // itself.
        QVERIFY2(popup->width() >= combo->width(), qPrintable(QStringLiteral("%1 %2").arg(popup->width()).arg(combo->width())));
        combo->hidePopup();
        filters.setCurrentFoundry(sentence);
        QCOMPARE(filters.currentFoundry(), sentence);
    }

    void characterRanges()
    {
        OrvFiltersWidget filters;
        QListWidget *list = filters.characterRanges();
        QCOMPARE(list->count(), 32);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Basic Latin"));
        QCOMPARE(list->item(15)->text(), QStringLiteral("Latin Extended Additional"));
        QCOMPARE(list->item(31)->text(), QStringLiteral("Specials"));
        QCOMPARE(list->findItems("Other Symbols", Qt::MatchExactly).size(), 0);
        QCOMPARE(list->findItems("Other Languages2", Qt::MatchExactly).size(), 0);
        // The range's number is stored in the item, so it need not be read from the row or the
        // text.
        QCOMPARE(list->item(31)->data(Qt::UserRole).toInt(), 31);
        QCOMPARE(list->selectionMode(), QAbstractItemView::NoSelection);

        QSignalSpy reported(&filters, &OrvFiltersWidget::selectedCharacterRangesChanged);
        // Given out of order; the getter returns the ranges in ascending order.
        filters.setSelectedCharacterRanges({7, 2});
        QCOMPARE(filters.selectedCharacterRanges(), (QList<int>{2, 7}));
        QCOMPARE(reported.count(), 2); // one per item that changed
        // Only range 2 changes, since 7 stays checked, which makes 2 + 1 = 3 reports.
        filters.setSelectedCharacterRanges({7});
        QCOMPARE(reported.count(), 3);
        QCOMPARE(reported.last().at(0).value<QList<int>>(), QList<int>{7});
        // Changing an item directly, as a user's tick does, reports the whole selection and not
        // just the new range.
        list->item(0)->setCheckState(Qt::Checked);
        QCOMPARE(reported.last().at(0).value<QList<int>>(), (QList<int>{0, 7}));
    }

    void resetFilters()
    {
        OrvFiltersWidget filters;
        filters.setFoundries({"X"});
        filters.setCurrentFoundry("X");
        filters.setSerifsEnabled(false);
        filters.setEnabledFormats({"OpenType"});
        filters.setSelectedCharacterRanges({3});
        filters.reset();
        // Reset gives all three formats, not the empty list that a fresh widget starts with.
        QCOMPARE(filters.enabledFormats().size(), 3);
        QVERIFY(filters.serifsEnabled() && filters.sansSerifsEnabled() && filters.monosEnabled()
                && filters.nonMonosEnabled() && filters.symbolsEnabled() && filters.nonSymbolsEnabled());
        QCOMPARE(filters.currentFoundry(), QString());
        QCOMPARE(filters.selectedCharacterRanges(), QList<int>());
    }

    void sliders()
    {
        OrvAttributesWidget attributes;
        const QList<OrvAttributeSliderWidget *> sliders{attributes.weightSlider(), attributes.widthSlider(),
                                                        attributes.italicAngleSlider(),
                                                        attributes.opticalSizeSlider()};
        QStringList names;
        for (OrvAttributeSliderWidget *slider : sliders)
            names.append(slider->checkBox()->text());
        QCOMPARE(names, (QStringList{"Weight", "Width", "Italic", "Optical"}));
        QCOMPARE(attributes.findChild<QLabel *>("lblItalicAngle")->text(), QStringLiteral("Italic angle"));

        // Width stands in for the four sliders, which share one class.
        OrvAttributeSliderWidget *slider = attributes.widthSlider();
        QVERIFY(!slider->sliderEnabled());
        QSignalSpy enabled(slider, &OrvAttributeSliderWidget::sliderEnabledChanged);
        QSignalSpy values(slider, &OrvAttributeSliderWidget::valueChanged);
        slider->checkBox()->click();
        QVERIFY(slider->sliderEnabled());
        QCOMPARE(enabled.count(), 1);
        // 9 is above the range and is cut to 5; the signal carries the 5 too, not the value asked
        // for.
        slider->setValue(9);
        QCOMPARE(slider->value(), 5);
        QCOMPARE(values.last().at(0).toInt(), 5);
        slider->setSliderEnabled(false); // the box stays as it is
        QVERIFY(slider->checkBox()->isChecked());
        // On again, so that reset() has something to switch off. Unlike setSliderEnabled(false),
        // it clears the check box as well.
        slider->setSliderEnabled(true);
        slider->reset();
        QCOMPARE(slider->value(), 1);
        QVERIFY(!slider->sliderEnabled());
        QVERIFY(!slider->checkBox()->isChecked());
    }

    void previewTextPanel_data()
    {
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QStringList>("reports");

        const QString portez = QStringLiteral("Portez ce vieux whisky au juge blond qui fume.");
        QTest::newRow("sample") << QString() << portez << 8 << QString() << QStringList{portez};
        // The panel starts on row 0 and stays there, so the editor takes the text without a
        // report. In the next row the selection moves from 8 to 0, and that is reported once.
        QTest::newRow("own text, first entry already selected")
            << QString() << "Hamburgefonstiv" << 0 << "Hamburgefonstiv" << QStringList();
        QTest::newRow("own text from a sample")
            << portez << "Hamburgefonstiv" << 0 << "Hamburgefonstiv" << QStringList{"Hamburgefonstiv"};
        // The text equals the title of row 0, so it selects that entry and is not taken as
        // content: "Mine" stays in the editor and remains the preview text.
        QTest::newRow("the own-text entry keeps the editor")
            << "Mine" << "Own sample text" << 0 << "Mine" << QStringList();
        QTest::newRow("same sample again") << portez << portez << 8 << "" << QStringList();
    }

    void previewTextPanel()
    {
        QFETCH(QString, startText);
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QString, editor);
        QFETCH(QStringList, reports);

        OrvPreviewTextSettingsWidget panel;
        // Set before the spy exists, so only reports from the second call are counted.
        panel.setPreviewText(startText);
        QSignalSpy reported(&panel, &OrvPreviewTextSettingsWidget::previewTextChanged);
        panel.setPreviewText(text);
        QCOMPARE(panel.sampleTextComboBox()->currentIndex(), index);
        QCOMPARE(panel.sampleTextEditor()->toPlainText(), editor);
        QCOMPARE(panel.sampleTextEditor()->isEnabled(), index == 0);
        QCOMPARE(panel.ownSampleTextLabel()->isEnabled(), index == 0);
        QStringList got;
        for (const QList<QVariant> &arguments : reported)
            got.append(arguments.at(0).toString());
        QCOMPARE(got, reports);
        QCOMPARE(panel.previewText(), index == 0 ? editor : text);
    }

    void previewSizes()
    {
        OrvPreviewTextSettingsWidget panel;
        QCOMPARE(panel.sampleTextComboBox()->count(), 11);
        QCOMPARE(panel.sampleTextComboBox()->itemText(0), QStringLiteral("Own sample text"));
        QCOMPARE(panel.sampleTextComboBox()->itemText(10),
                 QStringLiteral("א ב ג ד ה ו ז ח ט י כ ל מ נ ס ע פ צ ק ר ש תן ץ ף ם"));
        QCOMPARE(panel.previewSize(), 8);
        QCOMPARE(panel.previewSizeComboBox()->count(), 16);
        QCOMPARE(panel.previewSizeComboBox()->itemText(15), QStringLiteral("80"));
        QSignalSpy reported(&panel, &OrvPreviewTextSettingsWidget::previewSizeChanged);
        panel.setPreviewSize(20);
        QCOMPARE(panel.previewSizeComboBox()->currentIndex(), 5);
        // A size set is not always the size read back: asking for 16 gives 34. It counts as the
        // second change after 20, and the report carries 34.
        panel.setPreviewSize(16);
        QCOMPARE(panel.previewSize(), 34);
        panel.setPreviewSize(34); // same entry: no report
        QCOMPARE(reported.count(), 2);
        QCOMPARE(reported.last().at(0).toInt(), 34);
    }

    // Own text reports once, a while after the last key, and only while the
    // own-text entry is selected.
    void ownTextDelay()
    {
        OrvPreviewTextSettingsWidget panel;
        panel.show();
        QSignalSpy reported(&panel, &OrvPreviewTextSettingsWidget::previewTextChanged);
        QTest::keyClicks(panel.sampleTextEditor(), QStringLiteral("Quartz"));
        QCOMPARE(reported.count(), 0);
        ORV_TRY_COMPARE(reported.count(), 1);
        QCOMPARE(reported.last().at(0).toString(), QStringLiteral("Quartz"));
        // Long enough for a second, late report to show up if the six keys had left more than one
        // pending.
        QTest::qWait(1200);
        QCOMPARE(reported.count(), 1);

        QTest::keyClicks(panel.sampleTextEditor(), QStringLiteral("!"));
        // Choosing the sample reports at once, making two, and drops the pending "!"; otherwise
        // the wait below would bring a third.
        panel.sampleTextComboBox()->setCurrentIndex(1); // a sample before the delay ends
        QCOMPARE(reported.count(), 2);
        QTest::qWait(1200);
        QCOMPARE(reported.count(), 2);
        QVERIFY(!panel.sampleTextEditor()->isEnabled());
    }
};

// The moc include that follows supplies the meta-object code for a Q_OBJECT class declared in a
// .cpp file; without it the test would not link.
ORV_REGISTER_TEST(TestFilterPanels)
#include "tst_filterpanels.moc"
