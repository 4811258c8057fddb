#pragma once

#include <QList>
#include <QPair>
#include <QWidget>

class OrvFontsViewModel;
class OrvSearchBox2;
class QAction;
class QMenu;
class QSignalMapper;

// The search field of the window's tool bar: writes the search text and the
// fields to search in into the filter state of the font list model.
class OrvFontsModelSearchBox : public QWidget
{
    Q_OBJECT

public:
    explicit OrvFontsModelSearchBox(QWidget *parent = nullptr);

    void setModel(OrvFontsViewModel *model);

    OrvSearchBox2 *searchBox() const { return m_searchBox; }
    QMenu *fieldsMenu() const { return m_menu; }
    QAction *allAction() const { return m_allAction; }
    // The field actions in menu order.
    QList<QAction *> fieldActions() const { return m_fieldActions; }

private slots:
    void updateAllOptionState();
    void updateSearchCriteria();
    void onAllOptionToggled();
    void onSearchTermsChanged(QString searchTerms);
    void onCriteriaCleared();

private:
    OrvSearchBox2 *m_searchBox = nullptr;
    OrvFontsViewModel *m_model = nullptr;
    QMenu *m_menu;
    QAction *m_allAction = nullptr;
    QSignalMapper *m_mapper;
    QList<QPair<int, QString>> m_searchFields;
    QList<QAction *> m_fieldActions;
};
