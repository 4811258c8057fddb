#pragma once

#include <QWidget>

class VEZLogModel;

namespace Ui {
class VEZLogViewer;
}

// The window that shows the process-wide event log, newest entry first.
class VEZLogViewer : public QWidget
{
    Q_OBJECT

public:
    explicit VEZLogViewer(QWidget *parent = nullptr);
    ~VEZLogViewer() override;

signals:
    void closed();

public slots:
    void adjustColumns();
    void onLogChanged();

private:
    Ui::VEZLogViewer *m_ui;
    VEZLogModel *m_model;
    bool m_columnsAdjusted = false;
};
