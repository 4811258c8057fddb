#pragma once

#include <QDialog>
#include <QList>

class AbstractPreferencesWindowTab;
class QAction;
class QActionGroup;
class QDialogButtonBox;
class QIcon;
class QStackedWidget;
class QToolBar;

// A preferences dialog: one tool button per page above a stack of pages,
// Save and Cancel below. Pages load each time the window opens and save only
// when the user saves.
class AbstractPreferencesWindow : public QDialog
{
    Q_OBJECT

public:
    explicit AbstractPreferencesWindow(QWidget *parent = nullptr);

    void addTab(AbstractPreferencesWindowTab *page, const QString &title, const QIcon &icon);
    QToolBar *toolBar() const { return m_toolBar; }
    QStackedWidget *pages() const { return m_pages; }
    QDialogButtonBox *buttonBox() const { return m_buttonBox; }
    QList<QAction *> tabActions() const { return m_tabActions; }

signals:
    void loadData();

public slots:
    void show();

private slots:
    void onTabClicked();
    // Saves every page; what could not be saved is told in one warning.
    void saveData();

private:
    QToolBar *m_toolBar;
    QList<QAction *> m_tabActions;
    QActionGroup *m_actionGroup;
    QStackedWidget *m_pages;
    QDialogButtonBox *m_buttonBox;
};
