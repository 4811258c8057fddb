#pragma once

#include "vezlog.h"

#include <QAbstractTableModel>
#include <QList>

// The event log as a table of time, type and description, newest first.
// It shows a copy of the log's entries taken when the log last changed, so
// that rows never shift under a view between two changes.
class VEZLogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Over the given log, or the process-wide one when none is given.
    explicit VEZLogModel(QObject *parent = nullptr, VEZLog *log = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

public slots:
    void fireLayoutChanged();

private:
    VEZLog *m_log;
    QList<VEZLog::Entry> m_entries;
};
