#pragma once

#include "abstractasynchronouscommand.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QSharedPointer>

class FontActivityChangeCommand;
class FontManagementService;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTreeWidget;

// Changes the activity of fonts (0 deactivate, 1 temporarily, 2
// permanently) with a progress bar, then lists what went wrong per font: a
// table of conflicts, each with a switch button, and a tree of failures by
// reason. A change the library could not record is told with the store's
// reason, its fonts listed as changed in the system alone. Closes by itself
// when nothing went wrong.
class FontActivationDialog : public QDialog
{
    Q_OBJECT

public:
    FontActivationDialog(QSharedPointer<FontManagementService> service, const QList<int> &fontIds, int activityType,
                         const QString &title, QWidget *parent);
    ~FontActivationDialog() override;

    QTableWidget *tableWidget() const { return m_tableWidget; }
    QTreeWidget *treeWidget() const { return m_treeWidget; }
    QSharedPointer<FontActivityChangeCommand> command() const { return m_command; }

public slots:
    int exec() override;
    void onCommandStateChanged(AbstractAsynchronousCommand::State state);
    void onCurrentFontChanged();
    void onProgressChanged(int progressTotal, int progressCurrent);
    void onRejected();
    void checkResults();

private:
    void addFailureGroup(const QList<int> &fontIds, const QString &text);
    // Makes the row of a conflict as tall as its cell's wrapped text.
    void fitRow(QWidget *cellWidget);

    QSharedPointer<FontManagementService> m_service;
    QList<int> m_fontIds;
    int m_activityType;
    QSharedPointer<FontActivityChangeCommand> m_command;
    bool m_resultsShown = false;

    QLabel *m_lblDescription;
    QProgressBar *m_progressBar;
    QLabel *m_lblTableDescription;
    QTableWidget *m_tableWidget;
    QLabel *m_lblTreeDescription;
    QTreeWidget *m_treeWidget;
    QPushButton *m_btnClose;
    QPushButton *m_btnCancel;
};
