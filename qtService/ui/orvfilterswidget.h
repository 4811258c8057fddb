/*
 * Declares a widget that presents font filter settings as Qt properties, so that a binding can
 * drive them from both sides. A property here has a const getter, a setter slot and a change
 * signal that carries the new value: user input and programmatic changes can be followed through
 * the signal, and outside state is pushed in through the slot. The check boxes are held in lists,
 * so their positions are part of the contract between the members.
 */
#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QListWidget;
class QTabWidget;

// The filters page: formats, serif, symbol and monospace classes, foundry
// and character ranges. Every control reports its own change; the window
// binds the reports to the filter criteria.
class OrvFiltersWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QStringList enabledFormats READ enabledFormats WRITE setEnabledFormats NOTIFY enabledFormatsChanged)
    Q_PROPERTY(bool serifsEnabled READ serifsEnabled WRITE setSerifsEnabled NOTIFY serifsEnabledChanged)
    Q_PROPERTY(bool sansSerifsEnabled READ sansSerifsEnabled WRITE setSansSerifsEnabled NOTIFY sansSerifsEnabledChanged)
    Q_PROPERTY(bool monosEnabled READ monosEnabled WRITE setMonosEnabled NOTIFY monosEnabledChanged)
    Q_PROPERTY(bool nonMonosEnabled READ nonMonosEnabled WRITE setNonMonosEnabled NOTIFY nonMonosEnabledChanged)
    Q_PROPERTY(bool symbolsEnabled READ symbolsEnabled WRITE setSymbolsEnabled NOTIFY symbolsEnabledChanged)
    Q_PROPERTY(bool nonSymbolsEnabled READ nonSymbolsEnabled WRITE setNonSymbolsEnabled NOTIFY nonSymbolsEnabledChanged)
    Q_PROPERTY(QStringList foundries READ foundries WRITE setFoundries NOTIFY foundriesChanged)
    Q_PROPERTY(QString currentFoundry READ currentFoundry WRITE setCurrentFoundry NOTIFY currentFoundryChanged)

public:
    explicit OrvFiltersWidget(QWidget *parent = nullptr);

    QStringList enabledFormats() const;
    bool serifsEnabled() const;
    bool sansSerifsEnabled() const;
    bool monosEnabled() const;
    bool nonMonosEnabled() const;
    bool symbolsEnabled() const;
    bool nonSymbolsEnabled() const;
    QStringList foundries() const { return m_foundries; }
    QString currentFoundry() const;
    // Has a getter, a slot and a signal like the properties, but isn't declared as one, so
    // QObject::property() can't reach it.
    QList<int> selectedCharacterRanges() const;

    QTabWidget *tabs() const { return m_tabs; }
    QComboBox *foundryComboBox() const { return m_foundryComboBox; }
    QListWidget *characterRanges() const { return m_characterRanges; }

signals:
    void enabledFormatsChanged(QStringList formats);
    void serifsEnabledChanged(bool enabled);
    void sansSerifsEnabledChanged(bool enabled);
    void monosEnabledChanged(bool enabled);
    void nonMonosEnabledChanged(bool enabled);
    void symbolsEnabledChanged(bool enabled);
    void nonSymbolsEnabledChanged(bool enabled);
    void foundriesChanged(QStringList foundries);
    void currentFoundryChanged(QString foundry);
    // Carries the whole list of selected ranges, not the one that changed, so a receiver can
    // replace its criterion instead of merging.
    void selectedCharacterRangesChanged(QList<int> rangeList);

public slots:
    void setEnabledFormats(QStringList formats);
    void setSerifsEnabled(bool enabled);
    void setSansSerifsEnabled(bool enabled);
    void setMonosEnabled(bool enabled);
    void setNonMonosEnabled(bool enabled);
    void setSymbolsEnabled(bool enabled);
    void setNonSymbolsEnabled(bool enabled);
    void setFoundries(QStringList foundries);
    void setCurrentFoundry(QString foundry);
    void setSelectedCharacterRanges(QList<int> ranges);
    void onCharacterRangeItemChanged();
    void reset();

private:
    // The index follows the order noted at m_classBoxes, 0 to 5: classBox(2) is the symbol box,
    // classBox(4) the mono one. at() doesn't tolerate an index outside the list.
    QCheckBox *classBox(int index) const { return m_classBoxes.at(index); }

    QTabWidget *m_tabs;
    QList<QCheckBox *> m_formatBoxes; // TrueType, OpenType, Type 1
    QList<QCheckBox *> m_classBoxes;  // serif, sans, symbol, non-symbol, mono, non-mono
    QComboBox *m_foundryComboBox;
    QListWidget *m_characterRanges;
    // foundries() answers from this list, not from the items of the combo box.
    QStringList m_foundries;
};
