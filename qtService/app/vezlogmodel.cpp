/*
 * Shows the log as rows of three columns from its own copy of the entries. The constructor takes
 * the first copy and connects to logChanged(); fireLayoutChanged() then replaces the whole copy,
 * and rowCount() and data() take the entries from nowhere else. Without a log the table stays
 * empty.
 */
#include "vezlogmodel.h"

#include "orvpaths.h"

#include <QColor>
#include <QDateTime>

VEZLogModel::VEZLogModel(QObject *parent, VEZLog *log)
    : QAbstractTableModel(parent)
    , m_log(log ? log : VEZLog::instance())
{
    if (m_log) {
        m_entries = m_log->entries();
        connect(m_log, &VEZLog::logChanged, this, &VEZLogModel::fireLayoutChanged);
    }
}

int VEZLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_entries.size();
}

int VEZLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant VEZLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size() || index.column() > 2)
        return QVariant();
    // The log appends at its end, so rows count backwards: with 5 entries row 0 reads entry 4 and
    // row 4 reads entry 0.
    const VEZLog::Entry &entry = m_entries.at(m_entries.size() - 1 - index.row());

    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            return QDateTime::fromSecsSinceEpoch(entry.time).toString(Qt::TextDate);
        case 1:
            return entry.typeName();
        default:
            return orv::readableText(entry.text);
        }
    }
    if (role == Qt::BackgroundRole) {
        if (entry.type == VEZLog::ScanAborted || entry.type == VEZLog::FontError)
            return QColor(Qt::red).lighter(130);
        if (entry.type == VEZLog::FontProcessed)
            return QColor(Qt::green).lighter(180);
        // Types other than these three, unknown ones included, get the pale blue.
        return QColor(Qt::blue).lighter(190);
    }
    return QVariant();
}

QVariant VEZLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return tr("Time");
        case 1:
            return tr("Type");
        case 2:
            return tr("Description");
        default:
            break;
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void VEZLogModel::fireLayoutChanged()
{
    emit layoutAboutToBeChanged();
    // The copy is replaced between the two signals, where views expect the change.
    m_entries = m_log ? m_log->entries() : QList<VEZLog::Entry>();
    emit layoutChanged();
}
