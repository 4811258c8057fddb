#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

class QDataStream;
class QVariant;
class SearchCriteria;
using SearchCriteriaPtr = QSharedPointer<SearchCriteria>;

// Every filter the user can set on the font list. Each setter stores its
// value and emits changed(), also for an unchanged value, so that the list
// reloads. Copies and assignments take every field and emit nothing; the
// type travels in a QVariant ("FontFiltersState") and is stored that way in
// the UI settings file.
class FontFiltersState : public QObject
{
    Q_OBJECT

public:
    // Stored with the filters but applied by nothing yet.
    enum FontActivity { AnyActivity = 0, ActiveFonts = 1, InactiveFonts = 2 };
    Q_ENUM(FontActivity)

    explicit FontFiltersState(QObject *parent = nullptr);
    FontFiltersState(const FontFiltersState &other);
    FontFiltersState &operator=(const FontFiltersState &other);
    ~FontFiltersState() override;

    // Registers the type and its stream operators; repeating it is harmless.
    static void registerMetaType();
    // The record property a search field id searches; empty for an unknown id.
    static QString searchFieldProperty(int fieldId);

    // Takes every field of a stored state without emitting; a value that is
    // not a readable state gives the default state. Returns whether the value
    // was a state.
    bool restoreFrom(const QVariant &stored);

    QString userFamily() const { return m_userFamily; }
    QString textSearch() const { return m_textSearch; }
    QString foundry() const { return m_foundry; }
    QStringList formats() const { return m_formats; }
    QList<int> searchFields() const { return m_searchFields; }
    bool sanserifs() const { return m_sanserifs; }
    bool serifs() const { return m_serifs; }
    bool symbols() const { return m_symbols; }
    bool nonsymbols() const { return m_nonsymbols; }
    bool monospaced() const { return m_monospaced; }
    bool nonMonospaced() const { return m_nonMonospaced; }
    QStringList classes() const { return m_classes; }
    int angle() const { return m_angle; }
    int width() const { return m_width; }
    int weight() const { return m_weight; }
    int optsize() const { return m_optsize; }
    QList<int> unicodeSubsets() const { return m_unicodeSubsets; }
    QList<int> groups() const { return m_groups; }
    QList<int> projects() const { return m_projects; }
    QList<int> tags() const { return m_tags; }
    int rating() const { return m_rating; }
    FontActivity fontActivity() const { return m_fontActivity; }

    void setSearchFields(const QList<int> &fields);

    // True when no criterion is set; the search fields do not count.
    bool isDefault() const;
    // The criteria tree of the filters: an And root, children only for the
    // filters that are set.
    SearchCriteriaPtr buildCriteria() const;

    bool operator==(const FontFiltersState &other) const;
    bool operator!=(const FontFiltersState &other) const { return !(*this == other); }

    friend QDataStream &operator<<(QDataStream &stream, const FontFiltersState &state);
    friend QDataStream &operator>>(QDataStream &stream, FontFiltersState &state);

signals:
    void changed();
    void cleared();

public slots:
    void setTextSearch(QString textsearch);
    void setUserFamily(QString userfamily);
    void setSerifs(bool serifs);
    void setSanserifs(bool sanserifs);
    void setSymbols(bool symbols);
    void setNonsymbols(bool nonsymbols);
    void setMonospaced(bool monospaced);
    void setNonMonospaced(bool nonmonospaced);
    void setClasses(QStringList classes);
    void setAngle(int angle);
    void setWidth(int width);
    void setWeight(int weight);
    void setOptsize(int optsize);
    void setFontActivity(FontFiltersState::FontActivity activity);
    void setFoundry(QString foundry);
    void setUnicodeSubsets(QList<int> subsets);
    void setGroups(QList<int> groups);
    void setProjects(QList<int> projects);
    void setTags(QList<int> tags);
    void setRating(int rating);
    void setFormats(QStringList formats);
    void clear();

private:
    void copyFields(const FontFiltersState &other);
    // Every field but the search fields back to its default.
    void resetCriteria();

    QString m_userFamily;
    QString m_textSearch;
    QString m_foundry;
    QStringList m_formats;
    QList<int> m_searchFields{0, 1};
    bool m_sanserifs = true;
    bool m_serifs = true;
    bool m_symbols = true;
    bool m_nonsymbols = true;
    bool m_monospaced = true;
    bool m_nonMonospaced = true;
    QStringList m_classes;
    int m_angle = 0;
    int m_width = 0;
    int m_weight = 0;
    int m_optsize = 0;
    QList<int> m_unicodeSubsets;
    QList<int> m_groups;
    QList<int> m_projects;
    QList<int> m_tags;
    int m_rating = -1;
    FontActivity m_fontActivity = AnyActivity;
};

Q_DECLARE_METATYPE(FontFiltersState)
