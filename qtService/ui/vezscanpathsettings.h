#pragma once

#include "abstractpreferenceswindowtab.h"

class QComboBox;
class QListWidget;
class QPushButton;

// The "General" page: the user's own scan folders and the sort order of the
// user's font groups in the side bar.
class VEZScanPathSettings : public AbstractPreferencesWindowTab
{
    Q_OBJECT

public:
    explicit VEZScanPathSettings(QWidget *parent = nullptr);

    // Replaces the folder chooser (tests; no native dialog without a display).
    using FolderChooser = QString (*)(QWidget *parent);
    static void setFolderChooser(FolderChooser chooser);

public slots:
    QStringList saveData() override;
    void loadData() override;

private slots:
    void addPath();
    void deletePath();
    void editPath();
    void updateButtons();

private:
    QString chooseFolder();

    QComboBox *m_sortBy;
    QComboBox *m_sortOrder;
    QListWidget *m_paths;
    QPushButton *m_remove;
    QPushButton *m_edit;
    QPushButton *m_add;
};
