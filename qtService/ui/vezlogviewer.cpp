/*
 * Shows the log model in a table and sizes the columns from a real entry. An empty model has no
 * time text to measure, so adjustColumns() returns without effect until a row exists, and each
 * logChanged signal tries again until one attempt succeeds.
 */
#include "vezlogviewer.h"

#include "ui_vezlogviewer.h"
#include "vezlog.h"
#include "vezlogmodel.h"

#include <QFontMetrics>
#include <QHeaderView>

VEZLogViewer::VEZLogViewer(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::VEZLogViewer)
    , m_model(new VEZLogModel(this))
{
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("Orvane Log"));
    m_ui->tv_log->setModel(m_model);
    connect(m_ui->btn_close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_ui->btn_close, &QPushButton::clicked, this, &VEZLogViewer::closed);
    // Without a log instance the window still opens, but no signal arrives to retry the column
    // sizing.
    if (VEZLog *log = VEZLog::instance())
        connect(log, &VEZLog::logChanged, this, &VEZLogViewer::onLogChanged);
    adjustColumns();
}

VEZLogViewer::~VEZLogViewer()
{
    delete m_ui;
}

void VEZLogViewer::adjustColumns()
{
    if (m_model->rowCount() == 0)
        return;
    QTableView *view = m_ui->tv_log;
    const QFontMetrics metrics = view->fontMetrics();
    const QString time = m_model->data(m_model->index(0, 0)).toString();
    const QString widestType = VEZLog::logEntryTypeName(VEZLog::FontProcessed);
    view->setColumnWidth(0, metrics.boundingRect(time).width() + 15);
    view->setColumnWidth(1, metrics.boundingRect(widestType).width() + 15);
    view->setColumnWidth(2, 350);
    view->verticalHeader()->setDefaultSectionSize(metrics.boundingRect(widestType).height() + 8);
    m_columnsAdjusted = true;
}

void VEZLogViewer::onLogChanged()
{
    // Once sized, the columns are left alone here, so widths the user has dragged survive new
    // entries.
    if (!m_columnsAdjusted)
        adjustColumns();
}
