#pragma once

#include <QLineEdit>

class QMenu;

// A line edit that reports a search term, with a menu of search options.
class SearchBoxInterface : public QLineEdit
{
    Q_OBJECT

public:
    explicit SearchBoxInterface(QWidget *parent = nullptr)
        : QLineEdit(parent)
    {
    }

    virtual void setSearchOptionsMenu(QMenu *menu) = 0;
    virtual QMenu *searchOptionsMenu() const = 0;
    virtual QString searchTerm() const = 0;

signals:
    void searchTermChanged(QString searchTerm);

public slots:
    virtual void setSearchTerm(QString text) = 0;
    virtual void clear() = 0;
};
