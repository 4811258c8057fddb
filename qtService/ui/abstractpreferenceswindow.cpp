/*
 * Ties a row of exclusive tool buttons to a stack of pages by position: the action at index i in
 * m_tabActions shows page i, so both must grow together, as addTab does. Opening the window emits
 * loadData to the pages, and Save runs through accept and the accepted signal to saveData, while
 * Cancel leaves the pages unsaved.
 */
#include "abstractpreferenceswindow.h"

#include "abstractpreferenceswindowtab.h"

#include <QAction>
#include <QActionGroup>
#include <QDialogButtonBox>
#include <QFrame>
#include <QMessageBox>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

AbstractPreferencesWindow::AbstractPreferencesWindow(QWidget *parent)
    : QDialog(parent)
    , m_toolBar(new QToolBar(this))
    , m_actionGroup(new QActionGroup(this))
    , m_pages(new QStackedWidget(this))
    , m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this))
{
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(24, 24));
    m_actionGroup->setExclusive(true);
    m_pages->layout()->setContentsMargins(0, 0, 0, 0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *top = new QVBoxLayout();
    top->setSpacing(0);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_toolBar);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Raised);
    top->addWidget(line);
    layout->addLayout(top);
    layout->addWidget(m_pages);
    auto *bottom = new QVBoxLayout();
    bottom->setContentsMargins(9, 0, 9, 9);
    bottom->addWidget(m_buttonBox);
    layout->addLayout(bottom);

    setWindowTitle(tr("Preferences"));
    setWindowIcon(QIcon());
    // The pages get 250 pixels below the tool bar as it looks with its
    // buttons (an empty tool bar is much lower, which squeezed the pages).
    QAction probe(QIcon(), QStringLiteral("X"), nullptr);
    // The probe lends the empty bar the height of a real button and is taken out once measured.
    // With a hint of 50 the window is 300 high; the separator and the button box share the 250
    // with the pages.
    m_toolBar->addAction(&probe);
    const int toolBarHeight = m_toolBar->sizeHint().height();
    m_toolBar->removeAction(&probe);
    setFixedSize(500, toolBarHeight + 250);

    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::accepted, this, &AbstractPreferencesWindow::saveData);
}

void AbstractPreferencesWindow::addTab(AbstractPreferencesWindowTab *page, const QString &title,
                                       const QIcon &icon)
{
    auto *action = new QAction(icon, title, this);
    action->setCheckable(true);
    // Read before the append below, so only the first tab starts checked, matching the page a
    // stack shows first.
    action->setChecked(m_tabActions.isEmpty());
    m_toolBar->addAction(action);
    m_tabActions.append(action);
    m_actionGroup->addAction(action);
    connect(action, &QAction::toggled, this, &AbstractPreferencesWindow::onTabClicked);
    connect(this, &AbstractPreferencesWindow::loadData, page, &AbstractPreferencesWindowTab::loadData);
    m_pages->addWidget(page);
}

// Hides the non-virtual QWidget::show, so a call through a base pointer would open the window
// without loading the pages. When already visible it is only raised, which keeps edits not yet
// saved.
void AbstractPreferencesWindow::show()
{
    if (!isVisible()) {
        emit loadData();
        QDialog::show();
    }
    raise();
    activateWindow();
}

void AbstractPreferencesWindow::saveData()
{
    QStringList failures;
    for (int index = 0; index < m_pages->count(); ++index) {
        // A page that fails does not stop the ones after it; their messages are gathered too.
        if (auto *page = qobject_cast<AbstractPreferencesWindowTab *>(m_pages->widget(index)))
            failures += page->saveData();
    }
    if (!failures.isEmpty())
        QMessageBox::warning(this, tr("Preferences"), failures.join(QLatin1Char('\n')));
}

// Switching tabs toggles two actions, the one left and the one chosen, so this runs for both and
// the later call decides the page.
void AbstractPreferencesWindow::onTabClicked()
{
    const int index = m_tabActions.indexOf(qobject_cast<QAction *>(sender()));
    if (index >= 0)
        m_pages->setCurrentIndex(index);
}
