#pragma once

#include "orvabstractfontdetailswidget.h"

#include <QList>
#include <QVector>

class QLabel;
class QTableWidget;

// The "Details" page: one row per property of the current font. Texts come
// from the font file, so they are shown as plain text; only http and https
// addresses become links, and only those are ever opened.
class OrvFontDetailsTableWidget : public OrvAbstractFontDetailsWidget
{
    Q_OBJECT
public:
    enum { RowCount = 24, VendorUrlRow = 6, DesignerUrlRow = 8, LicenseUrlRow = 12 };
    // The most lines a value's row grows to.
    static constexpr int MaxRowLines = 6;

    explicit OrvFontDetailsTableWidget(QWidget *parent = nullptr);

    void setUserGroupList(QSharedPointer<FontGroupList> list) override;
    void setCurrentGroup(QSharedPointer<FontGroup> group) override;

    QTableWidget *detailsView() const { return m_detailsView; }
    QLabel *valueLabel(int row) const { return m_labels.value(row); }

    // Whether the text is an address this page may open or link: http or
    // https, parsed strictly, with a host.
    static bool isOpenableUrl(const QString &text);

public slots:
    void onFontsChanged(QList<int> fontIds);
    void openLocation(const QString &text);
    void showContextMenu(const QPoint &point);
    void copySelectionText();

protected slots:
    void updateView() override;

private:
    void setLink(int row, const QString &url);
    void setValue(int row, const QString &text);
    void fitRow(int row);
    void updateUserGroups();

    QTableWidget *m_detailsView;
    QVector<QLabel *> m_labels;
};
